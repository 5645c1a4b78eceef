#include "downloader/metadata/base_args.hpp"

#include "core/text.hpp"
#include "downloader/download/ytdlp_args.hpp"

namespace halvexa {

std::vector<std::string> ytdlp_base_args(const ToolPaths& tools, const AppSettings& settings,
                                         bool playlist) {
  return ytdlp_base_args(tools, settings, playlist, cached_js_runtime());
}

std::vector<std::string> ytdlp_base_args(const ToolPaths& tools, const AppSettings& settings,
                                         bool playlist, const std::optional<JsRuntime>& runtime) {
  std::vector<std::string> args = {
      "--ignore-config",
      "--no-color",
      "--no-warnings",
      "--skip-download",
      "--no-check-formats",
      "--no-write-info-json",
      "--ignore-no-formats-error",
      "--socket-timeout",
      playlist ? "30" : "12",
      "--retries",
      playlist ? "3" : "2",
      "--extractor-retries",
      playlist ? "3" : "1",
      "--ffmpeg-location",
      text::lossy_utf8(tools.ffmpeg.native()),
  };
  for (auto& a : youtube_extractor_args(runtime)) args.push_back(std::move(a));
  args.emplace_back("--windows-filenames");
  if (settings.authMode == "browser") {
    args.emplace_back("--cookies-from-browser");
    args.push_back(settings.browser);
  }
  return args;
}

Result<YtdlpOutput> run_ytdlp_capture(const ToolPaths& tools, const AppSettings& settings,
                                      bool playlist, const std::vector<std::string>& args,
                                      const std::vector<std::string>& links,
                                      std::chrono::milliseconds timeout, std::stop_token stop) {
  std::vector<std::string> all = ytdlp_base_args(tools, settings, playlist);
  all.insert(all.end(), args.begin(), args.end());
  all.emplace_back("--");
  all.insert(all.end(), links.begin(), links.end());
  return capture_ytdlp(tools, all, timeout, std::move(stop));
}

}  // namespace halvexa
