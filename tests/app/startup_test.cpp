/*
 * Tests the start-up sequence and its counterpart, the closing of the application context. Some
 * tests pass in steps that only record their order, which shows the sequence and the effect of a
 * failing step; others run the default steps and check real files, background tasks and the queue.
 * Each test works on a temporary home, and contexts taken from the same test app share its files.
 * A context that was set up is also closed, even if the set-up failed.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/fs.hpp"
#include "downloader/queue/queue.hpp"
#include "media/tools/tool_jobs.hpp"
#include "schedule/schedule_store.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// Steps that record their order and what they were given.
struct Recorder {
  std::vector<std::string> order;
  std::vector<uint32_t> limits;
  // A default Status is a success, so the tray step fails only in a test that sets an error here.
  Status tray_result;

  // The steps capture this, so the recorder must outlive the start-up that runs them.
  StartupSteps steps() {
    StartupSteps s;
    s.create_download_queue = [this](AppContext& c, uint32_t limit) {
      order.push_back("queue");
      limits.push_back(limit);
      // Together with the check in the watch step, this pins down when the media-tool jobs are
      // made: after the queue and before the watch loop.
      EXPECT_FALSE(c.media_jobs) << "the queue comes before the media-tool jobs";
    };
    s.start_watch_loop = [this](AppContext& c) {
      order.push_back("watch");
      EXPECT_TRUE(c.media_jobs);
    };
    s.start_schedule_tick = [this](AppContext&) { order.push_back("schedule"); };
    s.start_clipboard_watcher = [this](AppContext&) { order.push_back("clipboard"); };
    s.build_tray = [this](AppContext&) {
      order.push_back("tray");
      return tray_result;
    };
    s.setup_deep_links = [this](AppContext&) { order.push_back("deep links"); };
    return s;
  }
};

class Startup : public ::testing::Test {
 protected:
  std::shared_ptr<AppContext> context() {
    auto c = app_.context();
    // Shortcuts are applied through the context and not through a step, so they are recorded here
    // to appear in the same order list.
    c->seams.apply_global_shortcuts = [this](const AppSettings&) -> std::optional<std::string> {
      rec_.order.push_back("shortcuts");
      return shortcut_error_;
    };
    return c;
  }
  // Saves through a context of its own; the test's next context reads the value back from the
  // file.
  void write_settings_limit(uint32_t n) {
    auto c = app_.context();
    AppSettings s = load_settings(c->env);
    s.parallelDownloads = n;
    ASSERT_TRUE(save_settings_file(c->env, s).ok());
  }

  testing::TestApp app_;
  Recorder rec_;
  std::optional<std::string> shortcut_error_;
};

TEST_F(Startup, RunsItsStepsInOrder) {
  auto c = context();
  ASSERT_TRUE(app_setup(*c, rec_.steps()).ok());
  EXPECT_EQ(rec_.order, (std::vector<std::string>{"queue", "watch", "schedule", "clipboard", "tray",
                                                  "shortcuts", "deep links"}));
  EXPECT_TRUE(c->log);
  EXPECT_TRUE(c->tasks);
  ASSERT_TRUE(c->media_jobs);
  EXPECT_TRUE(c->media_jobs->list_jobs().empty());
  EXPECT_TRUE(stdfs::is_directory(app_.data_dir() / "temp")) << "the temp folder is made";
  // Start-up works with default settings when there is no file, and must not create one as a side
  // effect.
  EXPECT_FALSE(stdfs::exists(app_.config_dir() / "settings.json")) << "reading never writes";
  EXPECT_TRUE(c->log->entries().empty());
  close_app_context(*c);
}

TEST_F(Startup, TheQueueGetsTheClampedLimit) {
  // The limit is kept between 1 and 2: a stored 0 is raised to 1, and a stored 5 is cut to 2.
  for (auto [stored, live] : {std::pair{0u, 1u}, std::pair{1u, 1u}, std::pair{5u, 2u}}) {
    write_settings_limit(stored);
    // A new recorder for each round, as the shared one would pile up the limits of earlier rounds.
    Recorder rec;
    auto c = app_.context();
    ASSERT_TRUE(app_setup(*c, rec.steps()).ok());
    EXPECT_EQ(rec.limits, std::vector<uint32_t>{live}) << stored;
    close_app_context(*c);
  }
}

TEST_F(Startup, ATrayFailureEndsStartUp) {
  rec_.tray_result = AppError::message("no default window icon");
  auto c = context();
  Status s = app_setup(*c, rec_.steps());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(app_error_message(s.error()), "no default window icon");
  // The steps before the tray have already run and are not undone; shortcuts and deep links are
  // never reached.
  EXPECT_EQ(rec_.order,
            (std::vector<std::string>{"queue", "watch", "schedule", "clipboard", "tray"}));
  close_app_context(*c);
}

TEST(SetupFailure, TheLineNamesTheCause) {
  struct Case {
    AppError error;
    const char* line;
  };
  // A plain message or an application error's text follows the prefix as it is, while an I/O error
  // puts its kind in front. With an empty detail, the general text for the kind stands in, so the
  // line never ends at the colon.
  const Case cases[] = {
      {AppError::application("missing window icon"),
       "error while running Halvexa: missing window icon"},
      {AppError::message("no default window icon"),
       "error while running Halvexa: no default window icon"},
      {AppError::io("disk full"), "error while running Halvexa: File system error: disk full"},
      {AppError::application(""), "error while running Halvexa: Application error."},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_failure_text(c.error), c.line);
}

TEST_F(Startup, AShortcutErrorIsLoggedAndStartUpGoesOn) {
  shortcut_error_ = "The two shortcuts must be different.";
  auto c = context();
  ASSERT_TRUE(app_setup(*c, rec_.steps()).ok());
  // The last step still runs after the shortcut error, unlike after a tray failure.
  EXPECT_EQ(rec_.order.back(), "deep links");
  auto entries = c->log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_EQ(entries[0].message, "The two shortcuts must be different.");
  auto sent = app_.host().events_named("log://message");
  // The warning goes to the host as an event as well as into the log's own entries.
  EXPECT_EQ(sent.size(), 1u);
  close_app_context(*c);
}

TEST_F(Startup, RemovesWhatInterruptedSavesLeft) {
  stdfs::create_directories(app_.config_dir());
  // Imitates a save that was cut off between writing its temporary file and renaming it over
  // settings.json.
  ASSERT_TRUE(fs::atomic_write_file(app_.config_dir() / "settings.json.tmp-1234", "{").ok());
  auto c = app_.context();
  ASSERT_TRUE(app_setup(*c).ok());
  EXPECT_FALSE(stdfs::exists(app_.config_dir() / "settings.json.tmp-1234"));
  close_app_context(*c);
}

TEST_F(Startup, WithoutStepsAndWithAnUnusableHome) {
  // The data home is a file: the temp folder cannot be made, and start-up
  // goes on.
  ASSERT_TRUE(fs::atomic_write_file(app_.home() / "data", "x").ok());
  auto c = app_.context();
  // Empty steps are skipped, not called. The media-tool jobs exist all the same, because start-up
  // itself makes them.
  EXPECT_TRUE(app_setup(*c, {}).ok());
  EXPECT_TRUE(c->media_jobs);
  close_app_context(*c);
}

TEST_F(Startup, StartsTheWatchLoopAndTheScheduleTickAndStopsThem) {
  // Due at once; its video is unavailable, so no download starts.
  VideoItem gone;
  gone.id = "gone";
  gone.url = "https://www.youtube.com/watch?v=gone";
  // The start time lies in the past, so the schedule's first pass has to pick it up.
  ScheduledDownload due{"s1",
                        "2020-01-01T00:00:00+00:00",
                        "mp4",
                        "best",
                        {gone},
                        ScheduleStatus::Pending,
                        "2019-12-31T00:00:00+00:00"};
  ASSERT_TRUE(
      fs::atomic_write_file(app_.data_dir() / "schedules.json", serialize_schedules_pretty({due}))
          .ok());
  auto c = app_.context();
  ASSERT_TRUE(app_setup(*c).ok());
  ASSERT_TRUE(c->queue);
  // The queue worker, the watch loop and the schedule tick.
  EXPECT_EQ(c->tasks->running(), 3u);
  // The pass runs on another thread, so the test polls for its event every 5 ms and gives up after
  // 10 seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app_.host().events_named("schedule://updated").empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(app_.host().events_named("schedule://updated").size(), 1u) << "a pass at once";
  // The schedule counts as completed although its only video could not be downloaded, so it does
  // not come up again.
  EXPECT_EQ(load_schedules(*c)[0].status, ScheduleStatus::Completed);
  EXPECT_TRUE(app_.host().events_named("watch://new").empty()) << "the first check waits";

  // The queue reads the watched playlists' folders.
  ASSERT_TRUE(fs::atomic_write_file(app_.data_dir() / "watched.json",
                                    R"({"items":[{"id":"PLw","title":"W","url":"u",)"
                                    R"("autoDownload":false,"format":"mp4","quality":"best",)"
                                    R"("outputDir":"/watched/here"}]})")
                  .ok());
  // The copy is marked available so that the queue accepts it, and its playlist id matches the
  // watched entry, whose folder the job must then get.
  VideoItem member = gone;
  member.available = true;
  member.playlistId = "PLw";
  auto jobs = c->queue->enqueue_videos({{member}, "mp4", "best"});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].outputDir, "/watched/here");
  auto report = close_app_context(*c);
  // Closing has to end all three background tasks, with no thread left behind.
  EXPECT_EQ(report.threads_left, 0u);
  EXPECT_EQ(c->tasks->running(), 0u);
}

// The download queue's step gives closing its way to the queue: what still
// waits at the close is found in the history.
TEST_F(Startup, ClosingRecordsTheDownloadsThatHaveNotEnded) {
  auto c = context();
  // Runs this one default step alone, with a limit of one download, so no other background task is
  // involved.
  default_startup_steps().create_download_queue(*c, 1);
  ASSERT_TRUE(c->queue);
  ASSERT_TRUE(c->seams.close_download_queue);
  // The worker ends first, so that the job below waits for good.
  c->tasks->request_stop();
  // Waits up to 500 × 10 ms = 5 seconds. A worker still running could take the job and give it
  // another final state.
  for (int i = 0; i < 500 && c->tasks->running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(c->tasks->running(), 0u);
  VideoItem v;
  v.id = "abc123XYZ_0";
  v.url = "https://www.youtube.com/watch?v=abc123XYZ_0";
  v.title = "Waiting clip";
  v.available = true;
  c->queue->enqueue_videos({{v}, "mp4", "best"});
  // Closing must come before the history is read, since it is what writes the waiting job there,
  // as cancelled.
  close_app_context(*c);
  auto history = load_history(c->env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].title, "Waiting clip");
  EXPECT_EQ(history[0].status, DownloadStatus::Cancelled);
}

}  // namespace
}  // namespace halvexa
