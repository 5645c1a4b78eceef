#include "downloader/download/attempt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "downloader/download/download_world.hpp"
#include "downloader/download/finished_file.hpp"
#include "downloader/download/format_selector.hpp"
#include "downloader/download/output_names.hpp"
#include "downloader/download/ytdlp_args.hpp"
#include "downloader/runner/runner.hpp"
#include "shared/context.hpp"
#include "sites/errors.hpp"
#include "stores/app_dirs.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The limit counts bytes, and the marker, a line break with an ellipsis, comes on top of it and
// only when something was cut: 8000 bytes pass unchanged, 8001 lose one and gain the marker. With
// a limit of 0 the empty text has nothing to cut, while "ab" leaves the marker alone.
TEST(TruncateText, KeepsWholeCharactersUpToTheLimit) {
  EXPECT_EQ(truncate_text(std::string(8000, 'a'), 8000), std::string(8000, 'a'));
  EXPECT_EQ(truncate_text(std::string(8001, 'a'), 8000), std::string(8000, 'a') + "\n\u2026");
  // A three-byte character that starts at byte 7999 stays whole.
  std::string s = std::string(7999, 'a') + "\u20AC" + "tail";
  // The cut moves forward to the end of the character, so 7999 + 3 = 8002 bytes are kept: the text
  // can pass the limit by the rest of one character.
  EXPECT_EQ(truncate_text(s, 8000), std::string(7999, 'a') + "\u20AC\n\u2026");
  EXPECT_EQ(truncate_text("", 0), "");
  EXPECT_EQ(truncate_text("ab", 0), "\n\u2026");
}

// Options are matched by the prefix "--cookies", so "--cookiesX" is replaced as well, while
// "--cookie" lacks the last letter and stays. The list keeps its length and order.
TEST(MaskCookieArgs, HidesCookieOptionsOnly) {
  std::vector<std::string> args = {"--cookies", "/home/u/c.txt", "--cookies-from-browser",
                                   "firefox",   "--cookiesX",    "-f",
                                   "--cookie"};
  EXPECT_EQ(
      mask_cookie_args(args),
      (std::vector<std::string>{"--cookies-from-browser", "/home/u/c.txt", "--cookies-from-browser",
                                "firefox", "--cookies-from-browser", "-f", "--cookie"}));
  EXPECT_EQ(ytdlp_args_text({"-f", "b", "--", "https://x"}), "-f b -- https://x");
}

