#pragma once
// The link rules: which supported site a link belongs to, refused services,
// YouTube ids and lists, canonical YouTube links, links in free text, search
// terms and stable ids for other links. Pure functions on UTF-8 text; none
// fails, none keeps state, all may run on any thread.
//
// Links that other URL readers (yt-dlp among them) would give a different
// host are treated as having no host: links with user information, links
// with a backslash before the path, and links holding a control character.
// A text with white space inside (after trimming) is not a link at all.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"

namespace halvexa {

// The supported site of a link, in detection order.
enum class Site { YouTube, Vimeo, TikTok, X, Instagram, Facebook };

inline constexpr Site kAllSites[] = {Site::YouTube, Site::Vimeo,     Site::TikTok,
                                     Site::X,       Site::Instagram, Site::Facebook};

std::string_view site_display_name(Site site);  // "YouTube", "Vimeo", ...
std::string_view site_key(Site site);           // "youtube", "vimeo", ...
std::span<const std::string_view> site_domains(Site site);
std::span<const std::string_view> refused_domains();

// The trimmed link, parsed, with HTTP or HTTPS and a trustworthy host; the
// host has its trailing dots removed and is ASCII lower-cased (and may then be
// empty, which matches nothing).
std::optional<url::Url> parse_http_host(std::string_view link);
std::optional<Site> detect_site(std::string_view link);
bool is_blocked_host(std::string_view link);
bool is_supported_url(std::string_view link);
// One of the exact YouTube hosts (no trailing dot, no other label).
bool is_youtube_url(std::string_view link);

std::optional<std::string> youtube_video_id(const url::Url& link);
std::optional<std::string> video_id_from_text(std::string_view link);
// The decoded value of the first "list" pair, unless it is blank.
std::optional<std::string> youtube_playlist_id(std::string_view link);
bool is_real_playlist_id(std::string_view list_id);
// The distinct ids of a "/watch_videos" link, at most 50.
std::vector<std::string> watch_videos_ids(std::string_view link);
bool is_playlist_url(std::string_view link);

// Canonical links. Values are percent-encoded, so that an id holding "&" or
// "=" stays one value when the link is read again.
std::string youtube_watch_url(std::string_view video_id);
std::string youtube_playlist_url(std::string_view list_id);
std::string youtube_watch_videos_url(std::span<const std::string> video_ids);

// The canonical form of a YouTube link, or the trimmed input.
std::string normalize_youtube_url(std::string_view link);

// "link-" and the hexadecimal SipHash-1-3 (zero keys) of the trimmed link.
std::string link_id_for_url(std::string_view link);
// "ytsearch10:" and the words, single-spaced.
std::string build_search_query(std::string_view words);
// The supported links in free text, canonical where YouTube, first-seen
// order, without duplicates.
std::vector<std::string> extract_urls_from_text(std::string_view text);
// Removes trailing ".", ",", ";", ")", "]" and "}".
std::string trim_trailing_punctuation(std::string_view text);

}  // namespace halvexa
