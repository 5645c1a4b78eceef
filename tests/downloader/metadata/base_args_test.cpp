#include "downloader/metadata/base_args.hpp"

#include <gtest/gtest.h>

#include "downloader/download/ytdlp_args.hpp"

namespace halvexa {
namespace {

std::vector<std::string> expected(bool playlist, const std::vector<std::string>& cookies) {
  std::vector<std::string> out = {"--ignore-config",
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
                                  "/opt/ff/ffmpeg \xEF\xBF\xBD"};
  for (const auto& a : youtube_extractor_args()) out.push_back(a);
  out.push_back("--windows-filenames");
  out.insert(out.end(), cookies.begin(), cookies.end());
  return out;
}

TEST(YtdlpBaseArgs, NetworkSettingsAndCookies) {
  // A path that is not valid UTF-8 reaches yt-dlp as text with U+FFFD.
  ToolPaths tools{"/usr/bin/yt-dlp", std::filesystem::path("/opt/ff/ffmpeg \xFF")};
  struct Case {
    const char* auth;
    const char* browser;
    bool playlist;
    std::vector<std::string> cookies;
  };
  const Case cases[] = {
      {"none", "chrome", false, {}},
      {"none", "chrome", true, {}},
      {"Browser", "firefox", false, {}},
      {"browser", "firefox", true, {"--cookies-from-browser", "firefox"}},
      {"browser", "", false, {"--cookies-from-browser", ""}},
      {"browser", " Edge ", false, {"--cookies-from-browser", " Edge "}},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.authMode = c.auth;
    s.browser = c.browser;
    EXPECT_EQ(ytdlp_base_args(tools, s, c.playlist), expected(c.playlist, c.cookies))
        << c.auth << " " << c.browser << " " << c.playlist;
  }
  auto extractor = youtube_extractor_args();
  EXPECT_EQ(expected(false, {}).size(), 16u + extractor.size());
}

}  // namespace
}  // namespace halvexa
