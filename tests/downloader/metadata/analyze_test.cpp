/*
 * Runs analyze_inputs from end to end against the scripted yt-dlp and the loopback oEmbed server.
 * A test scripts the world first, calls the analysis through the fixture, and then compares
 * videos, playlists, warnings, progress events and the recorded command lines. Together the tests
 * draw a line between failures: one that concerns a single link or query becomes a warning beside
 * the other results, while a missing tool, a missing cookie browser or a stop request ends the
 * call with an error. One test also starts a real yt-dlp and changes the process environment for
 * it.
 */
#include "downloader/metadata/analyze.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "downloader/metadata/analysis_world.hpp"
#include "downloader/metadata/base_args.hpp"
#include "downloader/metadata/lookups.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "stores/settings.hpp"

namespace halvexa {
namespace {

using testing::AnalysisWorld;
using testing::FakeCase;
using testing::links_of;
using testing::ytdlp_fixture;
using namespace std::chrono_literals;

// The video id is appended directly, which also puts it after the last "=", where the oEmbed
// handler looks for it.
const std::string kWatch = "https://www.youtube.com/watch?v=";
const std::string kRefused =
    "Paid courses and DRM-protected platforms (Hotmart, Udemy, Kiwify and similar) are not "
    "supported.";

// Every option before "--" once; --extractor-args may come again with
// another value, since each occurrence adds settings of its own.
void expect_each_flag_once(const std::vector<std::string>& argv) {
  std::set<std::string> seen;
  // What follows "--" is links, not options. If there is no "--", the whole list is checked.
  auto end = std::find(argv.begin(), argv.end(), "--");
  for (auto it = argv.begin(); it != end; ++it) {
    if (!it->starts_with("--")) continue;
    std::string key = *it;
    // Makes the value part of the key: "--extractor-args" with "youtubetab:skip=authcheck" and
    // with a "youtube:" value are two keys, but the same pair given twice still fails.
    if (key == "--extractor-args" && it + 1 != end) key += " " + *(it + 1);
    EXPECT_TRUE(seen.insert(key).second) << key << " is passed twice";
  }
}

class AnalyzeTest : public ::testing::Test {
 protected:
  Result<AnalyzeResult> analyze(const std::vector<std::string>& urls,
                                const std::vector<std::string>& queries = {}) {
    return analyze_inputs(ctx_, urls, queries);
  }
  // Reports a failure and hands back an empty result, so the test goes on to its other checks.
  // ASSERT_TRUE cannot be used here, because it needs a function that returns void.
  AnalyzeResult analyze_ok(const std::vector<std::string>& urls,
                           const std::vector<std::string>& queries = {}) {
    auto r = analyze(urls, queries);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : app_error_message(r.error()));
    return r.ok() ? *r : AnalyzeResult{};
  }
  // Payloads are compared as raw JSON text, so the order of the keys and the spacing count too.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& e : world_.host().events_named("analyze://progress")) out.push_back(e.payload);
    return out;
  }
  // Keeps the order of the records, which many tests check through this list.
  static std::vector<std::string> ids(const AnalyzeResult& r) {
    std::vector<std::string> out;
    for (const auto& v : r.videos) out.push_back(v.id);
    return out;
  }

  AnalysisWorld world_;
  // Built from world_, so it has to be declared after it. Tests change its timeouts before they
  // call the analysis.
  AppContext ctx_ = world_.context();
};

// The total is 1 even without any input, so the event never reads "1 of 0".
TEST_F(AnalyzeTest, NothingToDoStillReportsProgress) {
  auto r = analyze_ok({}, {});
  EXPECT_EQ(r, AnalyzeResult{});
  EXPECT_EQ(
      progress(),
      (std::vector<std::string>{R"({"current":1,"total":1,"message":"Analyzing videos..."})"}));
  EXPECT_TRUE(world_.runs().empty());
  EXPECT_TRUE(world_.oembed_requests().empty());
}

TEST_F(AnalyzeTest, AMissingToolEndsTheCallBeforeAnyEvent) {
  struct Case {
    const char* var;
    const char* message;
  };
  for (const Case& c : {Case{"YT_DLP_PATH", "yt-dlp is missing or unavailable"},
                        Case{"FFMPEG_PATH", "FFmpeg is missing or unavailable"}}) {
    // A context of its own for each missing tool, but with the same recording host, so the
    // progress check after the loop covers both calls.
    auto ctx = world_.context({{c.var, "/nonexistent/tool"}});
    auto r = analyze_inputs(ctx, {kWatch + "abc"}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_message(r.error()), c.message);
  }
  EXPECT_TRUE(progress().empty());
}

