#include "downloader/download/ytdlp_args.hpp"

#include "core/fs.hpp"

namespace halvexa {

std::vector<std::string> youtube_extractor_args(const std::optional<JsRuntime>& runtime) {
  std::vector<std::string> args = {"--remote-components", "ejs:github", "--extractor-args",
                                   "youtube:player_client=web_embedded,mweb"};
  if (runtime) {
    args.emplace_back("--js-runtimes");
    args.push_back(runtime->name + ":" + fs::path_text(runtime->path));
  }
  return args;
}

std::vector<std::string> youtube_extractor_args() {
  return youtube_extractor_args(cached_js_runtime());
}

}  // namespace halvexa
