#pragma once
// The site data of config/sites.json, compiled in. The page reads the same file.

#include <span>
#include <string_view>

namespace halvexa::site_data {

struct SiteRow {
  std::string_view key;                       // "youtube", "vimeo", ...
  std::string_view name;                      // display name
  std::span<const std::string_view> domains;  // in matching order
};

// The supported sites in detection order.
std::span<const SiteRow> sites();
// The refused services' domains, in testing order.
std::span<const std::string_view> blocked_domains();
// The exact hosts treated as YouTube links.
std::span<const std::string_view> youtube_hosts();
std::string_view youtube_canonical_host();
std::string_view youtube_short_link_domain();
std::string_view youtube_thumbnail_host();

}  // namespace halvexa::site_data