// Rejected entries come back exactly as typed, in input order and with repeats, including the
// blank one.
TEST_F(AnalyzeTest, RefusedAndUnusableLinks) {
  // A supported link with white space inside, or two pasted as one, is no
  // link: yt-dlp never gets it.
  auto r = analyze_ok({"https://www.udemy.com/course/x", "  ", "just words",
                       "https://example.com/video", "https://www.udemy.com/course/x",
                       "https://vimeo.com/1 2", "https://vimeo.com/1 https://vimeo.com/2"});
  EXPECT_EQ(r.invalidUrls,
            (std::vector<std::string>{"https://www.udemy.com/course/x", "  ", "just words",
                                      "https://example.com/video", "https://www.udemy.com/course/x",
                                      "https://vimeo.com/1 2",
                                      "https://vimeo.com/1 https://vimeo.com/2"}));
  // One warning for each refused entry, and the Udemy link is given twice. The other five entries
  // are merely listed as invalid.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{kRefused, kRefused}));
  EXPECT_TRUE(r.videos.empty());
  EXPECT_TRUE(world_.runs().empty());
}

// A video goes through up to three stages: oEmbed, then one yt-dlp probe for what is left, then a
// placeholder title made from the id.
TEST_F(AnalyzeTest, SingleVideosAreLookedUpThenProbedThenPlaceheld) {
  world_.answer("aaa", AnalysisWorld::oembed_body("First"));
  world_.answer("ccc", AnalysisWorld::oembed_body("Third"));
  // The probe describes bbb; ddd stays unresolved.
  world_.set_cases({}, FakeCase{{},
                                R"({"id":"bbb","title":"Probed"})"
                                "\n",
                                "",
                                1});
  auto r = analyze_ok(
      {kWatch + "aaa", "https://youtu.be/bbb", kWatch + "ccc", kWatch + "aaa", kWatch + "ddd"});
  // Records come in the order they were resolved, not in input order: aaa and ccc from oEmbed, bbb
  // from the probe, ddd as a placeholder. The repeated aaa adds no second record.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"aaa", "ccc", "bbb", "ddd"}));
  EXPECT_EQ(r.videos[0].title, "First");
  EXPECT_EQ(r.videos[2].title, "Probed");
  EXPECT_EQ(r.videos[3].title, "YouTube video ddd");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(world_.oembed_requests().size(), 5u);  // the repeated link is looked up again

  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 1u);
  // Both unresolved videos share one run, and the youtu.be link has been rewritten to the watch
  // form.
  EXPECT_EQ(links_of(runs[0]), (std::vector<std::string>{kWatch + "bbb", kWatch + "ddd"}));
}

