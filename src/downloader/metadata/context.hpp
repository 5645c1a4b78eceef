#pragma once
// What an analysis needs beyond the application context: its parameters
// (the context's record, here for the modules of the analysis) and its tools.

#include "core/error.hpp"
#include "shared/analysis.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// yt-dlp, then ffmpeg; the first that is missing is the error.
Result<ToolPaths> resolve_analysis_tools(const ToolContext& tools);

}  // namespace halvexa
