/*
 * Pins the exact argument lists that the downloader hands to yt-dlp: YouTube extractor options,
 * common download options, post-processing options and the SponsorBlock category filter. Expected
 * lists are put together from the shared constants, with concat adding what a case changes, and
 * are mostly compared whole, so an argument that is added, dropped or moved fails a test. The
 * table-driven tests set a few fields of an AppSettings value and pass it to the builder. A change
 * to a fixed option therefore has to be made in the constants here too.
 */
#include "downloader/download/ytdlp_args.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace halvexa {
namespace {

using Args = std::vector<std::string>;

// Four arguments: the comma between web_embedded and mweb belongs to a single value.
const Args kYoutube = {"--remote-components", "ejs:github", "--extractor-args",
                       "youtube:player_client=web_embedded,mweb"};

// Takes the first list by value, so the shared constants stay unchanged when a case extends them.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(YoutubeExtractorArgs, WithAndWithoutARuntime) {
  EXPECT_EQ(youtube_extractor_args(std::nullopt), kYoutube);
  // The runtime is passed as one "name:path" argument after the fixed four.
  EXPECT_EQ(youtube_extractor_args(JsRuntime{"deno", "/opt/deno/bin/deno"}),
            concat(kYoutube, {"--js-runtimes", "deno:/opt/deno/bin/deno"}));
  // Path bytes that are not UTF-8 are replaced.
  EXPECT_EQ(youtube_extractor_args(JsRuntime{"node", "/opt/\xff/node"}).back(),
            "node:/opt/\xEF\xBF\xBD/node");
  // Two calls are compared instead of a literal list, so the check holds whatever
  // cached_js_runtime() returns on this machine.
  EXPECT_EQ(youtube_extractor_args(), youtube_extractor_args(cached_js_runtime()));
}

// Twenty-one arguments, with the ffmpeg path last at index 20. ArgumentsAreNotRewritten reads that
// index directly, so a new option here moves it there as well.
const Args kCommonHead = {"--ignore-config",
                          "--encoding",
                          "utf-8",
                          "--no-color",
                          "--newline",
                          "--progress",
                          "--no-mtime",
                          "--retries",
                          "10",
                          "--fragment-retries",
                          "10",
                          "--extractor-retries",
                          "3",
                          "--retry-sleep",
                          "http:5",
                          "--socket-timeout",
                          "30",
                          "--trim-filenames",
                          "180",
                          "--ffmpeg-location",
                          "/usr/bin/ffmpeg"};

// The tail has a fixed order: extractor arguments, then the runtime, then the cookies. The mode is
// compared with its case, so "Browser" adds no cookie option while "browser" does.
TEST(CommonDownloadArgs, GoldenLists) {
  const ToolPaths tools{"/usr/bin/yt-dlp", "/usr/bin/ffmpeg"};
  struct Case {
    std::string auth_mode;
    std::string browser;
    std::optional<JsRuntime> runtime;
    Args tail;  // after the fixed head
  } cases[] = {
      // No "--windows-filenames" anywhere.
      {"none", "chrome", std::nullopt, kYoutube},
      {"none", "", std::nullopt, kYoutube},  // the browser is not looked at
      {"Browser", "firefox", std::nullopt, kYoutube},
      {"browser", "firefox", std::nullopt, concat(kYoutube, {"--cookies-from-browser", "firefox"})},
      // Passed as stored; only the name before "+" or ":" is checked.
      {"browser", "Chrome:Profile 1", std::nullopt,
       concat(kYoutube, {"--cookies-from-browser", "Chrome:Profile 1"})},
      {"browser", "edge+gnomekeyring:Default::Work", std::nullopt,
       concat(kYoutube, {"--cookies-from-browser", "edge+gnomekeyring:Default::Work"})},
      {"browser", "vivaldi", JsRuntime{"deno", "/opt/deno"},
       concat(kYoutube, {"--js-runtimes", "deno:/opt/deno", "--cookies-from-browser", "vivaldi"})},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.authMode = c.auth_mode;
    s.browser = c.browser;
    auto args = common_download_args(tools, s, c.runtime);
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(args.ok()) << c.auth_mode << " " << c.browser;
    EXPECT_EQ(*args, concat(kCommonHead, c.tail)) << c.auth_mode << " " << c.browser;
  }
}

// A path with a space stays one argument and gets no quotes. Only the byte that is not UTF-8
// changes, into U+FFFD (EF BF BD).
TEST(CommonDownloadArgs, ArgumentsAreNotRewritten) {
  AppSettings s;
  auto args = common_download_args({"/y", "/opt/my ffmpeg/\xff/ffmpeg"}, s, std::nullopt);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ((*args)[20], "/opt/my ffmpeg/\xEF\xBF\xBD/ffmpeg");
}

// The name has to match as a whole: " chrome" is not trimmed, "chrome2" is not taken for chrome,
// and "+chrome" and ":Default" have nothing before the separator.
TEST(CommonDownloadArgs, RefusesABrowserYtdlpCannotRead) {
  for (std::string browser : {"", "netscape", " chrome", "+chrome", ":Default", "chrome2"}) {
    AppSettings s;
    s.authMode = "browser";
    s.browser = browser;
    auto args = common_download_args({"/y", "/f"}, s, std::nullopt);
    ASSERT_FALSE(args.ok()) << browser;
    EXPECT_EQ(args.error(), AppError::message(std::string(kUnknownCookieBrowserMessage)));
  }
  // The job task treats this wording as a permanent failure.
  EXPECT_TRUE(
      text::to_ascii_lower(kUnknownCookieBrowserMessage).find("is missing or unavailable") !=
      std::string::npos);
}