// The members of a watch_videos link go before the single video zz, although zz is given first.
// The second link only repeats c3 and a1 and changes nothing.
TEST_F(AnalyzeTest, WatchVideosMembersComeFirstInTheirOrder) {
  world_.answer("a1", AnalysisWorld::oembed_body("A"));
  world_.answer("c3", AnalysisWorld::oembed_body("C"));
  world_.answer("zz", AnalysisWorld::oembed_body("Z"));
  // Only b2 has no oEmbed answer, so it alone depends on this failing probe: it ends as a
  // placeholder and leaves a single network warning.
  world_.set_cases({}, FakeCase{{}, "", "ERROR: Unable to download webpage: timed out", 1});
  auto r = analyze_ok({kWatch + "zz", "https://www.youtube.com/watch_videos?video_ids=a1,b2,c3",
                       "https://www.youtube.com/watch_videos?video_ids=c3,a1"});
  EXPECT_EQ(ids(r), (std::vector<std::string>{"a1", "b2", "c3", "zz"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.videos[i].playlistId, "watch_videos");
    EXPECT_EQ(r.videos[i].playlistTitle, "Playlist");
    // Positions count from 1 within the link: a1 is 1, b2 is 2 and c3 is 3, though b2 was resolved
    // by other means.
    EXPECT_EQ(r.videos[i].playlistIndex, i + 1);
  }
  EXPECT_EQ(r.videos[1].title, "YouTube video b2");
  EXPECT_EQ(r.videos[3].playlistId, std::nullopt);
  // One summary with the three members of the first link, even though two such links were given.
  EXPECT_EQ(r.playlists, (std::vector<PlaylistSummary>{{"watch_videos", "Playlist", 3}}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Network connection failed"}));
}

// The message names the playlist as well as the failed host lookup; the lookup has to decide the
// warning.
TEST_F(AnalyzeTest, APlaylistWithoutNetworkIsANetworkFailureNotAMissingPlaylist) {
  // What the current yt-dlp prints for this command line with no network.
  const std::string pl = "https://www.youtube.com/playlist?list=PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh";
  world_.set_cases(
      {},
      FakeCase{{},
               "",
               "ERROR: [youtube:tab] PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh: Unable to download API "
               "page: HTTPSConnection(host='www.youtube.com', port=443): Failed to resolve "
               "'www.youtube.com' ([Errno -2] Name or service not known) (caused by "
               "TransportError(\"HTTPSConnection(host='www.youtube.com', port=443): Failed to "
               "resolve 'www.youtube.com' ([Errno -2] Name or service not known)\"))\n",
               1});
  auto r = analyze_ok({pl});
  EXPECT_TRUE(r.playlists.empty());
  EXPECT_TRUE(r.videos.empty());
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Network connection failed"}));
}

TEST_F(AnalyzeTest, PlaylistsAreListedOnceWithTheirSummaries) {
  const std::string pl = "https://www.youtube.com/playlist?list=PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh";
  world_.answer("k3J9xQ2mB7w", AnalysisWorld::oembed_body("Single"));
  world_.answer("s1", AnalysisWorld::oembed_body("S1"));
  world_.answer("s2", AnalysisWorld::oembed_body("S2"));
  // The run for pl also carries --flat-playlist and --yes-playlist, so it fits both cases, and the
  // expected results need the one listed first. The run for PLgone fits only the second.
  world_.set_cases(
      {FakeCase{{pl}, ytdlp_fixture("playlist_flat.jsonl"), "", 0},
       FakeCase{{"--flat-playlist", "--yes-playlist"}, "", "ERROR: Private video", 1}});
  auto r = analyze_ok({kWatch + "k3J9xQ2mB7w", kWatch + "s1", kWatch + "s2", pl,
                       pl + "&si=tracking", "https://www.youtube.com/playlist?list=PLgone"});

  // The single video and the same video in the playlist are two records.
  ASSERT_EQ(r.videos.size(), 8u);
  EXPECT_EQ(r.videos[0].id, "k3J9xQ2mB7w");
  EXPECT_EQ(r.videos[3].id, "k3J9xQ2mB7w");
  EXPECT_EQ(r.videos[3].playlistIndex, 1);
  // PLgone failed, so it has no summary, only its warning.
  EXPECT_EQ(
      r.playlists,
      (std::vector<PlaylistSummary>{{"PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh", "Joinery basics", 5}}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Private video"}));
  // Six links but a total of 5, because the "&si=tracking" link is the same playlist as pl. The
  // three single videos are covered by the first event; the playlists are numbers 4 and 5.
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            R"({"current":1,"total":5,"message":"Analyzing videos..."})",
                            R"({"current":4,"total":5,"message":"Analyzing videos..."})",
                            R"({"current":5,"total":5,"message":"Analyzing videos..."})"}));

  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 2u);
  // The last nine arguments are those of a playlist run: five flags, the extractor option with its
  // value, "--" and the link. A new playlist option changes this count.
  std::vector<std::string> own(runs[0].end() - 9, runs[0].end());
  EXPECT_EQ(own, (std::vector<std::string>{"--dump-json", "--flat-playlist", "--lazy-playlist",
                                           "--yes-playlist", "--ignore-errors", "--extractor-args",
                                           "youtubetab:skip=authcheck", "--", pl}));
  // The front of the command line has to equal the base arguments for default settings, since this
  // test saves no settings.
  auto base = ytdlp_base_args({world_.ytdlp(), world_.ffmpeg()}, AppSettings{}, true);
  EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + base.size()), base);
}

