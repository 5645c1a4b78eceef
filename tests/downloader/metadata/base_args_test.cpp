/*
 * Pins down the exact argument list that ytdlp_base_args builds from the tool paths, the settings,
 * a listing flag and an optional JavaScript runtime. The first test compares whole lists, so a
 * changed value, a lost flag or a new order fails it. The second checks just the end of the list
 * and its length, and so covers the cookie arguments without repeating the fixed part.
 */
#include "downloader/metadata/base_args.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

// The third argument selects the listing values and the last one adds the runtime pair. The
// expected lists differ in the time-out, the retry counts and that pair, so a change to a shared
// flag has to be made in both.
TEST(YtdlpBaseArgs, TheFixedListsWithAndWithoutARuntime) {
  // A path that is not valid UTF-8 reaches yt-dlp as text with U+FFFD.
  ToolPaths tools{"/usr/bin/yt-dlp", std::filesystem::path("/opt/ff/ffmpeg \xFF")};
  AppSettings none;
  none.authMode = "none";
  const std::vector<std::string> single = {"--ignore-config",
                                           "--no-color",
                                           "--no-warnings",
                                           "--skip-download",
                                           "--no-check-formats",
                                           "--no-write-info-json",
                                           "--ignore-no-formats-error",
                                           "--socket-timeout",
                                           "12",
                                           "--retries",
                                           "2",
                                           "--extractor-retries",
                                           "1",
                                           "--ffmpeg-location",
                                           "/opt/ff/ffmpeg \xEF\xBF\xBD",
                                           "--remote-components",
                                           "ejs:github",
                                           "--extractor-args",
                                           "youtube:player_client=web_embedded,mweb",
                                           "--windows-filenames"};
  // The byte 0xFF of the path has become EF BF BD, the UTF-8 form of U+FFFD. The space stays
  // unquoted because each argument is a string of its own.
  EXPECT_EQ(ytdlp_base_args(tools, none, false, std::nullopt), single);
  EXPECT_EQ(single.size(), 20u);

  const std::vector<std::string> listing = {"--ignore-config",
                                            "--no-color",
                                            "--no-warnings",
                                            "--skip-download",
                                            "--no-check-formats",
                                            "--no-write-info-json",
                                            "--ignore-no-formats-error",
                                            "--socket-timeout",
                                            "30",
                                            "--retries",
                                            "3",
                                            "--extractor-retries",
                                            "3",
                                            "--ffmpeg-location",
                                            "/opt/ff/ffmpeg \xEF\xBF\xBD",
                                            "--remote-components",
                                            "ejs:github",
                                            "--extractor-args",
                                            "youtube:player_client=web_embedded,mweb",
                                            "--js-runtimes",
                                            "node:/usr/bin/node",
                                            "--windows-filenames"};
  // Name and path of the runtime are joined by a colon into one argument, and the pair goes ahead
  // of --windows-filenames: 20 + 2 = 22 arguments.
  EXPECT_EQ(ytdlp_base_args(tools, none, true, JsRuntime{"node", "/usr/bin/node"}), listing);
}

// The mode must match in case, so "Browser" adds nothing. The browser name is passed on as it
// stands: an empty name or " Edge " with its spaces still yields the pair.
TEST(YtdlpBaseArgs, CookiesOnlyForTheExactBrowserMode) {
  ToolPaths tools{"/usr/bin/yt-dlp", "/usr/bin/ffmpeg"};
  struct Case {
    const char* auth;
    const char* browser;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"none", "chrome", {"--windows-filenames"}},
      {"Browser", "firefox", {"--windows-filenames"}},
      {"browser", "firefox", {"--windows-filenames", "--cookies-from-browser", "firefox"}},
      {"browser", "", {"--windows-filenames", "--cookies-from-browser", ""}},
      {"browser", " Edge ", {"--windows-filenames", "--cookies-from-browser", " Edge "}},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.authMode = c.auth;
    s.browser = c.browser;
    auto args = ytdlp_base_args(tools, s, false, std::nullopt);
    // Has to end the test on failure: with a shorter list the iterator below would point before
    // the beginning.
    ASSERT_GE(args.size(), c.tail.size());
    std::vector<std::string> tail(args.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                  args.end());
    EXPECT_EQ(tail, c.tail) << c.auth << " " << c.browser;
    // 19 is the fixed part without --windows-filenames, which the tail counts: 19 + 1 = 20 without
    // cookies, 19 + 3 = 22 with them.
    EXPECT_EQ(args.size(), 19u + c.tail.size()) << c.auth << " " << c.browser;
  }
}

}  // namespace
}  // namespace halvexa
