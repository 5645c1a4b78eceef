/*
 * Parses absolute URLs into their parts, writes them back in normal form, and handles
 * percent-encoding and form-encoded queries. Input is decoded to code points and fed to a state
 * machine, which fills a Url as it goes and gives up with no value at the first fatal error. Host
 * text takes its own route: bracketed IPv6, opaque host, or a domain that is decoded, mapped to
 * ASCII and possibly read as IPv4. Components are stored already encoded, so serializing just
 * joins them with their separators.
 */
#include "core/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>

#include "core/text.hpp"

namespace halvexa::url {
namespace {

// Lies above the last Unicode code point, 0x10FFFF, so the end of input can't be confused with a
// real character, not even NUL.
constexpr char32_t kEof = 0xFFFFFFFF;

// Bytes outside printable ASCII are encoded in each set, which covers all bytes of a multi-byte
// UTF-8 sequence. '%' belongs only to Component and FormUrlencoded; under the other sets an escape
// already in the text, such as %41, passes through instead of becoming %2541.
bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  const auto any = [b](std::string_view chars) { return chars.find(char(b)) != chars.npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::Component:
      return any(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::FormUrlencoded:
      return any(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Encoding works on UTF-8 bytes, not code points: U+00E9 is the bytes C3 A9 and comes out as
// %C3%A9.
void append_encoded(std::string& out, char32_t cp, EncodeSet set) {
  std::string bytes;
  text::append_utf8(bytes, cp);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set))
      append_percent_byte(out, b);
    else
      out += c;
  }
}

std::string encode_code_points(std::u32string_view cps, EncodeSet set) {
  std::string out;
  for (char32_t cp : cps) append_encoded(out, cp, set);
  return out;
}

// Ill-formed bytes become U+FFFD here, so the parser deals with decoded code points alone. The
// byte count is an upper bound for the reservation.
std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) out += text::decode_utf8(s, pos);
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) text::append_utf8(out, cp);
  return out;
}