// The stand-in prints what yt-dlp prints for the same command line: with
// "--print" and no later "--no-quiet" yt-dlp 2026.08.19 writes only its
// progress lines and the printed values (recorded from it).
TEST(StandIn, IsQuietWhereYtdlpIs) {
  testing::TempDir dir;
  auto tool = testing::install_fake_ytdlp(dir.path(), R"({"steps": [
      {"stdout": "[generic] abc: Downloading webpage\n[info] abc: Downloading 1 format(s): 720p\n"},
      {"stdout": "[download] Destination: /t/clip.mp4\n"},
      {"stdout": "[download]  44.0% of   70.38KiB at   15.78MiB/s ETA 00:00\n"},
      {"stdout": "[download] 100% of   70.38KiB in 00:00:00 at 11.70MiB/s\n"},
      {"stdout": "[MoveFiles] Moving file \"/t/clip.mp4\" to \"/v/clip.mp4\"\n"},
      {"stdout": "FILE::/v/clip.mp4\nFILE::NA\n"}]})");
  // Adds "--" and the link after the given options, the same ending the attempt gives its command
  // line, so a case varies nothing but the options in front.
  auto run_with = [&](std::vector<std::string> args) {
    args.push_back("--");
    args.push_back("http://vimeo.com/x");
    auto r = process::run({tool, args, {}, {}, {}}, {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->out : std::string();
  };
  // What is left of the steps above under quiet: the two percentage lines and the two FILE::
  // lines. The "[generic]", "[info]", "Destination" and "[MoveFiles]" lines are gone.
  const std::string quiet =
      "[download]  44.0% of   70.38KiB at   15.78MiB/s ETA 00:00\n"
      "[download] 100% of   70.38KiB in 00:00:00 at 11.70MiB/s\n"
      "FILE::/v/clip.mp4\nFILE::NA\n";
  EXPECT_EQ(run_with({"--newline", "--print", "after_move:FILE::%(filepath)s"}), quiet);
  // Position decides: "--print" turns quiet on again after an earlier "--no-quiet". The attempt
  // therefore has to put "--no-quiet" behind the last of its "--print" options, or it would lose
  // the lines that tell it about destinations and moves.
  EXPECT_EQ(run_with({"--no-quiet", "--print", "after_move:FILE::%(filepath)s"}), quiet);
  auto loud = run_with({"--print", "after_move:FILE::%(filepath)s", "--no-quiet"});
  EXPECT_NE(loud.find("[download] Destination: /t/clip.mp4\n"), std::string::npos);
  EXPECT_NE(loud.find("[MoveFiles]"), std::string::npos);
}

// Gives a test its own world, context and timings, and checks after it that the attempt left no
// process and no descriptor behind. A test may change ctx or timings before a run, since run()
// hands over their current values.
class Attempt : public ::testing::Test {
 protected:
  // gtest calls this once for a suite, and AttemptCancel inherits it, so its first descriptor
  // count is taken after the same preparations.
  static void SetUpTestSuite() {
    // Made before any descriptor count: the clips, and the process layer's
    // guardian, which keeps one pipe open for the whole run.
    (void)testing::Clips::av();
    (void)testing::sized_clip("1280x720");
    (void)testing::mp3_clip();
    process::Command c;
    c.program = "/bin/true";
    (void)process::run(c, {});
  }

  // The members are built by now, so descriptors that w and ctx hold are part of the baseline;
  // TearDown runs before they are destroyed and can expect the same set.
  void SetUp() override { fds_before_ = testing::open_fds(); }

  // Runs after a failed assertion too. A run's pid doubles as the id of its process group. The
  // groups come first because they get up to two seconds to empty, while the zombie and descriptor
  // checks that follow are given no time limit.
  void TearDown() override {
    for (const auto& run : w.runs())
      EXPECT_TRUE(testing::wait_group_empty(run.pid, milliseconds(2000)))
          << "a process of group " << run.pid << " is left";
    EXPECT_EQ(testing::zombie_children(), 0);
    EXPECT_EQ(testing::open_fds(), fds_before_);
  }

  // An attempt that got as far as running yt-dlp returns an ok Result even when the download
  // failed or was cancelled, and the job's status tells which. An error Result means that it was
  // refused before the child, as for an unsupported link, a missing tool or an unknown format.
  // Tests therefore check r.ok() first and the status after it.
  Result<DownloadJob> run(const DownloadJob& job, CancelFlag cancel = {},
                          std::stop_token stop = {}) {
    return run_download_attempt(ctx, job, w.settings(), job.quality, cancel, stop, timings);
  }

  // The final path that the output template gives for the test job: out_path("mp4") ends in "Test
  // clip [abc123XYZ_0] [best].mp4". The label is "audio" for mp3, and carries both heights when
  // the picture came out smaller than asked.
  std::string out_path(const std::string& ext, const std::string& label = "best") const {
    return (w.downloads() / ("Test clip [abc123XYZ_0] [" + label + "]." + ext)).string();
  }

  // Holds the status events of all runs in the test so far, in the order sent. A test with two
  // runs takes the size before the second one and reads from that index.
  std::vector<DownloadStatusPayload> statuses() {
    std::vector<DownloadStatusPayload> out;
    for (const auto& e : w.host().events_named(kEventDownloadStatus))
      out.push_back(json::from_text<DownloadStatusPayload>(e.payload).value());
    return out;
  }

  DownloadWorld w;
  // Initialised from w, so w must stay declared above it: members are built in the order of their
  // declaration.
  AppContext ctx = w.context();
  AttemptTimings timings{milliseconds(300), milliseconds(5000)};
  // Descriptor numbers, not a count, so a leak is not hidden by another descriptor that was closed
  // meanwhile.
  std::set<int> fds_before_;
};

// The path is spliced into JSON scenarios without escaping, so it must not contain a quote or a
// backslash.
std::string clip() {
  return testing::Clips::av().string();
}

// Compares the whole argument vector, since for several yt-dlp options the place matters as much
// as the presence. The debug log line must show the same arguments.
TEST_F(Attempt, ArgumentsInOrderWithTheDebugLine) {
  w.write_settings([](AppSettings& s) {
    s.debugMode = true;
    s.skipExisting = true;
  });
  // Without a file the job itself ends as Failed, but the Result is ok and the command line is
  // recorded, which is enough here.
  w.set_scenario_text(R"({"exit": 0})");
  ctx.log = std::make_shared<AppLog>();
  auto job = DownloadWorld::test_job("mp4", "best");
  job.playlistId = "PL1";
  auto r = run(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());

  auto settings = w.settings();
  ToolPaths tools{fs::path(w.env_map()["YT_DLP_PATH"]), testing::kRealFfmpeg};
  auto temp = w.temp_root() / job.id;
  auto common = common_download_args(tools, settings);
  auto format = build_format_selector("mp4", "best", std::nullopt, "mp3");
  ASSERT_TRUE(common.ok() && format.ok());
  // Parts made by other functions are taken from those functions, so this test pins their place in
  // the line and not their content. The fixed options are spelled out, and a change to one has to
  // be repeated here.
  std::vector<std::string> want = *common;
  for (auto& a : *format) want.push_back(a);
  for (auto& a : build_output_args(job)) want.push_back(a);
  auto archive_path = download_archive_path(w.context().env, "mp4", "best");
  ASSERT_TRUE(archive_path.ok());
  auto archive = *archive_path;
  // "--no-quiet" stands after all three "--print" options because each of them would turn quiet
  // mode on again. The temp folder is the job's own, named by its id.
  for (std::string a :
       {std::string("-P"), "temp:" + temp.string(), std::string("--print"),
        std::string("after_move:FILE::%(filepath)j"), std::string("--print"),
        std::string("after_video:FILE::%(filepath)j"), std::string("--print"),
        std::string("after_move:CODECS::%(vcodec)s,%(acodec)s"), std::string("--no-quiet"),
        std::string("--no-write-info-json"), std::string("--no-write-playlist-metafiles"),
        std::string("--no-keep-fragments"), std::string("--no-overwrites")})
    want.push_back(a);
  for (auto& a : build_postprocess_args(settings, job)) want.push_back(a);
  // "--" ends the options, so the link after it cannot be read as one, whatever it starts with.
  for (std::string a :
       {std::string("--download-archive"), archive.string(), std::string("--concurrent-fragments"),
        std::string("8"), std::string("--continue"), std::string("--no-playlist"),
        std::string("--"), job.url})
    want.push_back(a);
  auto runs = w.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, want);

  // Filtered by level, because the attempt may log at other levels as well; exactly one debug
  // entry is expected for one run.
  std::vector<LogEntry> debug;
  for (auto& e : ctx.log->entries())
    if (e.level == "debug") debug.push_back(e);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].message, "yt-dlp " + ytdlp_args_text(want));

  // Without a playlist and with skipExisting off, both options are absent.
  w.write_settings([](AppSettings& s) { s.skipExisting = false; });
  ASSERT_TRUE(run(DownloadWorld::test_job("mp4", "best")).ok());
  runs = w.runs();
  ASSERT_EQ(runs.size(), 2u);
  for (auto opt : {"--download-archive", "--no-overwrites"})
    EXPECT_EQ(std::count(runs[1].args.begin(), runs[1].args.end(), opt), 0) << opt;
}

