/*
 * Reads and writes UTF-8 one code point at a time, and trims, compares, splits and parses text on
 * top of that. The functions that walk UTF-8 go through decode_utf8, which moves a cursor past one
 * character or one malformed piece, so validation, counting, prefixes and trimming agree on where
 * a character ends. Functions that return a string_view point into the caller's bytes, which must
 * outlive the result. No state is kept between calls.
 */
#include "core/text.hpp"

#include <charconv>
#include <cstring>

#include "core/json.hpp"

namespace halvexa::text {

// Inside the text, pos moves at least one byte per call, even on malformed input, so loops that
// run to s.size() end. U+FFFD can also be a properly encoded character; only well_formed tells the
// two apart.
char32_t decode_utf8(std::string_view s, size_t& pos, bool* well_formed) {
  if (pos >= s.size()) {  // nothing left to decode
    if (well_formed) *well_formed = false;
    return 0xFFFD;
  }
  if (well_formed) *well_formed = true;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the first one: E0 and
  // F0 raise lo to shut out overlong forms, ED lowers hi to shut out surrogates (D800 to DFFF),
  // and F4 lowers hi to stop at 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
  // continuation bytes and F5 upwards, which consumes a single byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    if (well_formed) *well_formed = false;
    return 0xFFFD;
  }
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      if (well_formed) *well_formed = false;
      return 0xFFFD;
    }
    unsigned char b = byte(i);
    // E2 82 41 fails at 41: the first two bytes become one U+FFFD and the next call returns 'A'.
    if (b < lo || b > hi) {
      pos = i;  // the offending byte starts the next sequence
      if (well_formed) *well_formed = false;
      return 0xFFFD;
    }
    lo = 0x80;
    hi = 0xBF;
    // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// Expects a valid code point: neither surrogates nor values above 10FFFF are checked for here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool ok = true;
    decode_utf8(s, pos, &ok);
    if (!ok) return false;
  }
  return true;
}

// Each malformed piece becomes one U+FFFD, so the result can outgrow the input: a single bad byte
// turns into three.
std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    bool ok = true;
    decode_utf8(s, pos, &ok);
    if (!ok) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

// A malformed piece counts as one, which matches the length of lossy_utf8's result.
size_t utf8_length(std::string_view s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) {
    decode_utf8(s, pos);
    ++n;
  }
  return n;
}

// count is in code points, not bytes, so a character is never cut; shorter text comes back whole.
std::string_view utf8_prefix(std::string_view s, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < s.size(); ++n) decode_utf8(s, pos);
  return s.substr(0, pos);
}

// U+FFFD is not in the set, so trimming stops at malformed bytes.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    char32_t cp = decode_utf8(s, next);
    if (!is_unicode_space(cp)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // A code point has at most four bytes, so this steps back over three continuation bytes at
    // most.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t pos = start;
    char32_t cp = decode_utf8(s, pos);
    // The decode must end exactly at end. With the bytes 20 80, start lands on the space but
    // decoding stops after one byte, so the stray 80 is kept and trimming stops.
    if (pos != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

// Vertical tab is not included, though is_unicode_space accepts it.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool icontains_ascii(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (iequals_ascii(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

// Empty pieces are kept: "a,,b," gives "a", "", "b", "", and empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A final line break adds no empty line, unlike split: "a\r\n\nb\n" gives "a", "", "b", and empty
// text gives nothing.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t at = s.find('\n', start);
    size_t end = at == std::string_view::npos ? s.size() : at;
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Matches are taken left to right without overlap, and inserted text is not searched again: "aa"
// to "b" turns "aaa" into "ba".
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at start forever without moving on.
  if (from.empty()) return std::string(s);
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::optional<int64_t> parse_i64(std::string_view s) {
  int64_t v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12x" leaves p short of the end, and overflow sets ec. v is
  // unset after a failure, so it is read only past this check.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v;
  if (s.empty() || s[0] == '-') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view s) {
  double v;
  if (s.empty()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", so a caller that needs a finite value must check for
  // it.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string format_f64(double v) {
  return json::format_double(v);
}

}  // namespace halvexa::text