TEST_F(AnalyzeTest, ChannelTabsGiveOnePlaylist) {
  const std::string channel = "https://www.youtube.com/@lumenworkshop";
  world_.set_cases({}, FakeCase{{}, ytdlp_fixture("channel_tabs.jsonl"), "", 0});
  auto r = analyze_ok({channel});
  ASSERT_EQ(r.videos.size(), 5u);
  // The summary's count agrees with the five records, and the last of them has position 5.
  EXPECT_EQ(
      r.playlists,
      (std::vector<PlaylistSummary>{{"UCq2v8mJ4tX0b1nR7kLp3wYg", "Lumen Workshop - Videos", 5}}));
  EXPECT_EQ(r.videos.back().playlistIndex, 5);
}

// In all three cases the playlist yields no record, and the analysis still succeeds with one
// warning. The second case exits with 0, so the exit code alone does not decide.
TEST_F(AnalyzeTest, BrokenPlaylistRunsBecomeWarningsAndLeaveNothingRunning) {
  const std::string pl = "https://www.youtube.com/playlist?list=PLbroken";
  struct Case {
    FakeCase run;
    std::string warning;
  };
  // Written only by the hanging case, the one that also starts a grandchild.
  std::string pid_file = (world_.dir() / "grandchild.pid").string();
  const Case cases[] = {
      {{{}, "", "", 0, true, pid_file}, "Timed out while contacting YouTube."},
      {{{}, "\xFF\xFEnot json at all\n", "ERROR: Unsupported URL: x", 0},
       "This link is not a video Halvexa can read."},
      {{{}, "", "ERROR: [youtube:tab] PLbroken: The playlist does not exist", 1},
       "The download could not be completed."},
  };
  for (const auto& c : cases) {
    // Only the hanging run gets the short limit. The others need enough time to finish, or their
    // own warnings would turn into the timeout one.
    ctx_.analysis.timeouts.playlist = c.run.hang ? 800ms : 5000ms;
    world_.set_cases({}, c.run);
    auto r = analyze_ok({pl});
    EXPECT_EQ(r.warnings, (std::vector<std::string>{c.warning}));
    EXPECT_TRUE(r.videos.empty());
    EXPECT_TRUE(r.playlists.empty());
  }
  // The grandchild holds the pipes of the run, so ending yt-dlp alone would leave it alive. The
  // test waits for its pid and then for that process to be gone.
  auto pid = testing::wait_for_text(pid_file);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(std::stol(*pid))));
}

// Four links give three runs: the padded Vimeo link is trimmed and found to be a repeat.
TEST_F(AnalyzeTest, OtherSitesRunOncePerDistinctLink) {
  const std::string insta = "https://www.instagram.com/p/DCx9kLmNoPq/";
  const std::string vimeo = "https://vimeo.com/76979871";
  const std::string tiktok = "https://www.tiktok.com/@a/video/1";
  // The Vimeo run exits with 0 but prints a log line instead of JSON, which gives the "Could not
  // read" warning. TikTok's login error is turned into advice for the user.
  world_.set_cases({FakeCase{{insta}, ytdlp_fixture("site_multi_media.json"), "", 0},
                    FakeCase{{vimeo}, "[vimeo] 76979871: Downloading webpage\n", "", 0},
                    FakeCase{{tiktok}, "", "ERROR: [TikTok] 1: Login required", 1}});
  auto r = analyze_ok({insta, vimeo, "  " + vimeo + " ", tiktok});
  // The id carries the site's name in front, unlike the bare ids of YouTube videos.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"instagram-3512887104455123001"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "Vimeo: Could not read video information.",
                "TikTok: This post is private or needs a login. Only public videos can be "
                "downloaded; for your own account, turn on browser cookies in Settings."}));
  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 3u);
  // The last four arguments belong to this kind of run: one JSON document for one link, with
  // playlists turned off.
  std::vector<std::string> own(runs[0].end() - 4, runs[0].end());
  EXPECT_EQ(own, (std::vector<std::string>{"--dump-single-json", "--no-playlist", "--", insta}));
  EXPECT_EQ(progress().size(), 1u);  // other-site and search runs send no event
}