// Python buffers its output in blocks when it writes to a pipe, so without the first variable
// progress lines would arrive late and in lumps. The other two keep the output UTF-8 whatever the
// locale says, so a title with other letters gives a path that can be found again.
TEST_F(Attempt, ChildGetsThePythonVariables) {
  w.set_scenario_text(R"({"exit": 0})");
  ASSERT_TRUE(run(DownloadWorld::test_job("mp4", "best")).ok());
  auto text = testing::read_text(w.runs_file());
  auto entry = json::parse(text::lines(text)[0]).value();
  const json::Value* env = entry.find("env");
  EXPECT_EQ(env->find("PYTHONUNBUFFERED")->as_string(), "1");
  EXPECT_EQ(env->find("PYTHONIOENCODING")->as_string(), "utf-8");
  EXPECT_EQ(env->find("PYTHONUTF8")->as_string(), "1");
}

// One scripted run of yt-dlp and the job it must lead to. The format also decides the label in the
// expected name: "audio" for mp3, "best" for the rest.
struct ScenarioCase {
  std::string name;
  std::string scenario;
  std::string format;
  DownloadStatus status;
  std::optional<std::string> output_ext;  // the {out:EXT} file, or no output
};

// The lines below were recorded from yt-dlp 2026.08.19 with the attempt's
// command line (loopback pages, the clip's names put back as the template
// makes them); the stand-in's "copy_file" plays its move into the folder.
TEST_F(Attempt, ScenarioOutcomes) {
  const std::string c = clip();
  const std::string mp3 = testing::mp3_clip().string();
  // One line of 5 MiB, far longer than a real one, for the case that checks that the FILE:: line
  // after it is still read.
  const std::string big(5 * 1024 * 1024, 'x');
  const std::string start = R"(
         {"stdout": "[youtube] Extracting URL: https://www.youtube.com/watch?v=abc123XYZ_0\n"},
         {"stdout": "[youtube] abc123XYZ_0: Downloading webpage\n"},)";
  ScenarioCase cases[] = {
      {"two streams merged", R"({"steps": [)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 137+251\n"},
         {"stdout": "[download] Destination: {temp}/Test clip [abc123XYZ_0] [best].f137.mp4\n"},
         {"stdout": "[download]  50.0% of   42.58KiB at    2.00MiB/s ETA 00:00\n"},
         {"stdout": "[download] 100% of   42.58KiB in 00:00:00 at 6.75MiB/s\n"},
         {"stdout": "[download] Destination: {temp}/Test clip [abc123XYZ_0] [best].f251.webm\n"},
         {"stdout": "[download] 100% of   26.98KiB in 00:00:00 at 5.14MiB/s\n"},
         {"stdout": "[Merger] Merging formats into \"{temp}/Test clip [abc123XYZ_0] [best].mp4\"\n"},
         {"stdout": "Deleting original file {temp}/Test clip [abc123XYZ_0] [best].f137.mp4 (pass -k to keep)\n"},
         {"stdout": "[MoveFiles] Moving file \"{temp}/Test clip [abc123XYZ_0] [best].mp4\" to \"{out:mp4}\"\n"},
         {"copy_file": ")" + c + R"(", "to": "{out:mp4}"},
         {"stdout": "FILE::{out:mp4}\n"},
         {"stdout": "FILE::NA\n"}], "exit": 0})",
       "mp4", DownloadStatus::Completed, "mp4"},
      {"mp3",
       R"({"steps": [)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 251\n"},
         {"stdout": "[download] Destination: {temp}/Test clip [abc123XYZ_0] [audio].webm\n"},
         {"stdout": "[download] 100% of   26.98KiB in 00:00:00 at 4.53MiB/s\n"},
         {"stdout": "[ExtractAudio] Destination: {temp}/Test clip [abc123XYZ_0] [audio].mp3\n"},
         {"stdout": "Deleting original file {temp}/Test clip [abc123XYZ_0] [audio].webm (pass -k to keep)\n"},
         {"stdout": "[MoveFiles] Moving file \"{temp}/Test clip [abc123XYZ_0] [audio].mp3\" to \"{out:mp3}\"\n"},
         {"copy_file": ")" +
           mp3 + R"(", "to": "{out:mp3}"},
         {"stdout": "FILE::{out:mp3}\n"},
         {"stdout": "FILE::NA\n"}], "exit": 0})",
       "mp3", DownloadStatus::Completed, "mp3"},
      {"subtitles first",
       R"({"steps": [)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading subtitles: en\n"},
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 18\n"},
         {"stdout": "[info] Writing video subtitles to: {temp}/Test clip [abc123XYZ_0] [best].en.vtt\n"},
         {"write_file": "{temp}/Test clip [abc123XYZ_0] [best].en.vtt", "text": "WEBVTT\n"},
         {"stdout": "[download] Destination: {temp}/Test clip [abc123XYZ_0] [best].en.vtt\n"},
         {"stdout": "[download] 100.0% of     38.00B at  Unknown B/s ETA Unknown\n"},
         {"stdout": "[download] 100% of     38.00B in 00:00:00 at 10.20KiB/s\n"},
         {"stdout": "[download] Destination: {temp}/Test clip [abc123XYZ_0] [best].mp4\n"},
         {"stdout": "[download]  44.0% of   70.38KiB at   16.43MiB/s ETA 00:00\n"},
         {"stdout": "[download] 100% of   70.38KiB in 00:00:00 at 12.07MiB/s\n"},
         {"stdout": "[EmbedSubtitle] Embedding subtitles in \"{temp}/Test clip [abc123XYZ_0] [best].mp4\"\n"},
         {"stdout": "[MoveFiles] Moving file \"{temp}/Test clip [abc123XYZ_0] [best].mp4\" to \"{out:mp4}\"\n"},
         {"copy_file": ")" +
           c + R"(", "to": "{out:mp4}"},
         {"stdout": "FILE::{out:mp4}\n"},
         {"stdout": "FILE::NA\n"}], "exit": 0})",
       "mp4", DownloadStatus::Completed, "mp4"},
      {"already downloaded",
       R"({"steps": [{"copy_file": ")" + c + R"(", "to": "{out:mp4}"},)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 18\n"},
         {"stdout": "[download] {out:mp4} has already been downloaded\n"},
         {"stdout": "FILE::{out:mp4}\n"},
         {"stdout": "FILE::NA\n"}], "exit": 0})",
       "mp4", DownloadStatus::Skipped, "mp4"},
      // yt-dlp names the file relative to its working folder and prints no
      // FILE:: line: the job still reports the file's absolute path.
      {"already downloaded, no file printed",
       R"({"steps": [{"copy_file": ")" + c + R"(", "to": "{out:mp4}"},)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 18\n"},
         {"stdout": "[download] ./Test clip [abc123XYZ_0] [best].mp4 has already been downloaded\n"}],
         "exit": 0})",
       "mp4", DownloadStatus::Skipped, "mp4"},
      // A cancel names no file that is not there.
      {"cancelled after naming a file", R"({"steps": [)" + start + R"(
         {"stdout": "[download] ./Test clip [abc123XYZ_0] [best].mp4 has already been downloaded\n"}],
         "exit": 130})",
       "mp4", DownloadStatus::Cancelled, std::nullopt},
      {"in the download archive", R"({"steps": [)" + start + R"(
         {"stdout": "[download] abc123XYZ_0: Test clip has already been recorded in the archive\n"}],
         "exit": 0})",
       "mp4", DownloadStatus::Skipped, std::nullopt},
      {"exit 0 without a file", R"({"steps": [)" + start + R"(
         {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 18\n"}], "exit": 0})",
       "mp4", DownloadStatus::Failed, std::nullopt},
      // A file under the final name that yt-dlp never reported: it failed
      // after it began writing there.
      {"non-zero with an unreported file",
       R"({"steps": [
         {"stdout": "[MoveFiles] Moving file \"{temp}/Test clip [abc123XYZ_0] [best].mp4\" to \"{out:mp4}\"\n"},
         {"copy_file": ")" +
           c + R"(", "to": "{out:mp4}"},
         {"stderr": "ERROR: Postprocessing:   Stream #0:1 -> #0:1 (copy)\n"}], "exit": 1})",
       "mp4", DownloadStatus::Failed, std::nullopt},
      {"exit 130", R"({"steps": [{"stdout": "[download]  10.0% of 1.00MiB\n"}], "exit": 130})",
       "mp4", DownloadStatus::Cancelled, std::nullopt},
      {"private",
       R"({"steps": [{"stdout": "[youtube] abc123XYZ_0: Downloading webpage\n"},
         {"stderr": "ERROR: [youtube] abc123XYZ_0: Private video. Sign in if you've been granted access to this video\n"}],
         "exit": 1})",
       "mp4", DownloadStatus::Failed, std::nullopt},
      {"invalid UTF-8",
       R"({"steps": [{"stdout_hex": "5b696e666f5d20ff fe 0a"},
         {"copy_file": ")" +
           c + R"(", "to": "{out:mp4}"},
         {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})",
       "mp4", DownloadStatus::Completed, "mp4"},
      {"5 MB line",
       R"({"steps": [{"stdout": ")" + big + R"(\n"},
         {"copy_file": ")" +
           c + R"(", "to": "{out:mp4}"},
         {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})",
       "mp4", DownloadStatus::Completed, "mp4"},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    // The cases share one world, so a clip left by one could pass for the result of the next, and
    // it would break the check for an empty folder after a failure.
    fs::remove_all(w.downloads());
    fs::create_directories(w.downloads());
    w.set_scenario_text(sc.scenario);
    auto job = DownloadWorld::test_job(sc.format, "best");
    // Events of earlier cases stay in the list; this index marks where the current case begins.
    auto before = w.host().events().size();
    auto r = run(job);
    ASSERT_TRUE(r.ok()) << app_error_message(r.error());
    EXPECT_EQ(r->status, sc.status) << r->error.value_or("");
    if (sc.output_ext) {
      EXPECT_EQ(r->outputPath, out_path(*sc.output_ext, sc.format == "mp3" ? "audio" : "best"));
    } else {
      EXPECT_EQ(r->outputPath, std::nullopt);
    }
    auto events = w.host().events();
    ASSERT_GT(events.size(), before);
    auto first = json::from_text<DownloadStatusPayload>(events[before].payload).value();
    EXPECT_EQ(first.status, DownloadStatus::Downloading);
    EXPECT_EQ(first.progress, 0);
    // Every end is announced by the queue once it has the job back: the
    // attempt sent only "downloading".
    auto sent = std::count_if(events.begin() + before, events.end(),
                              [](const auto& e) { return e.name == kEventDownloadStatus; });
    EXPECT_EQ(sent, 1);
    if (sc.status == DownloadStatus::Failed) {
      // Nothing is left under a final name.
      EXPECT_TRUE(fs::is_empty(w.downloads()));
    }
    // A skipped job counts as done, so it shows 100 as well, even when the archive entry left no
    // path to report.
    if (sc.status == DownloadStatus::Completed || sc.status == DownloadStatus::Skipped) {
      EXPECT_EQ(r->progress, 100);
    }
    if (sc.status == DownloadStatus::Cancelled) {
      EXPECT_EQ(r->error, "Download was cancelled");
    }
    if (sc.status == DownloadStatus::Completed) {
      EXPECT_EQ(r->error, std::nullopt);
    }
    // Cases without a "Destination" line, such as the 5 MB line, print no progress that could be
    // checked.
    if (sc.status == DownloadStatus::Completed &&
        sc.scenario.find("Destination") != std::string::npos) {
      // The progress reached the top of its range before the end.
      double top = 0;
      // Takes the highest value and not the last, because the two-stream case reports a percentage
      // for each stream, and 100% of the first is not the end of the job.
      for (auto i = before; i < events.size(); ++i)
        if (events[i].name == kEventDownloadProgress)
          top = std::max(
              top, json::from_text<DownloadProgressPayload>(events[i].payload).value().progress);
      EXPECT_GE(top, 92);
    }
    // Set for every outcome in the table, so also for failed and cancelled jobs.
    EXPECT_TRUE(r->completedAt.has_value());
  }
}

