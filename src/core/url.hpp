#pragma once
// A WHATWG URL parser for absolute URLs (no base URL), percent-encoding, and
// application/x-www-form-urlencoded query pairs.
//
// Input is UTF-8; ill-formed sequences are read as U+FFFD, as a browser reads a
// lone surrogate. International host names go to ASCII through libidn2, which
// applies IDNA2008 validity on top of the UTS #46 mapping: labels that IDNA2008
// refuses (symbols such as U+2603, a hyphen at either end of a non-ASCII
// label) fail to parse where a browser would accept them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvexa::url {

struct Url {
  std::string scheme;  // lower-case, without the ":"
  std::string username;
  std::string password;
  // The serialised host: a domain, dotted IPv4, bracketed IPv6 or opaque host.
  // Empty for an empty host; absent when the URL has no authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;   // absent when missing or the scheme's default
  std::vector<std::string> path;  // segments, unless has_opaque_path
  bool has_opaque_path = false;
  std::string opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // A backslash stood in for a slash before the path began ("https:\\h",
  // "https://h\@x"). Readers that follow RFC 3986 see a different host in such
  // links, so callers that decide by host can refuse them.
  bool backslash_before_path = false;

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  std::string href() const;
  std::string hostname() const { return host.value_or(std::string()); }
  std::string pathname() const;
  std::string search() const;  // "?" and the query, or "" when it is absent or empty
  std::string hash() const;    // "#" and the fragment, or "" when it is absent or empty
};

// Parses an absolute URL; absent when the text is not one.
std::optional<Url> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Percent-encodes every byte of the UTF-8 text that the set names (and every
// byte above 0x7E), with upper-case hexadecimal digits. Ill-formed UTF-8 is
// first replaced by U+FFFD.
std::string percent_encode(std::string_view text, EncodeSet set);
// Decodes "%XX" escapes into bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

using QueryPair = std::pair<std::string, std::string>;

// application/x-www-form-urlencoded parsing: split at "&", empty pieces
// skipped, each piece split at its first "=", "+" read as a space, escapes
// decoded, ill-formed UTF-8 replaced by U+FFFD.
std::vector<QueryPair> parse_form_urlencoded(std::string_view query);
// One name or value in application/x-www-form-urlencoded form (space as "+").
std::string form_urlencode(std::string_view text);
std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs);

}  // namespace halvexa::url
