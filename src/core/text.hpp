#pragma once
// Locale-proof text helpers. Nothing here looks at the C or C++ locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvexa::text {

// Bytes to UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos` of valid UTF-8 and advances `pos`.
// Ill-formed input yields U+FFFD and advances by the maximal ill-formed part.
char32_t decode_utf8(std::string_view s, size_t& pos, bool* well_formed = nullptr);
void append_utf8(std::string& out, char32_t cp);
// Number of code points (ill-formed sequences count one each).
size_t utf8_length(std::string_view s);
// The first `count` code points of `s`.
std::string_view utf8_prefix(std::string_view s, size_t count);

// Unicode White_Space property.
bool is_unicode_space(char32_t cp);
std::string_view trim(std::string_view s);  // Unicode White_Space at both ends
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// ASCII white space: space, tab, line feed, form feed and carriage return
// (not vertical tab). JSON itself allows only four of these; its reader has
// its own check.
bool is_ascii_space(char c);
std::string_view trim_ascii(std::string_view s);

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool icontains_ascii(std::string_view haystack, std::string_view needle);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);

std::vector<std::string_view> split(std::string_view s, char sep);
// Splits on \n, dropping a \r before it; a last line without \n counts.
std::vector<std::string_view> lines(std::string_view s);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Locale-free number parsing and printing.
std::optional<int64_t> parse_i64(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);
std::optional<double> parse_f64(std::string_view s);
std::string format_f64(double v);  // shortest round-trip text, "1.0" for whole values

}  // namespace halvexa::text