// The user gets a classified message in error, and technicalDetails keeps the raw text: all of
// stderr here, a heading, then the last lines of both pipes. An stderr line therefore appears
// twice. The text ends without a line break, as the tail lines are joined and not terminated.
TEST_F(Attempt, FailureCarriesTheClassifiedMessageAndDetails) {
  w.set_scenario_text(R"({"steps": [{"stdout": "[youtube] abc123XYZ_0: Downloading webpage\n"},
      {"stderr": "ERROR: [youtube] abc123XYZ_0: Private video\n"}], "exit": 1})");
  auto r = run(DownloadWorld::test_job("mp4", "best"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Failed);
  std::string err = "ERROR: [youtube] abc123XYZ_0: Private video\n";
  EXPECT_EQ(r->error, classify_ytdlp_error(err, false));
  // Both pipes' lines are in the tail, in arrival order.
  EXPECT_EQ(r->technicalDetails,
            err + "\n--- output ---\n[youtube] abc123XYZ_0: Downloading webpage\n" +
                "ERROR: [youtube] abc123XYZ_0: Private video");

  // A child that fails without a word leaves the details empty: the heading is not written when
  // there is nothing to put under it.
  w.set_scenario_text(R"({"exit": 2})");
  r = run(DownloadWorld::test_job("mp4", "best"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Failed);
  EXPECT_EQ(r->technicalDetails, "");
}

TEST_F(Attempt, ShortPictureIsRenamedAndTempLeftoversGo) {
  const std::string c = testing::sized_clip("1280x720").string();
  w.set_scenario_text(R"({"steps": [
      {"write_file": "{temp}/Test clip [abc123XYZ_0] [1080p].en.vtt", "text": "WEBVTT\n"},
      {"write_file": "{temp}/Test clip [abc123XYZ_0] [1080p].f137.mp4.part", "size": 10},
      {"copy_file": ")" +
                      c + R"(", "to": "{out:mp4}"},
      {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})");
  auto job = DownloadWorld::test_job("mp4", "1080");
  auto r = run(job);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Completed);
  EXPECT_EQ(r->outputPath, out_path("mp4", "1080p\u2192720p"));
  EXPECT_EQ(r->error, quality_notice("en", "1080", 1280, 720));
  auto temp = w.temp_root() / job.id;
  EXPECT_FALSE(fs::exists(temp / "Test clip [abc123XYZ_0] [1080p].en.vtt"));
  EXPECT_FALSE(fs::exists(temp / "Test clip [abc123XYZ_0] [1080p].f137.mp4.part"));
}

