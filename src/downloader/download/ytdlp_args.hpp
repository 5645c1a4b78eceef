#pragma once
// yt-dlp options shared by every run that may touch YouTube: analysis and
// downloads alike.

#include <optional>
#include <string>
#include <vector>

#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// "--remote-components", "ejs:github", "--extractor-args",
// "youtube:player_client=web_embedded,mweb", then "--js-runtimes" and
// "name:path" when a JavaScript runtime is known.
std::vector<std::string> youtube_extractor_args(const std::optional<JsRuntime>& runtime);
// The same with the process's cached runtime (detected at the first call).
std::vector<std::string> youtube_extractor_args();

}  // namespace halvexa
