#include "downloader/metadata/context.hpp"

namespace halvexa {

Result<ToolPaths> resolve_analysis_tools(const ToolContext& tools) {
  auto ytdlp = resolve_ytdlp(tools);
  if (!ytdlp.ok()) return std::move(ytdlp).error();
  auto ffmpeg = resolve_ffmpeg(tools);
  if (!ffmpeg.ok()) return std::move(ffmpeg).error();
  return ToolPaths{std::move(*ytdlp), std::move(*ffmpeg)};
}

}  // namespace halvexa
