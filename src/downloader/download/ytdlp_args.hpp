#pragma once
// The yt-dlp options that do not depend on the output file: those shared by
// every run that may touch YouTube (analysis and downloads alike), the common
// options of a download and its post-processing options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/download.hpp"
#include "sites/errors.hpp"
#include "stores/settings.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// "--remote-components", "ejs:github", "--extractor-args",
// "youtube:player_client=web_embedded,mweb", then "--js-runtimes" and
// "name:path" when a JavaScript runtime is known.
std::vector<std::string> youtube_extractor_args(const std::optional<JsRuntime>& runtime);
// The same with the process's cached runtime (detected at the first call).
std::vector<std::string> youtube_extractor_args();

// The job's error when the browser for cookies is not one yt-dlp can read;
// a permanent failure, so the job is not retried.
inline constexpr std::string_view kUnknownCookieBrowserMessage =
    failure_message(FailureKind::UnknownCookieBrowser);

// Whether yt-dlp knows the browser of a "--cookies-from-browser" value
// (BROWSER[+KEYRING][:PROFILE][::CONTAINER]), in any letter case.
bool is_known_cookie_browser(std::string_view value);

// The options every download starts with; with `authMode` "browser" the
// cookies of the chosen browser, whose name must be one yt-dlp knows (else
// kUnknownCookieBrowserMessage).
Result<std::vector<std::string>> common_download_args(const ToolPaths& tools,
                                                      const AppSettings& settings,
                                                      const std::optional<JsRuntime>& runtime);
// The same with the process's cached runtime.
Result<std::vector<std::string>> common_download_args(const ToolPaths& tools,
                                                      const AppSettings& settings);

// Metadata, thumbnail, chapter and subtitle options, and the SponsorBlock
// options of a YouTube job.
std::vector<std::string> build_postprocess_args(const AppSettings& settings,
                                                const DownloadJob& job);

// The entries that name a SponsorBlock category once trimmed, in their order,
// repeats kept; other entries are dropped.
std::vector<std::string> collect_sponsorblock_categories(const std::vector<std::string>& entries);

}  // namespace halvexa
