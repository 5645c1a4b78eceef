/*
 * Builds the default oEmbed address from the site data's canonical host.
 */
#include "shared/analysis.hpp"

#include "sites/site_data.hpp"

namespace halvexa {

std::string default_oembed_endpoint() {
  return "https://" + std::string(site_data::youtube_canonical_host()) + "/oembed";
}

}  // namespace halvexa