// Returns -1 for anything that is not a hex digit, kEof included, so callers can test and convert
// in one call. Callers holding a char cast it through unsigned char first, to avoid sign extension
// of bytes above 0x7F.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Takes the full code point; narrowing to char for the text helper would make U+0141 look like 'A'
// (0x41).
bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
char32_t lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool is_forbidden_host_cp(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the test for opaque hosts. Domains have been percent-decoded by this point, so a
// '%' still present is either a malformed escape or an encoded percent sign, and neither may stay
// in a domain.
bool is_forbidden_domain_cp(char32_t c) {
  return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

// An IPv4 number: decimal, "0x" hexadecimal or leading-zero octal. Values
// saturate far above 2^32 so that overlong input cannot overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" never gets here empty, because the octal prefix needs
  // at least two characters.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(static_cast<unsigned char>(c));
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap is far above the largest limit in parse_ipv4, 2^32, so a capped value is still
    // rejected there, while the next step stays below 2^45 and fits easily.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = text::split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && text::is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = text::split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave over. "127.1" has two numbers, so
  // the last may be anything below 2^24, and 127 shifted by 24 plus 1 gives 127.0.0.1.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::u32string_view in) {
  // Pieces start at zero, so those that "::" stands for need no writing. The variable piece is the
  // next slot to fill.
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < in.size() ? in[i] : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The slot skipped here stays zero, so "::" stands for at least one piece; compress is the
    // index of the first piece after it.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros on each side undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four digits; a fifth is neither '.' nor ':' and fails below.
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + unsigned(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dot shows that the digits just read began a dotted IPv4 tail. They are read again as
    // decimal, and the tail needs two free pieces, hence the limit of 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned number = unsigned(at(p) - '0');
          // A digit after a leading zero is refused, so "01" can't be taken for either octal or
          // decimal.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and then 0 give 192 * 256 + 0 = 0xC000. The
        // piece index moves on after the second and fourth.
        address[piece] = uint16_t(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = uint16_t(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end of the address, last one first. For "::1",
    // compress is 1 and piece is 2, so one swap takes the value from slot 1 to slot 7 and leaves
    // zeros before it.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> skip;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below keeps
  // the first of equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      skip = i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (skip && *skip == i) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // at the very start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // Runs at least once, so that a zero piece is written as "0".
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Hosts ----------------------------------------------------------------

bool is_url_dot(char32_t c) {
  // IDNA treats the ideographic, fullwidth and halfwidth full stops as label separators; each
  // comes out as a plain '.'.
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// UTS #46 ToASCII, label by label: ASCII labels are only lower-cased (hyphen
// and length checks are off for URLs); others, and ACE labels, which must be
// valid, go through libidn2.
std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  std::string out;
  size_t start = 0;
  // Goes one step past the end so that the last label is handled too. Empty labels are kept, which
  // preserves a trailing dot.
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !is_url_dot(domain[i])) continue;
    std::u32string_view label = domain.substr(start, i - start);
    start = i + 1;
    bool ascii = true;
    for (char32_t c : label) ascii = ascii && c < 0x80;
    std::string utf8 = to_utf8(label);
    // Current UTS #46 maps the capital sharp s to "\u00DF", which
    // nontransitional processing keeps; the tables in libidn2 predate that
    // and map it to "ss", which names a different domain.
    if (!ascii) {
      std::u32string mapped(label);
      for (char32_t& c : mapped)
        if (c == 0x1E9E) c = 0xDF;
      utf8 = to_utf8(mapped);
    }
    std::string lowered = text::to_ascii_lower(utf8);
    if (ascii && !lowered.starts_with("xn--")) {
      out += lowered;
    } else {
      char* converted = nullptr;
      // An ASCII label is passed in lower case so that "XN--" is recognized as well. The result
      // belongs to the caller and is freed on both the failure and the success path, after its
      // text has been copied.
      int rc = idn2_to_ascii_8z((ascii ? lowered : utf8).c_str(), &converted,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
      if (rc != IDN2_OK || converted == nullptr) {
        std::free(converted);
        return std::nullopt;
      }
      out += text::to_ascii_lower(converted);
      std::free(converted);
    }
    if (i < domain.size()) out += '.';
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Hosts of non-special schemes are neither percent-decoded nor mapped, so existing escapes and
// letter case stay as written. Empty input yields an empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in)
    if (is_forbidden_host_cp(c)) return std::nullopt;
  return encode_code_points(in, EncodeSet::C0Control);
}

// The order matters: brackets are tested first, and percent-decoding comes before the IDNA mapping
// so that escaped letters are mapped like plain ones. "ex%41mple.com" thus becomes "example.com".
std::optional<std::string> parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(in);
  std::string decoded = percent_decode(to_utf8(in));
  std::u32string domain = to_code_points(decoded);
  // The mapping passes ASCII through unchanged, so a forbidden ASCII code point
  // fails the host whether found before or after it; checking first also keeps
  // a NUL away from libidn2's C strings.
  for (char32_t c : domain)
    if (c < 0x80 && is_forbidden_domain_cp(c)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Compatibility mapping can turn a non-ASCII code point into an ASCII one, for instance U+FF05
  // into '%', so the result is checked as well.
  for (char c : *ascii)
    if (is_forbidden_domain_cp(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Paths ----------------------------------------------------------------

bool iequals(std::u32string_view a, std::string_view b) {
  // Folds only the first argument; the second must already be lower case.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != char32_t(b[i])) return false;
  return true;
}

// Escaped dots count as dots, so "%2E" can't be used to keep a dot segment in the path.
bool is_single_dot(std::u32string_view s) {
  return s == U"." || iequals(s, "%2e");
}
bool is_double_dot(std::u32string_view s) {
  return s == U".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && s[1] == ':';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  return is_special_scheme(scheme);
}

// Each segment brings its own leading slash, so a path of one empty segment reads "/" and a path
// without segments reads as empty text.
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query and an absent one both give empty text here, whereas href keeps the bare "?" of
// an empty one. The same goes for hash and "#".
std::string Url::search() const {
  return (query && !query->empty()) ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return (fragment && !fragment->empty()) ? "#" + *fragment : std::string();
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input_utf8) {
  std::u32string in = to_code_points(input_utf8);
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // inside are removed.
  size_t b = 0, e = in.size();
  while (b < e && in[b] <= 0x20) ++b;
  while (e > b && in[e - 1] <= 0x20) --e;
  std::u32string input;
  for (size_t i = b; i < e; ++i)
    if (in[i] != 0x09 && in[i] != 0x0A && in[i] != 0x0D) input += in[i];

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed: states step back by one before re-reading a code point.
  std::ptrdiff_t p = 0;
  const auto at = [&](std::ptrdiff_t i) {
    return (i >= 0 && size_t(i) < input.size()) ? input[size_t(i)] : kEof;
  };
  const auto remaining_starts_with = [&](char32_t c) { return at(p + 1) == c; };

  // The loop includes one round with kEof, in which the current state finishes its component. A
  // state that does --p cancels the increment, so the next state sees the same code point.
  for (;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::Scheme:
        if (c != kEof &&
            (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          // "file" is itself a special scheme, so it has to be picked out before the general test
          // to reach its own host and slash handling.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        } else if (c == '\\') {
          // The backslash counts as a slash and is only noted. One that opens the path is noted in
          // PathStart; those further along the path are not.
          url.backslash_before_path = true;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Another '@' shows that the previous one was part of the credentials, so it is put back
          // in escaped form: "a@b@host" gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // The first colon separates name from password; later ones belong to the password and
            // are encoded as %3A.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, cp,
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= std::ptrdiff_t(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and don't start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + uint32_t(d - '0');
              // Checked after each digit, so a long run of digits can't overflow. Leading zeros do
              // no harm.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = uint16_t(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          if (c == '\\') url.backslash_before_path = true;
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          if (c == '\\') url.backslash_before_path = true;
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is kept in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // The host is already in lower case here, so any spelling of "localhost" becomes the
            // empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (url.special()) {
          if (c == '\\') url.backslash_before_path = true;
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A dot segment at the end of the path leaves an empty segment, which keeps the closing
          // slash: "/a/b/.." becomes "/a/". With a slash after it nothing is added, since the next
          // segment follows anyway.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:",
            // the form shorten_path looks for.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(to_utf8(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Encoded when the segment is stored; dot segments are matched first.
          std::string encoded;
          append_encoded(encoded, c, EncodeSet::Path);
          for (char ch : encoded) buffer += char32_t(static_cast<unsigned char>(ch));
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
          // An opaque path never ends in a raw space, so that dropping the
          // query or fragment later cannot change the path.
          url.opaque_path += "%20";
        } else if (c != kEof) {
          append_encoded(url.opaque_path, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The query is collected raw and encoded once at its end. Special schemes also encode the
        // apostrophe.
        if (c == kEof || c == '#') {
          *url.query += encode_code_points(
              buffer, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // A state that stepped back re-reads the code point, even at the end.
    if (p >= std::ptrdiff_t(input.size())) break;
  }
  return url;
}

std::string percent_encode(std::string_view text_in, EncodeSet set) {
  return encode_code_points(to_code_points(text_in), set);
}

// Makes a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after it
// stays as it is. The result may be ill-formed UTF-8, which callers must allow for.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(static_cast<unsigned char>(s[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(s[i + 2])) >= 0) {
      out += char(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                  hex_value(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splitting comes before decoding, so an escaped '&' or '=' stays part of the data. Only the first
// '=' separates: "a=b=c" gives "a" and "b=c", and a piece without one gets an empty value. Empty
// pieces are skipped, but duplicate names are kept in order.
std::vector<QueryPair> parse_form_urlencoded(std::string_view query) {
  std::vector<QueryPair> pairs;
  for (std::string_view piece : text::split(query, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == piece.npos ? std::string_view() : piece.substr(eq + 1));
    // Must run before percent-decoding; otherwise a real plus sign, sent as %2B, would turn into a
    // space.
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    pairs.emplace_back(text::lossy_utf8(percent_decode(name)),
                       text::lossy_utf8(percent_decode(value)));
  }
  return pairs;
}

std::string form_urlencode(std::string_view text_in) {
  std::string out;
  for (char32_t cp : to_code_points(text_in)) {
    // Space is handled apart because the encode set would write it as %20. A literal '+' becomes
    // %2B, so parse_form_urlencoded restores both.
    if (cp == ' ')
      out += '+';
    else
      append_encoded(out, cp, EncodeSet::FormUrlencoded);
  }
  return out;
}

std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Once a pair has been written the output holds at least its '=', so this test is right even
    // when the name and value are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace halvexa::url