// The finished file is read once: the check that finds it whole also gives
// the picture size that decides the rename. An mp4's own index tells both,
// without any ffprobe run; another file is read by one. (The real ffprobe,
// behind a script that counts its runs.)
TEST_F(Attempt, AFinishedFileIsReadAtMostOnce) {
  // The script appends one "run" line for a call and then replaces itself with the real ffprobe,
  // passing its arguments on, so the attempt gets true answers while the calls are counted.
  const auto probes = w.dir() / "ffprobe-runs";
  const auto counting = w.dir() / "counting-ffprobe";
  std::ofstream(counting) << "#!/bin/sh\necho run >> '" << probes.string() << "'\nexec '"
                          << testing::kRealFfprobe.string() << "' \"$@\"\n";
  fs::permissions(counting, fs::perms::owner_all);
  ctx = w.context({{"FFPROBE_PATH", counting.string()}});
  // Copies the streams into a Matroska file without encoding them again, so the picture is the
  // same as in the mp4 and only the container differs.
  auto matroska = [](const std::string& size) {
    return testing::made_clip("clip-" + size + ".mkv",
                              {"-i", testing::sized_clip(size).string(), "-c", "copy"});
  };
  struct Case {
    fs::path clip;
    std::string ext;
    std::string quality;
    std::string label;  // in the finished name
    std::optional<std::string> notice;
    // The expected content of the count file: empty for no call, "run\n" for one. A second call
    // would give "run\nrun\n" and fail the comparison.
    std::string runs;
  } cases[] = {
      {testing::sized_clip("1280x720"), "mp4", "1080", "1080p\u2192720p",
       quality_notice("en", "1080", 1280, 720), ""},
      {testing::sized_clip("1920x1080"), "mp4", "1080", "1080p", std::nullopt, ""},
      {testing::sized_clip("1280x720"), "mp4", "best", "best", std::nullopt, ""},
      {matroska("1280x720"), "mkv", "1080", "1080p\u2192720p",
       quality_notice("en", "1080", 1280, 720), "run\n"},
      {matroska("1920x1080"), "mkv", "1080", "1080p", std::nullopt, "run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip.filename().string() + " " + c.quality);
    fs::remove(probes);
    // The cases reuse the same job and title, so an old file would stand under the name of the
    // next one.
    if (fs::exists(w.downloads()))
      for (const auto& old : fs::directory_iterator(w.downloads())) fs::remove(old.path());
    w.set_scenario_text(R"({"steps": [{"copy_file": ")" + c.clip.string() + R"(", "to": "{out:)" +
                        c.ext + R"(}"}, {"stdout": "FILE::{out:)" + c.ext +
                        R"(}\n"}], "exit": 0})");
    // The job asks for mp4 even where the scenario delivers mkv: the reported path decides the
    // extension of the result, not the format asked for.
    auto r = run(DownloadWorld::test_job("mp4", c.quality));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, DownloadStatus::Completed);
    EXPECT_EQ(r->outputPath, out_path(c.ext, c.label));
    EXPECT_EQ(r->error, c.notice);
    EXPECT_EQ(fs::exists(probes) ? testing::read_text(probes) : "", c.runs);
  }
}

