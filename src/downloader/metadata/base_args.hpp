#pragma once
// The arguments every yt-dlp metadata run starts with, and the run itself.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "downloader/runner/runner.hpp"
#include "stores/settings.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// The common arguments of a metadata run. A playlist or channel listing
// (`playlist` true) gets longer network time-outs and more retries. Browser
// cookies are added only when the setting authMode is exactly "browser".
// The first form uses the process's JavaScript runtime.
std::vector<std::string> ytdlp_base_args(const ToolPaths& tools, const AppSettings& settings,
                                         bool playlist);
std::vector<std::string> ytdlp_base_args(const ToolPaths& tools, const AppSettings& settings,
                                         bool playlist, const std::optional<JsRuntime>& runtime);

// yt-dlp with the base arguments, then `args`, then "--" and the links (so
// that a link can never be read as an option), under a time-out; `stop` ends
// the run (kCaptureStoppedText).
Result<YtdlpOutput> run_ytdlp_capture(const ToolPaths& tools, const AppSettings& settings,
                                      bool playlist, const std::vector<std::string>& args,
                                      const std::vector<std::string>& links,
                                      std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace halvexa