TEST_F(AnalyzeTest, FailedOtherSiteAndSearchRunsBecomeWarnings) {
  const std::string vimeo = "https://vimeo.com/76979871";
  const std::string x = "https://x.com/someone/status/1";
  // A run that cannot finish: the site's warning carries the site's name,
  // the search's none. The limit is what the runs that do finish take on a
  // busy machine, and then some.
  ctx_.analysis.timeouts.site = 4s;
  ctx_.analysis.timeouts.search = 4s;
  // Only x and "quiet" have a case of their own. The Vimeo link and the query "hung" fall through
  // to the hanging fallback and end at the limits set above.
  world_.set_cases({FakeCase{{x}, "", "ERROR: [twitter] 1: Requested format is not available", 1},
                    FakeCase{{"ytsearch10:quiet"}, "", "", 0}},
                   FakeCase{{}, "", "", 0, true});
  auto r = analyze_ok({vimeo, x}, {"hung", "quiet"});
  EXPECT_TRUE(r.videos.empty());
  // Site warnings come before search warnings, each group in input order. The quiet search prints
  // nothing and exits with 0, which still counts as a failure.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "Vimeo: Timed out while contacting YouTube.", "X: Requested quality is unavailable",
                "Timed out while contacting YouTube.", "The download could not be completed."}));
}

// A browser chosen for cookies that has no profile fails every run alike:
// the first such run ends the analysis with a message naming the browser,
// which the page shows, and nothing more runs.
TEST_F(AnalyzeTest, AMissingCookieBrowserEndsTheAnalysisNamingIt) {
  const std::string vimeo = "https://vimeo.com/76979871";
  const std::string playlist = "https://www.youtube.com/playlist?list=PLx3kR9vT2mQ8bN4cW7eY1uA6o";
  AppSettings settings;
  settings.authMode = "browser";
  settings.browser = "chrome";
  // analyze_inputs is given no settings, so it has to find the browser choice in the settings file
  // of the temporary home. The file must be saved before the call.
  ASSERT_TRUE(save_settings_file(ctx_.env, settings).ok());
  // What the current yt-dlp prints then (for every kind of run, before it
  // fetches anything).
  const std::string home = (world_.dir().path() / "home").string();
  // Set as the fallback, so any run would fail this way.
  world_.set_cases({}, FakeCase{{},
                                "",
                                "ERROR: could not find chrome cookies database in \"" + home +
                                    "/.config/google-chrome\"\n",
                                1});
  auto r = analyze({vimeo, playlist, "https://vimeo.com/2"}, {"more"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_message(r.error()),
            failure_message(FailureKind::CookieBrowserMissing, "chrome"));
  // Three links and a query were given, but the first failing run is the only one.
  EXPECT_EQ(world_.runs().size(), 1u);

  // The same with the current yt-dlp itself, in a home without browsers,
  // for a single video that oEmbed does not know (the batch probe).
  const auto real =
      std::filesystem::path(HALVEXA_SOURCE_DIR) / ".." / "shared" / "tools" / "yt-dlp" / "yt-dlp";
  // A missing tool fails this test instead of skipping it.
  ASSERT_TRUE(std::filesystem::is_regular_file(real))
      << "the current yt-dlp is missing at " << real;
  const auto bare = world_.dir().path() / "bare-home";
  std::filesystem::create_directories(bare);
  // Copied into strings, because setenv may invalidate the pointers that getenv returned.
  // old_config is used later only to tell whether the variable was set.
  const std::string old_home = ::getenv("HOME") ? ::getenv("HOME") : "";
  const char* old_config = ::getenv("XDG_CONFIG_HOME");
  const std::string kept_config = old_config ? old_config : "";
  ::setenv("HOME", bare.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (bare / ".config").c_str(), 1);
  // Only the yt-dlp path differs from the first context. The settings still come from the world's
  // home, so chrome stays the chosen browser. The new context also resets the timeouts, so the
  // longer limit has to be set after this line.
  ctx_ = world_.context({{"YT_DLP_PATH", std::filesystem::canonical(real).string()}});
  // A loaded machine may take long to start yt-dlp.
  ctx_.analysis.timeouts.probe_base = 120s;
  // The server has no answer for this id and replies 404, so the video goes to the probe. The
  // environment is restored right after the call, ahead of the ASSERT that could leave the
  // function early.
  auto real_run = analyze({kWatch + "abc123XYZ_0", vimeo});
  ::setenv("HOME", old_home.c_str(), 1);
  // Removes the variable again if it was not set before, since an empty value is not the same as
  // none.
  if (old_config)
    ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_FALSE(real_run.ok());
  EXPECT_EQ(app_error_message(real_run.error()),
            failure_message(FailureKind::CookieBrowserMissing, "chrome"));
}

TEST_F(AnalyzeTest, SearchesKeepAvailableResultsInTheQuerysPlaylist) {
  // The queries to match are the cleaned ones: "  walnut\n side   table " has to arrive as "walnut
  // side table".
  world_.set_cases(
      {FakeCase{{"ytsearch10:walnut side table"}, ytdlp_fixture("search_flat.jsonl"), "", 0},
       FakeCase{{"ytsearch10:silent"}, "", "", 0},
       FakeCase{{"ytsearch10:all private"},
                R"({"id":"p","title":"[Private video]"})"
                "\n",
                "ERROR: Private video",
                1},
       FakeCase{{"ytsearch10:private ok"},
                R"({"id":"p","title":"[Private video]"})"
                "\n",
                "",
                0}});
  auto r =
      analyze_ok({}, {"  walnut\n side   table ", "   ", "silent", "all private", "private ok"});
  // Only the first query yields videos. A result titled "[Private video]" is dropped even when its
  // run succeeds.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"Sr1aA2bB3cC", "Sr7gG8hH9iI"}));
  // yt-dlp names the result list after the query; the records keep it and
  // their place in it (the second result is unavailable and dropped).
  const int64_t places[] = {1, 3};
  for (std::size_t i = 0; i < r.videos.size(); ++i) {
    EXPECT_EQ(r.videos[i].playlistId, "walnut side table");
    EXPECT_EQ(r.videos[i].playlistTitle, "walnut side table");
    EXPECT_EQ(r.videos[i].playlistIndex, places[i]);
  }
  EXPECT_TRUE(r.playlists.empty()) << "search summaries are not kept";
  // The first warning is for "silent", which gave no output, the second for "all private", which
  // failed. "private ok" loses its only result but exits with 0 and gives no warning.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"The download could not be completed.", "Private video"}));
  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 4u);  // the blank text runs nothing
  // The total of 5 counts the blank text too, although it starts no run.
  EXPECT_EQ(
      progress(),
      (std::vector<std::string>{R"({"current":1,"total":5,"message":"Analyzing videos..."})"}));
  // The last seven arguments are those of a search. The limit of ten appears twice, in
  // --playlist-end and in the ytsearch10 prefix.
  std::vector<std::string> own(runs[0].end() - 7, runs[0].end());
  EXPECT_EQ(own, (std::vector<std::string>{"--dump-json", "--flat-playlist", "--ignore-errors",
                                           "--playlist-end", "10", "--",
                                           "ytsearch10:walnut side table"}));
}

