/*
 * Sorts pasted links by host, reads video and list ids out of YouTube links and rebuilds those
 * links in one form. Text goes through parse_link first; parse_http_link adds the scheme and host
 * tests, and parse_http_host then cleans the host for the domain comparisons.
 * normalize_youtube_url tries several ids, then a list, then one video, and gives back the trimmed
 * text when none applies. extract_urls_from_text puts the pieces of a longer text through the same
 * steps.
 */
#include "sites/url_rules.hpp"

#include <cstdint>
#include <unordered_set>

#include "core/text.hpp"
#include "sites/site_data.hpp"

namespace halvexa {
namespace {

constexpr size_t kMaxWatchVideosIds = 50;

bool has_control_character(std::string_view s) {
  for (char c : s) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
    // control characters without the cast.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

bool has_white_space(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (text::is_unicode_space(text::decode_utf8(s, pos))) return true;
  return false;
}

// Trims and parses. A text with a control character or white space inside
// is not a link: the URL parser would take "a b" as one link with "%20" in
// it, where the user pasted words or two links.
std::optional<url::Url> parse_link(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (has_control_character(trimmed) || has_white_space(trimmed)) return std::nullopt;
  return url::parse(trimmed);
}

// A host that every reader of the link agrees on.
bool has_trusted_host(const url::Url& u) {
  return u.host.has_value() && !u.has_credentials() && !u.backslash_before_path;
}

// The parsed HTTP(S) link with a trusted host, host as the parser wrote it.
std::optional<url::Url> parse_http_link(std::string_view text) {
  auto u = parse_link(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !has_trusted_host(*u))
    return std::nullopt;
  return u;
}

bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> segments_of(const url::Url& u) {
  std::string path = u.pathname();
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  std::vector<std::string> out;
  for (std::string_view s : text::split(path, '/')) out.emplace_back(s);
  return out;
}

// Values come back decoded and the first match wins: "v=a&v=b" gives "a" for "v". A name with an
// empty value counts as found, so the result can be an empty string.
std::optional<std::string> first_pair(const url::Url& u, std::string_view name) {
  for (auto& [key, value] : url::parse_form_urlencoded(u.query.value_or("")))
    if (key == name) return value;
  return std::nullopt;
}

// For tests on the path only. Ids are case-sensitive and come from the query or from segments_of.
std::string lower_path(const url::Url& u) {
  return text::to_ascii_lower(u.pathname());
}

std::string canonical_link(std::string_view path, std::string_view name, std::string_view value) {
  std::string out = "https://";
  out += site_data::youtube_canonical_host();
  out += path;
  out += '?';
  out += name;
  out += '=';
  out += value;
  return out;
}

// SipHash-1-3 with both keys zero.
uint64_t siphash13(std::string_view data) {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  const auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  const auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t n = data.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + size_t(k)]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the 0 to 7 bytes left over, with the low byte of the length on top. For 11
  // bytes the loop above stops at i = 8; the other three go to shifts 0, 8 and 16, and the 11 to
  // bits 56 to 63.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k)
    last |= uint64_t(static_cast<unsigned char>(data[i + k])) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Splits at runs of Unicode white space and at any of `extra`.
std::vector<std::string_view> split_tokens(std::string_view s, std::string_view extra) {
  std::vector<std::string_view> out;
  size_t start = 0, pos = 0;
  while (pos < s.size()) {
    size_t here = pos;
    char32_t cp = text::decode_utf8(s, pos);
    // Only ASCII may be narrowed to char: U+013C would otherwise become 0x3C, "<", and could split
    // a word.
    bool sep = text::is_unicode_space(cp) || (cp < 0x80 && extra.find(char(cp)) != extra.npos);
    if (sep) {
      // A run of separators adds no empty token. In "a  b" the first space pushes "a" and sets
      // start to 2; the second is at 2 itself and only moves start to 3.
      if (here > start) out.push_back(s.substr(start, here - start));
      start = pos;
    }
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// The enum value is the row index, so Site and the rows of site_data must keep the same order. A
// value past the table gives an empty result.
std::string_view site_key(Site site) {
  auto rows = site_data::sites();
  size_t i = static_cast<size_t>(site);
  return i < rows.size() ? rows[i].key : std::string_view();
}

std::string_view site_display_name(Site site) {
  auto rows = site_data::sites();
  size_t i = static_cast<size_t>(site);
  return i < rows.size() ? rows[i].name : std::string_view();
}

std::span<const std::string_view> site_domains(Site site) {
  auto rows = site_data::sites();
  size_t i = static_cast<size_t>(site);
  return i < rows.size() ? rows[i].domains : std::span<const std::string_view>();
}

std::span<const std::string_view> refused_domains() {
  return site_data::blocked_domains();
}

std::optional<url::Url> parse_http_host(std::string_view link) {
  auto u = parse_http_link(link);
  if (!u) return std::nullopt;
  // A reference, so the changes below land in the returned link. A trailing dot only marks a name
  // as absolute; left on, it would keep the host from matching.
  std::string& host = *u->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = text::to_ascii_lower(host);
  return u;
}

std::optional<Site> detect_site(std::string_view link) {
  auto u = parse_http_host(link);
  if (!u || u->host->empty()) return std::nullopt;
  for (Site site : kAllSites)
    for (std::string_view domain : site_domains(site))
      if (host_matches(*u->host, domain)) return site;
  return std::nullopt;
}

// False also for text that is no usable link, so false does not mean supported; is_supported_url
// asks both questions.
bool is_blocked_host(std::string_view link) {
  auto u = parse_http_host(link);
  if (!u || u->host->empty()) return false;
  for (std::string_view domain : refused_domains())
    if (host_matches(*u->host, domain)) return true;
  return false;
}

bool is_supported_url(std::string_view link) {
  return !is_blocked_host(link) && detect_site(link).has_value();
}

// Stricter than detect_site: the host is compared with any trailing dot still on. A link can thus
// be detected as YouTube and still be left as it is by normalize_youtube_url.
bool is_youtube_url(std::string_view link) {
  auto u = parse_http_link(link);
  if (!u) return false;
  for (std::string_view host : site_data::youtube_hosts())
    if (text::iequals_ascii(*u->host, host)) return true;
  return false;
}

// The path picks the source: "/watch?v=abc" takes the query, "/shorts/abc" the second segment, and
// other paths fall back to "v". A caller that needs a YouTube host tests it beforehand, as
// normalize_youtube_url does.
std::optional<std::string> youtube_video_id(const url::Url& link) {
  if (!has_trusted_host(link)) return std::nullopt;
  std::string host = text::to_ascii_lower(*link.host);
  std::vector<std::string> segments = segments_of(link);
  if (host.ends_with(site_data::youtube_short_link_domain())) {
    if (segments[0].empty()) return std::nullopt;
    return segments[0];
  }
  const std::string& first = segments[0];  // splitting always gives one segment
  if (first == "watch") return first_pair(link, "v");
  if (first == "watch_videos") return std::nullopt;
  if (segments.size() >= 2 && (first == "shorts" || first == "embed" || first == "live"))
    return segments[1];
  return first_pair(link, "v");
}

std::optional<std::string> video_id_from_text(std::string_view link) {
  auto u = parse_link(link);
  if (!u) return std::nullopt;
  return youtube_video_id(*u);
}

std::optional<std::string> youtube_playlist_id(std::string_view link) {
  auto u = parse_link(link);
  if (!u) return std::nullopt;
  auto list = first_pair(*u, "list");
  if (!list || text::trim(*list).empty()) return std::nullopt;
  return list;
}

// The prefix alone decides, in upper or lower case: "pl1" passes, "RD1" does not.
bool is_real_playlist_id(std::string_view list_id) {
  std::string id = text::to_ascii_upper(text::trim(list_id));
  if (id.empty()) return false;
  return id.starts_with("PL") || id.starts_with("UU") || id.starts_with("FL") ||
         id.starts_with("OLAK");
}

std::vector<std::string> watch_videos_ids(std::string_view link) {
  std::vector<std::string> ids;
  auto u = parse_link(link);
  if (!u || lower_path(*u).find("/watch_videos") == std::string::npos) return ids;
  auto value = first_pair(*u, "video_ids");
  if (!value) return ids;
  std::unordered_set<std::string> seen;
  // Split after decoding, so commas written as "%2C" separate too. "a, b,,a" gives "a" and "b".
  for (std::string_view piece : text::split(*value, ',')) {
    std::string id(text::trim(piece));
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(std::move(id));
    if (ids.size() == kMaxWatchVideosIds) break;
  }
  return ids;
}

bool is_playlist_url(std::string_view link) {
  auto u = parse_link(link);
  if (!u) return false;
  std::string path = lower_path(*u);
  for (std::string_view part : {"/playlist", "/watch_videos", "/channel/", "/c/"})
    if (path.find(part) != std::string::npos) return true;
  if (path.starts_with("/@")) return true;
  auto list = youtube_playlist_id(link);
  return list && is_real_playlist_id(*list);
}

std::string youtube_watch_url(std::string_view video_id) {
  return canonical_link("/watch", "v", url::form_urlencode(video_id));
}

std::string youtube_playlist_url(std::string_view list_id) {
  return canonical_link("/playlist", "list", url::form_urlencode(list_id));
}

std::string youtube_watch_videos_url(std::span<const std::string> video_ids) {
  std::string joined;
  for (const std::string& id : video_ids) {
    if (!joined.empty()) joined += ',';
    joined += url::form_urlencode(id);
  }
  return canonical_link("/watch_videos", "video_ids", joined);
}

std::string normalize_youtube_url(std::string_view link) {
  std::string trimmed(text::trim(link));
  auto u = parse_link(trimmed);
  if (!u || !is_youtube_url(trimmed)) return trimmed;
  std::string path = lower_path(*u);
  // Without ids such a link goes on to the list test. If that fails too it comes back trimmed, as
  // youtube_video_id gives nothing for "/watch_videos".
  if (path.find("/watch_videos") != std::string::npos) {
    std::vector<std::string> ids = watch_videos_ids(trimmed);
    if (!ids.empty()) return youtube_watch_videos_url(ids);
  }
  if (auto list = youtube_playlist_id(trimmed)) {
    // With both pairs in a watch link, "v=a&list=PL1" becomes the playlist link and loses the
    // video; "v=a&list=RD1" fails here and becomes the watch link for "a".
    if (path.find("/playlist") != std::string::npos || is_real_playlist_id(*list))
      return youtube_playlist_url(*list);
  }
  if (auto id = youtube_video_id(*u)) return youtube_watch_url(*id);
  return trimmed;
}

std::string link_id_for_url(std::string_view link) {
  std::string bytes(text::trim(link));
  // This byte is part of what is hashed, so the ids change if it is dropped.
  bytes += '\xFF';
  uint64_t h = siphash13(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Gives at least one digit and no leading zeros: 0 gives "0"; 0x1f puts down "f", then "1"
  // before it.
  do {
    hex.insert(hex.begin(), kHex[h & 0xF]);
    h >>= 4;
  } while (h);
  return "link-" + hex;
}

std::string build_search_query(std::string_view words) {
  std::string cleaned(words);
  // A NUL is not white space to split_tokens; turned into a space it parts two words instead of
  // staying in the query.
  for (char& c : cleaned)
    if (c == '\0' || c == '\n' || c == '\r') c = ' ';
  std::string out = "ytsearch10:";
  bool first = true;
  for (std::string_view piece : split_tokens(cleaned, "")) {
    if (!first) out += ' ';
    out += piece;
    first = false;
  }
  return out;
}

std::vector<std::string> extract_urls_from_text(std::string_view text_in) {
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  for (std::string_view token : split_tokens(text_in, "<>\"'")) {
    size_t at = token.find("http");
    if (at == std::string_view::npos) continue;
    std::string candidate = trim_trailing_punctuation(token.substr(at));
    if (is_blocked_host(candidate)) continue;
    auto site = detect_site(candidate);
    if (!site) continue;
    std::string link = *site == Site::YouTube ? normalize_youtube_url(candidate) : candidate;
    // Compared in final form, so two spellings of one YouTube video give one link. insert copies
    // the link before it is moved.
    if (seen.insert(link).second) links.push_back(std::move(link));
  }
  return links;
}

std::string trim_trailing_punctuation(std::string_view s) {
  while (!s.empty() && std::string_view(".,;)]}").find(s.back()) != std::string_view::npos)
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace halvexa
