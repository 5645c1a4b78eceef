#include "downloader/metadata/context.hpp"

#include "sites/site_data.hpp"

namespace halvexa {

std::string default_oembed_endpoint() {
  return "https://" + std::string(site_data::youtube_canonical_host()) + "/oembed";
}

Result<ToolPaths> resolve_analysis_tools(const ToolContext& tools) {
  auto ytdlp = resolve_ytdlp(tools);
  if (!ytdlp.ok()) return std::move(ytdlp).error();
  auto ffmpeg = resolve_ffmpeg(tools);
  if (!ffmpeg.ok()) return std::move(ffmpeg).error();
  return ToolPaths{std::move(*ytdlp), std::move(*ffmpeg)};
}

}  // namespace halvexa
