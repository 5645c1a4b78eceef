#include "downloader/download/ytdlp_args.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

TEST(YoutubeExtractorArgs, WithAndWithoutARuntime) {
  std::vector<std::string> base = {"--remote-components", "ejs:github", "--extractor-args",
                                   "youtube:player_client=web_embedded,mweb"};
  EXPECT_EQ(youtube_extractor_args(std::nullopt), base);
  auto with = base;
  with.insert(with.end(), {"--js-runtimes", "deno:/opt/deno/bin/deno"});
  EXPECT_EQ(youtube_extractor_args(JsRuntime{"deno", "/opt/deno/bin/deno"}), with);
  // Path bytes that are not UTF-8 are replaced.
  EXPECT_EQ(youtube_extractor_args(JsRuntime{"node", "/opt/\xff/node"}).back(),
            "node:/opt/\xEF\xBF\xBD/node");
  EXPECT_EQ(youtube_extractor_args(), youtube_extractor_args(cached_js_runtime()));
}

}  // namespace
}  // namespace halvexa
