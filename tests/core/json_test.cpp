/*
 * Holds the JSON reader, the writer and the value type to exact results: text goes through parse
 * and is compared by type, by written form or by error message, and built values go through write
 * or Writer and are compared byte for byte. Most tests walk a table of cases, with SCOPED_TRACE
 * naming the failing one. Reader and writer also check each other, since parsed text is written
 * back and written strings and floats are parsed again. A change in output format or in the
 * wording or position of an error therefore shows up here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace halvexa::json {
namespace {

using Type = Value::Type;

// Text that parses gives "<parsed>" instead of an error, so a case that should have been refused
// fails its message comparison and the remaining cases still run.
std::string reader_error(std::string_view text, ParseOptions options = {}) {
  auto v = parse(text, options);
  if (v) return "<parsed>";
  EXPECT_EQ(v.error().kind, ErrorKind::Json);
  return v.error().detail;
}

// Each text is parsed, checked for its type and written back in compact form. The edges matter
// most: 18446744073709551615 is the largest 64-bit unsigned value and stays UInt, while one more
// becomes a Float. "-0" is an integer and loses its sign, but "-0.0" keeps it. Too small a number
// such as 1e-400 reads as 0.0 and is no error. Object members keep their order in the text, so "b"
// stays before "a".
TEST(JsonRead, ValuesAndNumberKinds) {
  struct Case {
    std::string_view text;
    Type type;
    std::string_view compact;  // written back
  };
  const Case cases[] = {
      {"null", Type::Null, "null"},
      {" \t\r\ntrue\n", Type::Bool, "true"},
      {"0", Type::UInt, "0"},
      {"-0", Type::UInt, "0"},
      {"7", Type::UInt, "7"},
      {"-7", Type::Int, "-7"},
      {"18446744073709551615", Type::UInt, "18446744073709551615"},
      {"-9223372036854775808", Type::Int, "-9223372036854775808"},
      // Past 64 bits an integer is read as a float.
      {"18446744073709551616", Type::Float, "1.8446744073709552e19"},
      {"-9223372036854775809", Type::Float, "-9.223372036854776e18"},
      {"2.0", Type::Float, "2.0"},
      {"1e2", Type::Float, "100.0"},
      {"-0.0", Type::Float, "-0.0"},
      {"1E-2", Type::Float, "0.01"},
      {"1e-400", Type::Float, "0.0"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       Type::Float, "0.0"},
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", Type::String, R"("a\"\\/\b\f\n\r\té😀")"},
      {R"([1,[],{},"x"])", Type::Array, R"([1,[],{},"x"])"},
      {R"({ "b" : 1 , "a" : [ ] })", Type::Object, R"({"b":1,"a":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    // An ASSERT, since the next lines dereference v; a failure here ends the test with the
    // reader's own message.
    ASSERT_TRUE(v.ok()) << v.error().detail;
    EXPECT_EQ(v->type(), c.type);
    EXPECT_EQ(write(*v), c.compact);
  }
}

TEST(JsonRead, RefusesBadInput) {
  struct Case {
    // Owns its text because one case is joined together at run time, and a view of that temporary
    // would dangle.
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"\f1", "expected value at line 1 column 1"},
      {"\v1", "expected value at line 1 column 1"},
      {"1\xC2\xA0", "trailing characters at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a value at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "trailing characters at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"0.5e309", "number out of range at line 1 column 1"},
      {std::string("1") + std::string(400, '0') + ".0", "number out of range at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 8"},
      // Invalid UTF-8: a stray continuation byte, an overlong form, an encoded
      // surrogate, a code point past U+10FFFF, a sequence cut short.
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"\xFF", "expected value at line 1 column 1"},
      {"{\n  \"a\": nul\n}", "expected ident at line 2 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reader_error(c.text), c.message);
  }
}

// Wide containers nested in each other, in both duplicate modes, come back
// exactly: the reader's shared element stacks grow while outer containers
// are still open.
TEST(JsonRead, WideNestedContainersRoundTrip) {
  // The text is built in the writer's own compact form, so it can be compared directly with the
  // output. For i = 2 and j = 3 the inner loop adds ,[3,{"x":"6"}] to the list under "k2".
  std::string doc = "[";
  for (int i = 0; i < 300; ++i) {
    if (i) doc += ",";
    doc += "{\"k" + std::to_string(i) + "\":[";
    for (int j = 0; j < 40; ++j)
      doc += (j ? ",[" : "[") + std::to_string(j) + ",{\"x\":\"" + std::to_string(i * j) + "\"}]";
    // The empty containers after the wide list check that closing a large container leaves the
    // right elements for the ones that follow it.
    doc += "],\"z\":{\"a\":[],\"b\":{}}}";
  }
  doc += "]";
  // No object here repeats a key, so both modes have to give the same text.
  for (auto mode : {Duplicates::Keep, Duplicates::LastWins}) {
    auto v = parse(doc, {mode});
    ASSERT_TRUE(v.ok()) << v.error().detail;
    EXPECT_EQ(write(*v), doc);
  }
}

// The limit counts open arrays and objects: 128 levels are read by default and the 129th is
// refused.
TEST(JsonRead, NestingIsLimited) {
  // The error has to come at the 129th bracket, long before the end of the input, so that the
  // depth of a document cannot use up the stack.
  const std::string deep_arrays = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(reader_error(deep_arrays), "recursion limit exceeded at line 1 column 129");
  // Each opening takes five bytes, so 128 of them fill columns 1 to 640 and the refused brace
  // stands at 641. Nothing is closed, which also shows that the limit is reported before the
  // missing end.
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  EXPECT_EQ(reader_error(deep_objects), "recursion limit exceeded at line 1 column 641");

  const std::string at_limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(at_limit).ok());
  const std::string past_limit = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(parse(past_limit).ok());
  // The second option replaces the default limit, so the text refused just above is read with 200.
  EXPECT_TRUE(parse(past_limit, {Duplicates::Keep, 200}).ok());
}

// Keep holds on to both members named "a" in text order. LastWins leaves one, with the later value
// in the place of the first: "a" becomes 3 but still stands before "b".
TEST(JsonRead, RepeatedKeys) {
  const std::string_view text = R"({"a":1,"b":2,"a":3})";
  auto kept = parse(text, {Duplicates::Keep});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(write(*kept), R"({"a":1,"b":2,"a":3})");

  auto last = parse(text, {Duplicates::LastWins});
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(write(*last), R"({"a":3,"b":2})");

  // The same rule for an object large enough to be indexed.
  std::string big = "{";
  // Every member ends with a comma, the last one too, because the repeated keys are appended
  // straight after the loop.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // That makes 103 members with 100 distinct keys. "k0" goes from 0 to "first" to "again" and must
  // stay at the front; "k99" goes from 99 to "last" and must stay at the back.
  big += R"("k0":"first","k99":"last","k0":"again"})";
  auto indexed = parse(big, {Duplicates::LastWins});
  ASSERT_TRUE(indexed.ok());
  // Stops the test on a wrong size, as front and back need a non-empty object.
  ASSERT_EQ(indexed->as_object().size(), 100u);
  EXPECT_EQ(indexed->as_object().front().value, Value("again"));
  EXPECT_EQ(indexed->as_object().back().value, Value("last"));
}

// A float's text has a point or an exponent, so it reads back as a Float and not as an integer.
// Plain notation runs from 0.00001 up to 1e15; 1e-6 and 1e16 already take an exponent. JSON has no
// NaN or infinity, so these become null.
TEST(JsonWrite, FloatForms) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {213.0, "213.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double(c.value), c.text);
    // The Writer has to give the same text as format_double; a new one per case keeps str() to
    // this one number.
    Writer w;
    w.f64(c.value);
    EXPECT_EQ(w.str(), c.text);
  }
  // Floats get the shortest digits that identify them as a float. Widened to double first, 0.1f
  // would come out as 0.10000000149011612.
  EXPECT_EQ(format_float(0.1f), "0.1");
  EXPECT_EQ(format_float(16777216.0f), "16777216.0");
  EXPECT_EQ(format_float(1.17549435e-38f), "1.1754944e-38");
  EXPECT_EQ(format_float(std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonWrite, ShortestFormReadsBack) {
  // Values that are easy to lose a bit of: 0.1 + 0.2 needs all 17 digits, 9007199254740993.0 is
  // 2^53 + 1 and is already rounded to 2^53 by the compiler, and 2.2250738585072014e-308 is the
  // smallest normal double.
  const double values[] = {0.1 + 0.2, 1e-300, 9007199254740993.0, 2.2250738585072014e-308, 1e100};
  for (double d : values) {
    auto v = parse(format_double(d));
    ASSERT_TRUE(v.ok());
    // Exact equality is meant; a difference in the last bit is a failure.
    EXPECT_EQ(v->as_float(), d);
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    // A std::string with its own length, so that a case can hold a zero byte.
    std::string raw;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"é 😀 \xE2\x80\xA8", "\"é 😀 \xE2\x80\xA8\""},
      // Bytes that are not UTF-8 become U+FFFD so the output always reads back.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Writer w;
    w.string(c.raw);
    EXPECT_EQ(w.str(), c.written);
    EXPECT_TRUE(parse(w.str()).ok());
    // The same inside plain text, at every place within and across the
    // eight- and sixteen-byte blocks that plain text is passed over in, the
    // last block read overlapping the one before it.
    const std::string_view inner = c.written.substr(1, c.written.size() - 2);
    // Up to 33 bytes in front moves the special bytes through two full sixteen-byte blocks and one
    // byte beyond.
    for (size_t before = 0; before <= 33; ++before) {
      // Lengths on both sides of 8, 16 and 32, where the handling of the tail changes.
      for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
        const std::string lead(before, 'x'), trail(after, 'y');
        Writer long_text;
        // The neighbours are ASCII, so they cannot complete a cut sequence and the expected middle
        // stays the same at every position.
        long_text.string(lead + c.raw + trail);
        EXPECT_EQ(long_text.str(), "\"" + lead + std::string(inner) + trail + "\"")
            << before << " before, " << after << " after";
      }
    }
  }
}

// Shared by both layout tests, so a change here needs both expected texts changed. Members are
// written in the order they are set, and there are empty as well as filled containers, nested
// three deep below the top object.
Value sample() {
  Value v = Value::object();
  v.set("name", "Clip \"one\"");
  v.set("size", 12);
  v.set("ratio", 0.5);
  v.set("missing", nullptr);
  v.set("tags", Value::array());
  v.set("extra", Value::object());
  Value list = Value::array();
  list.push_back(1);
  Value inner = Value::object();
  inner.set("ok", true);
  inner.set("list", Value(Value::Array{Value(-1), Value("x")}));
  list.push_back(inner);
  v.set("items", list);
  return v;
}

TEST(JsonWrite, CompactLayout) {
  EXPECT_EQ(write(sample()),
            R"({"name":"Clip \"one\"","size":12,"ratio":0.5,"missing":null,"tags":[],)"
            R"("extra":{},"items":[1,{"ok":true,"list":[-1,"x"]}]})");
}

// Two spaces per level, a space after each colon and no newline at the end. Empty containers stay
// on one line, inside other values and at the top.
TEST(JsonWrite, PrettyLayout) {
  EXPECT_EQ(write(sample(), true),
            "{\n"
            "  \"name\": \"Clip \\\"one\\\"\",\n"
            "  \"size\": 12,\n"
            "  \"ratio\": 0.5,\n"
            "  \"missing\": null,\n"
            "  \"tags\": [],\n"
            "  \"extra\": {},\n"
            "  \"items\": [\n"
            "    1,\n"
            "    {\n"
            "      \"ok\": true,\n"
            "      \"list\": [\n"
            "        -1,\n"
            "        \"x\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write(Value::array(), true), "[]");
  EXPECT_EQ(write(Value::object(), true), "{}");
  EXPECT_EQ(write(Value("top"), true), "\"top\"");
}

// The wording used for a value of the wrong type. Scalars show their value, strings quoted and
// escaped, while containers are named by kind alone. Infinity appears as inf here although the
// writer turns it into null.
TEST(JsonValue, DescribesUnexpectedValues) {
  struct Case {
    Value value;
    std::string_view text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(5), "integer `5`"},
      {Value(-1), "integer `-1`"},
      {Value(2.0), "floating point `2.0`"},
      {Value(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {Value("a\"b"), R"(string "a\"b")"},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(c.value), c.text);
}

}  // namespace
}  // namespace halvexa::json