// Settings with every post-processing option off.
AppSettings quiet_settings() {
  // Default settings already give --embed-metadata and --embed-chapters, as the "defaults" case
  // shows. Clearing these fields lets a case list only the arguments it causes itself; fields not
  // set here keep their defaults.
  AppSettings s;
  s.embedMetadata = false;
  s.embedThumbnail = false;
  s.embedChapters = false;
  s.subtitles = "off";
  return s;
}

TEST(BuildPostprocessArgs, GoldenLists) {
  const std::string youtube = "https://www.youtube.com/watch?v=abc";
  const std::string vimeo = "https://vimeo.com/123";
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(AppSettings&);
    std::string format;
    std::string url;
    Args expected;
  } cases[] = {
      {"defaults",
       [](AppSettings& s) { s = AppSettings(); },
       "mp4",
       youtube,
       {"--embed-metadata", "--embed-chapters"}},
      {"all three embeds in order",
       [](AppSettings& s) { s.embedMetadata = s.embedThumbnail = s.embedChapters = true; },
       "mp4",
       youtube,
       {"--embed-metadata", "--embed-thumbnail", "--embed-chapters"}},
      {"mp3 thumbnail",
       [](AppSettings& s) { s.embedThumbnail = true; },
       "mp3",
       youtube,
       {"--embed-thumbnail", "--convert-thumbnails", "jpg"}},
      {"mp4 thumbnail",
       [](AppSettings& s) { s.embedThumbnail = true; },
       "mp4",
       youtube,
       {"--embed-thumbnail"}},
      {"language with auto and embed",
       [](AppSettings& s) {
         s.subtitles = "language";
         // The trailing bytes are U+3000, the ideographic space. It is trimmed like the leading
         // ASCII space, which leaves "pt".
         s.subtitleLanguage = " pt\xE3\x80\x80";
         s.writeAutoSubtitles = true;
         s.embedSubtitles = true;
       },
       "mp4",
       youtube,
       {"--write-subs", "--write-auto-subs", "--sub-langs", "pt", "--embed-subs"}},
      {"language alone",
       [](AppSettings& s) {
         s.subtitles = "language";
         s.subtitleLanguage = "de";
       },
       "mp4",
       youtube,
       {"--write-subs", "--sub-langs", "de"}},
      {"auto with a blank language",
       [](AppSettings& s) {
         s.subtitles = "auto";
         // Blank after trimming, so the language falls back to "en".
         s.subtitleLanguage = "  ";
       },
       "mp4",
       youtube,
       {"--write-auto-subs", "--sub-langs", "en"}},
      {"all",
       [](AppSettings& s) {
         // In yt-dlp's language list a leading minus excludes an entry, so "all,-live_chat" takes
         // every subtitle track but the live chat.
         s.subtitles = "all";
         s.embedSubtitles = true;
       },
       "mp4",
       youtube,
       {"--write-subs", "--sub-langs", "all,-live_chat", "--embed-subs"}},
      {"off with embed", [](AppSettings& s) { s.embedSubtitles = true; }, "mp4", youtube, {}},
      {"unknown mode still embeds",
       [](AppSettings& s) {
         // Matches no known mode because of its capital, so no --write option appears. It is not
         // "off" either, and --embed-subs is still added.
         s.subtitles = "Auto";
         s.embedSubtitles = true;
       },
       "mp4",
       youtube,
       {"--embed-subs"}},
      {"no subtitles for mp3",
       [](AppSettings& s) {
         s.subtitles = "all";
         s.embedSubtitles = true;
       },
       "mp3",
       youtube,
       {}},
      {"sponsorblock remove",
       [](AppSettings& s) {
         // " sponsor" is trimmed, "Intro" is dropped for its capital, and the second "sponsor"
         // stays, since duplicates are not removed.
         s.sponsorblockRemove = {" sponsor", "Intro", "selfpromo", "sponsor"};
       },
       "mp4",
       youtube,
       {"--sponsorblock-remove", "sponsor,selfpromo,sponsor"}},
      {"sponsorblock both, mp3 too",
       [](AppSettings& s) {
         s.sponsorblockRemove = {"intro"};
         // Each list is filtered on its own: "intro" may stand in both, and "bogus" is dropped.
         s.sponsorblockMark = {"intro", "outro", "bogus"};
       },
       "mp3",
       youtube,
       {"--sponsorblock-remove", "intro", "--sponsorblock-mark", "intro,outro"}},
      {"sponsorblock on vimeo",
       [](AppSettings& s) { s.sponsorblockRemove = {"sponsor"}; },
       "mp4",
       vimeo,
       {}},
      {"sponsorblock on an unknown site",
       [](AppSettings& s) { s.sponsorblockMark = {"sponsor"}; },
       "mp4",
       "https://example.com/v",
       {}},
  };
  for (const auto& c : cases) {
    // Fresh settings for each case, so no change carries over. The "defaults" case replaces the
    // quiet settings altogether.
    AppSettings s = quiet_settings();
    c.change(s);
    DownloadJob job;
    job.format = c.format;
    job.url = c.url;
    EXPECT_EQ(build_postprocess_args(s, job), c.expected) << c.name;
  }
}

// Names are trimmed and then matched with their case: " filler\t" is kept as "filler", while "",
// "Sponsor" and "poi" are dropped. Both "preview" entries survive in their places.
TEST(CollectSponsorblockCategories, KeepsKnownNamesInOrder) {
  EXPECT_EQ(collect_sponsorblock_categories({"music_offtopic", " filler\t", "", "Sponsor", "poi",
                                             "preview", "interaction", "preview"}),
            (Args{"music_offtopic", "filler", "preview", "interaction", "preview"}));
  EXPECT_TRUE(collect_sponsorblock_categories({}).empty());
}

}  // namespace
}  // namespace halvexa