// The child fails without printing anything, so the first status can show only what the attempt
// took from the job. Whether it keeps the 40% depends on the part file in the job's temp folder,
// not on the job's fields alone.
TEST_F(Attempt, AResumedJobShowsWhereItStoodUntilYtdlpReports) {
  w.set_scenario_text(R"({"exit": 1})");
  auto job = DownloadWorld::test_job("mp4", "best");
  job.progress = 40;
  job.downloadedBytes = 4 * 1024 * 1024;
  job.totalBytes = 10 * 1024 * 1024;
  job.speed = 1024;
  // A part left by the paused attempt, which yt-dlp continues.
  fs::create_directories(w.temp_root() / job.id);
  std::ofstream(w.temp_root() / job.id / "Test clip [abc123XYZ_0] [best].f137.mp4.part") << "x";
  ASSERT_TRUE(run(job).ok());
  auto first = statuses().at(0);
  EXPECT_EQ(first.status, DownloadStatus::Downloading);
  EXPECT_EQ(first.progress, 40);

  // With nothing to continue, it starts from nothing: no bytes of before.
  fs::remove_all(w.temp_root() / job.id);
  // The first run's events are still in the list, so the second run's first status sits at the old
  // size.
  auto before = statuses().size();
  auto r = run(job);
  ASSERT_TRUE(r.ok());
  auto again = statuses().at(before);
  EXPECT_EQ(again.progress, 0);
  EXPECT_EQ(r->downloadedBytes, 0u);
  EXPECT_EQ(r->totalBytes, std::nullopt);
}

