/*
 * Checks the text helpers against fixed inputs: UTF-8 decoding, counting and encoding, trimming,
 * ASCII case, number parsing and splitting. The table-driven tests put a row's input in the
 * failure message, so a failing row can be told from its neighbours. The tests share no changing
 * state and can run in any order.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvexa::text {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Builds the expected text for n refused pieces: U+FFFD repeated n times at three bytes apiece,
// and an empty string for 0.
std::string repl(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

// A maximal subpart is the longest run of bytes that could still begin a valid sequence, and it
// becomes one U+FFFD. In the last row F1 80 80, E1 80 and C2 are three such runs before b, hence
// repl(3), while the stray 80 BF before d counts as two.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"é€😀", "é€😀"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // Truncated sequences count once; the byte that breaks them starts anew.
      {"\xE2\x82", repl(1)},
      {"\xE2\x82"
       "a",
       repl(1) + "a"},
      {"\xF0\x9F\x98", repl(1)},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", repl(1) + "😀"},
      // Bytes that can never start a sequence count one each.
      {"\x80\xBF", repl(2)},
      {"\xC0\xAF", repl(2)},
      {"\xF5\x80", repl(2)},
      {"\xFF\xFE", repl(2)},
      // Overlong, surrogate and out-of-range forms are refused at their second byte.
      {"\xE0\x80\x80", repl(3)},
      {"\xED\xA0\x80", repl(3)},
      {"\xF4\x90\x80\x80", repl(4)},
      // The mixed example from the Unicode standard's chapter on conversion.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + repl(3) + "b" + repl(1) + "c" + repl(2) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    // Input is valid exactly when decoding changes nothing. The row holding U+FFFD itself shows
    // that finding it in the result does not prove the input ill-formed.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
  }
}

TEST(Utf8, LengthAndPrefixCountCodePoints) {
  EXPECT_EQ(utf8_length("aé😀"), 3u);
  // The cut-off sequence counts as one and the letter as another. The literal is split because a
  // hex escape swallows the hex digits after it, and "a" is one.
  EXPECT_EQ(utf8_length("\xE2\x82"
                        "a"),
            2u);
  EXPECT_EQ(utf8_prefix("aé😀b", 3), "aé😀");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("é", 0), "");
  std::string encoded;
  // These are the edges of the encoded lengths: 7F is the last one-byte code point, 80 and 7FF
  // bound two bytes, 800 and FFFF three, 10000 and 10FFFF four.
  for (char32_t cp : {U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xffff', U'\x10000', U'\x10ffff'})
    append_utf8(encoded, cp);
  EXPECT_EQ(encoded,
            "\x7f\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                                  // U+00A0, U+0085
      {"\xE3\x80\x80x\xE2\x80\xA9", "x"},                          // U+3000, U+2029
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+2000, U+200A, U+202F, U+205F
      {"\xE1\x9A\x80x\xE2\x80\xA8", "x"},                          // U+1680, U+2028
      // Not White_Space: zero-width space, byte-order mark, U+180E.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      // Ill-formed bytes are not white space and stop the trim.
      {" \xA0 ", "\xA0"},
      {" x\xC2", "x\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  // The no-break space stays here, though trim() removes it: only ASCII white space counts.
  EXPECT_EQ(trim_ascii("\t a\xC2\xA0 \r\n"), "a\xC2\xA0");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(to_ascii_lower("HeLLo İ É 1"), "hello İ É 1");
  EXPECT_EQ(to_ascii_upper("hello ı é z"), "HELLO ı é Z");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // "[" and "{" differ only in bit 0x20, as "A" and "a" do, so a comparison that merely masks that
  // bit would wrongly call them equal.
  const Case cases[] = {
      {"YouTube", "youtube", true}, {"I", "i", true}, {"İ", "i", false},
      {"abc", "abcd", false},       {"", "", true},   {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(iequals_ascii(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(istarts_with_ascii("HTTPS://x", "https://"));
  EXPECT_FALSE(istarts_with_ascii("http", "https"));
  EXPECT_TRUE(icontains_ascii("Sign in to CONFIRM", "confirm"));
  EXPECT_TRUE(icontains_ascii("x", ""));
  EXPECT_FALSE(icontains_ascii("conf", "confirm"));
}

TEST(Numbers, LocaleFreeParsing) {
  EXPECT_EQ(parse_i64("-42"), -42);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  // The whole text must be the number, and 9223372036854775808, one past the maximum, gives no
  // value instead of a clamped one.
  for (std::string_view bad : {"", " 1", "1 ", "+1", "1.0", "9223372036854775808", "0x10"})
    EXPECT_FALSE(parse_i64(bad)) << bad;
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "-0", "-1", "18446744073709551616", "1e3"})
    EXPECT_FALSE(parse_u64(bad)) << bad;
  EXPECT_EQ(parse_f64("1.5"), 1.5);
  EXPECT_EQ(parse_f64("-2e3"), -2000.0);
  for (std::string_view bad : {"", "1,5", "1.5x", " 1"}) EXPECT_FALSE(parse_f64(bad)) << bad;
  EXPECT_EQ(format_f64(212), "212.0");
  EXPECT_EQ(format_f64(0.25), "0.25");
}

TEST(Split, LinesAndFields) {
  using V = std::vector<std::string_view>;
  // A final line break adds no empty line and empty input has no lines, whereas split() of an
  // empty text yields one empty field.
  EXPECT_EQ(lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(lines("a\n"), (V{"a"}));
  EXPECT_EQ(lines(""), V{});
  EXPECT_EQ(lines("a\rb"), (V{"a\rb"}));
  EXPECT_EQ(split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(split("", ','), (V{""}));
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
  // Matches do not overlap: the first two letters become "b" and the search goes on behind them,
  // leaving "a".
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace halvexa::text