TEST_F(AnalyzeTest, EveryKindOfRunPassesEachFlagOnce) {
  analyze_ok({kWatch + "dQ8wA4rT1yU", "https://www.youtube.com/playlist?list=PLonce",
              "https://vimeo.com/1"},
             {"walnut"});
  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 4u);  // probe, playlist, other site, search
  for (const auto& run : runs) expect_each_flag_once(run);
}

TEST_F(AnalyzeTest, AStoppedAnalysisEndsItsRunAndRunsNothingMore) {
  // Each run hangs, so without the stop the analysis could only go on by timing out.
  world_.set_cases({}, FakeCase{{}, "", "", 0, true});
  std::stop_source stop;
  // Asks for the stop only once a run has been recorded, so the request arrives while yt-dlp is
  // working and not before it starts.
  std::jthread stopper([&] {
    while (world_.runs().empty()) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  // Far longer than the test should take, so the stop ends the run and not the timeout.
  ctx_.analysis.timeouts.playlist = 60s;
  auto r = analyze_inputs(ctx_,
                          {"https://www.youtube.com/playlist?list=PLa",
                           "https://www.youtube.com/playlist?list=PLb", "https://vimeo.com/1"},
                          {"words"}, stop.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_message(r.error()), "The analysis was stopped.");
  // The second playlist, the Vimeo link and the search were never started.
  EXPECT_EQ(world_.runs().size(), 1u);
}

}  // namespace
}  // namespace halvexa