// Cleaning is bound to the job's own folder under the temp root. A sibling folder belongs to
// another job, whose part file is what lets it resume, and a loose file in the root may be shared.
TEST_F(Attempt, OtherJobsTempFilesAreNeverTouched) {
  auto other = w.temp_root() / "11111111-2222-4333-8444-555555555555";
  fs::create_directories(other);
  std::ofstream(other / "x.f137.mp4.part") << "partial";
  std::ofstream(w.temp_root() / "shared.json") << "{}";
  w.set_scenario_text(R"({"steps": [{"copy_file": ")" + clip() + R"(", "to": "{out:mp4}"},
      {"stdout": "FILE::{out:mp4}\n"}]})");
  ASSERT_EQ(run(DownloadWorld::test_job("mp4", "best"))->status, DownloadStatus::Completed);
  EXPECT_TRUE(fs::exists(other / "x.f137.mp4.part"));
  EXPECT_TRUE(fs::exists(w.temp_root() / "shared.json"));
}

// A pipe reports its end only when the last writer has closed it, so reading to the end would last
// as long as the grandchild lives. The attempt must take the lines already written, kill the group
// and still report the finished file.
TEST_F(Attempt, LinesAfterTheExitAreAllHandledAndTheGroupGoes) {
  // yt-dlp exits while a tool it started (same group) holds the pipes.
  auto pid_file = w.dir() / "grandchild.pid";
  w.set_scenario_text(R"({"steps": [{"grandchild": ")" + pid_file.string() + R"("},
      {"copy_file": ")" +
                      clip() + R"(", "to": "{out:mp4}"},
      {"stdout": "[download]  50.0% of 1.00MiB\n"},
      {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})");
  // Far beyond what a busy machine takes for the attempt itself, so that
  // reaching it can only mean the group was waited for, not killed.
  timings.drain_limit = milliseconds(60'000);
  auto start = Clock::now();
  auto r = run(DownloadWorld::test_job("mp4", "best"));
  auto took = Clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Completed);
  EXPECT_EQ(r->outputPath, out_path("mp4"));
  EXPECT_LT(took, milliseconds(30'000));  // not the drain limit: the group was killed
  auto pid = testing::wait_for_text(pid_file);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(testing::wait_gone(std::stoi(*pid), milliseconds(2000)));
}

// A process that starts a new session also leaves the process group, so a signal to the group does
// not reach it. Its end has to be brought about in another way, and again well before the drain
// limit.
TEST_F(Attempt, AGrandchildThatLeftTheSessionGoesWithTheAttempt) {
  auto pid_file = w.dir() / "escaped.pid";
  w.set_scenario_text(R"({"steps": [
      {"grandchild": ")" +
                      pid_file.string() + R"(", "new_session": true},
      {"copy_file": ")" +
                      clip() + R"(", "to": "{out:mp4}"},
      {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})");
  timings.drain_limit = milliseconds(60000);
  auto start = Clock::now();
  auto r = run(DownloadWorld::test_job("mp4", "best"));
  auto took = Clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Completed);
  EXPECT_LT(took, milliseconds(10000));  // not the drain limit
  auto pid = testing::wait_for_text(pid_file);
  ASSERT_TRUE(pid);
  // No waiting time, unlike the two seconds in the test above: the process must be gone by the
  // time the attempt has returned.
  EXPECT_TRUE(testing::wait_reaped(std::stoi(*pid), milliseconds(0)));
}

// What yt-dlp writes while the cancel comes.
enum class Output { Silent, Printing, FloodWithoutBreaks, FloodOnStderr };

// Takes over the whole fixture, so the checks in TearDown for left processes, zombies and
// descriptors also hold after a cancel.
class AttemptCancel : public Attempt, public ::testing::WithParamInterface<Output> {};

TEST_P(AttemptCancel, EndsWithinTheBoundUnderAnyOutput) {
  // As much as a Linux pipe holds by default, so a flood keeps the pipe full and the reader busy
  // while the cancel arrives.
  const std::string burst(64 * 1024, 'x');
  switch (GetParam()) {
    case Output::Silent:
      w.set_scenario_text(R"({"steps": [{"stdout": "[download]  10.0% of 1.00MiB\n"},
          {"hang": true}], "exit": 0})");
      break;
    case Output::Printing:
      w.set_scenario_text(
          R"({"steps": [{"stdout": "[download]  10.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n",
          "sleep": 0.01, "forever": true}]})");
      break;
    case Output::FloodWithoutBreaks:
      // No line ever ends here, so a cancel that is looked at only between complete lines would
      // never be seen.
      w.set_scenario_text(R"({"steps": [{"stdout": ")" + burst + R"(", "forever": true}]})");
      break;
    case Output::FloodOnStderr:
      w.set_scenario_text(R"({"steps": [{"stderr": ")" + burst + R"(\n", "forever": true}]})");
      break;
  }
  CancelFlag cancel;
  // Written by the canceller thread and read here only after join(), which orders the two accesses
  // without a lock.
  Clock::time_point set_at;
  std::thread canceller([&] {
    // Gives the attempt time to start the child, so that the cancel meets it running.
    std::this_thread::sleep_for(milliseconds(400));
    set_at = Clock::now();
    cancel.set();
  });
  // The flag goes in by value while the thread sets the original, so copies of a CancelFlag have
  // to share one state.
  auto r = run(DownloadWorld::test_job("mp4", "best"), cancel);
  // Taken before the join, so the end of the canceller thread is not counted into the time the
  // attempt took.
  auto ended = Clock::now();
  canceller.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Cancelled);
  EXPECT_EQ(r->error, "Download was cancelled");
  // The cancel wakes the wait itself: yt-dlp here would run forever, so
  // only the cancel ends it. The bound is what a machine busy with other
  // work takes to kill and reap the child (a loaded one took 290 ms), not
  // the few milliseconds it takes on a quiet one.
  EXPECT_LT(ended - set_at, milliseconds(2000));
  // The cancel is the queue's to announce.
  auto s = statuses();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().status, DownloadStatus::Downloading);
}

// The last argument gives the readable ending of a test's name. A new Output value needs an entry
// in Values, a name here and a scenario in the test's switch; gtest wants these names unique and
// not empty.
INSTANTIATE_TEST_SUITE_P(Output, AttemptCancel,
                         ::testing::Values(Output::Silent, Output::Printing,
                                           Output::FloodWithoutBreaks, Output::FloodOnStderr),
                         [](const auto& info) {
                           switch (info.param) {
                             case Output::Silent:
                               return "Silent";
                             case Output::Printing:
                               return "Printing";
                             case Output::FloodWithoutBreaks:
                               return "FloodWithoutBreaks";
                             case Output::FloodOnStderr:
                               return "FloodOnStderr";
                           }
                           return "";
                         });

TEST_F(Attempt, ABurstWithoutBreaksIsCutAndTheLinesAfterItStillCount) {
  // 200 MB on one line, then the lines of a finished download.
  const std::string burst(1024 * 1024, 'x');
  // The scenario holds 1 MiB and has it repeated 200 times, so the text stays small while the line
  // grows to 200 MiB. The line break is a step of its own, and only it ends the long line; what
  // follows must be read as new lines and not be dropped with the cut part.
  w.set_scenario_text(R"({"steps": [{"stdout": ")" + burst + R"(", "repeat": 200},
      {"stdout": "\n"}, {"copy_file": ")" +
                      clip() + R"(", "to": "{out:mp4}"},
      {"stdout": "FILE::{out:mp4}\n"}], "exit": 0})");
  auto r = run(DownloadWorld::test_job("mp4", "best"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Completed);
  EXPECT_EQ(r->outputPath, out_path("mp4"));
}

// The stop token is a second way to end an attempt, besides the cancel flag, which is never set
// here. Both give the same status, so the caller cannot tell them apart by it.
TEST_F(Attempt, StopRequestEndsItAsACancel) {
  w.set_scenario_text(R"({"steps": [{"hang": true}]})");
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  auto r = run(DownloadWorld::test_job("mp4", "best"), {}, stop.get_token());
  // Joined before the first ASSERT, which returns from the test when it fails: destroying a thread
  // that is still joinable would end the whole test program.
  stopper.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, DownloadStatus::Cancelled);
}

// The link is checked before anything is announced, so a refusal leaves no "downloading" event
// behind that nobody would follow up.
TEST_F(Attempt, RefusedOrUnsupportedLinkStartsNothing) {
  for (std::string url : {"https://example.com/v/1", "https://www.udemy.com/course/x"}) {
    auto job = DownloadWorld::test_job("mp4", "best");
    job.url = url;
    auto r = run(job);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::UnsupportedSite);
  }
  EXPECT_TRUE(w.host().events().empty());
  EXPECT_TRUE(w.runs().empty());
}

// Unlike a refused link, these failures are found after the attempt has announced itself: the one
// status sent is "downloading", and the caller has to announce the failure from the error it gets
// back.
TEST_F(Attempt, MissingToolOrFormatFailsBeforeTheChild) {
  ctx = w.context({{"YT_DLP_PATH", (w.dir() / "none").string()}});
  auto r = run(DownloadWorld::test_job("mp4", "best"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_message(r.error()), "yt-dlp is missing or unavailable");
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0].status, DownloadStatus::Downloading);

  // A fresh context drops the path to the missing tool, so that the run gets past that check and
  // fails on the format.
  ctx = w.context();
  r = run(DownloadWorld::test_job("webm", "best"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_message(r.error()), "Unsupported format");
  // Covers both runs above, as the list of recorded runs is never cleared in between.
  EXPECT_TRUE(w.runs().empty());
}

}  // namespace
}  // namespace halvexa
