#include "downloader/download/job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "downloader/download/download_world.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "shared/context.hpp"
#include "stores/history.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(IsRetryableFailure, Table) {
  struct Case {
    std::optional<std::string> error;
    std::optional<std::string> details;
    bool retry;
  } cases[] = {
      {"Could not download", "HTTP Error 503: Service Unavailable", true},
      {std::nullopt, std::nullopt, true},
      {"x", "ERROR: PRIVATE VIDEO. Sign in", false},
      {"Video unavailable", std::nullopt, false},
      {"This link is not from a supported site.", std::nullopt, true},
      // A drive that refuses the file refuses it again on every retry.
      {"File system error: No space left on device (os error 28)", std::nullopt, false},
      {"x", "ERROR: unable to write data: [Errno 28] No space left on device", false},
      {"x", "ERROR: [Errno 30] Read-only file system: '/media/usb/x.mp4'", false},
      {"x", "ERROR: unable to open for writing: [Errno 13] Permission denied", false},
      {"The download folder is on a read-only drive: /media/usb", std::nullopt, false},
      {"yt-dlp ended without saving a file.", std::nullopt, false},
      {"The downloaded file is incomplete or damaged.", std::nullopt, true},
      {"yt-dlp is missing or unavailable", std::nullopt, false},
      {"Download was cancelled", std::nullopt, false},
      {"Unsupported format", std::nullopt, false},
      {"x", "ERROR: [youtube] abc: Sign in to confirm you're not a bot", false},
      {"x", "ERROR: [youtube] abc: This video is age-restricted", false},
      {"private", "video", true},  // the phrase must not span the two texts
      // Only the cause decides: never a warning, a title or another line.
      {"Network connection failed",
       "WARNING: [Errno 28] No space left on device: cache\nERROR: Unable to download webpage",
       true},
      {"The download could not be completed.",
       "ERROR: unable to download video data: HTTP Error 404\n--- output ---\n"
       "[download] Destination: /v/Permission Denied [abc] [720p].mp4\n"
       "[info] Private video of the cat",
       true},
      {"x", "Sign in to confirm you're not a bot", true},
  };
  for (const auto& c : cases) {
    DownloadJob job;
    job.error = c.error;
    job.technicalDetails = c.details;
    EXPECT_EQ(is_retryable_failure(job), c.retry)
        << c.error.value_or("") << " | " << c.details.value_or("");
  }
}

class JobTask : public ::testing::Test {
 protected:
  void SetUp() override {
    QueueOptions options;
    options.job.backoff_step = milliseconds(5);
    options.job.attempt = {milliseconds(300), milliseconds(5000)};
    options.notices = &batch;
    queue = std::make_shared<DownloadQueue>(ctx, 2, options);
  }

  // A job taken from the queue as the worker would take it.
  DownloadQueue::Taken take(const std::string& video_id = "abc123XYZ_0") {
    VideoItem v;
    v.id = video_id;
    v.url = "https://www.youtube.com/watch?v=" + video_id;
    v.title = "Clip " + video_id;
    v.available = true;
    queue->enqueue_videos({{v}, "mp4", "best"});
    return *queue->next_queued_job();
  }

  std::vector<DownloadStatusPayload> statuses() {
    std::vector<DownloadStatusPayload> out;
    for (const auto& e : w.host().events_named(kEventDownloadStatus))
      out.push_back(json::from_text<DownloadStatusPayload>(e.payload).value());
    return out;
  }
  std::vector<AppNotice> notices() {
    std::vector<AppNotice> out;
    for (const auto& e : w.host().events_named(kEventAppNotice))
      out.push_back(json::from_text<AppNotice>(e.payload).value());
    return out;
  }
  size_t count(DownloadStatus s) {
    auto all = statuses();
    return std::count_if(all.begin(), all.end(), [&](const auto& p) { return p.status == s; });
  }
  DownloadJob listed(const std::string& id) {
    for (auto& j : queue->queue_snapshot())
      if (j.id == id) return j;
    return {};
  }

  DownloadWorld w;
  AppContext ctx = w.context();
  NotifyBatch batch;
  std::shared_ptr<DownloadQueue> queue;
};

TEST_F(JobTask, FlagSetAtTheStartEndsCancelledWithoutAnAttempt) {
  auto t = take();
  t.cancel.set();
  run_download_job(t.job, t.cancel, queue);
  EXPECT_TRUE(w.runs().empty());
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Cancelled);
  EXPECT_EQ(job.error, "Download was cancelled");
  auto history = load_history(ctx.env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, DownloadStatus::Cancelled);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(queue->active_jobs(), 0u);
}

TEST_F(JobTask, PermanentFailureEndsAfterOneAttempt) {
  w.set_scenario_text(R"({"steps": [{"stderr": "ERROR: [youtube] abc123XYZ_0: PRIVATE VIDEO\n"}],
                          "exit": 1})");
  auto t = take();
  run_download_job(t.job, t.cancel, queue);
  EXPECT_EQ(w.runs().size(), 1u);
  EXPECT_EQ(count(DownloadStatus::Preparing), 1u);  // the take only: no retry
  // One failed event, from the queue storing the job.
  EXPECT_EQ(count(DownloadStatus::Failed), 1u);
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Failed);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Download failed");
  EXPECT_EQ(n[0].body, *job.error);
  EXPECT_EQ(load_history(ctx.env).at(0).status, DownloadStatus::Failed);
}

TEST_F(JobTask, TransientFailureRunsFourAttemptsWithGrowingWaits) {
  w.set_scenario_text(
      R"({"steps": [{"stderr": "ERROR: HTTP Error 503: Service Unavailable (try 1)\n"}],
                          "exit": 1})");
  auto t = take();
  auto start = std::chrono::steady_clock::now();
  run_download_job(t.job, t.cancel, queue);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(w.runs().size(), 4u);
  EXPECT_EQ(count(DownloadStatus::Preparing), 1u + 3u);  // the take, then one per retry
  EXPECT_GE(took, milliseconds(5 * (4 + 8 + 16)));
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Failed);
  EXPECT_NE(job.technicalDetails->find("503"), std::string::npos);
  // Each retry's event still carries the failure before it.
  auto all = statuses();
  EXPECT_EQ(all[all.size() - 1].status, DownloadStatus::Failed);
}

TEST_F(JobTask, TransientThenSuccessCompletes) {
  auto counter = w.dir() / "count";
  w.set_scenario_text(R"({"counter": ")" + counter.string() + R"(", "sequence": [
      {"steps": [{"stderr": "ERROR: HTTP Error 503: Service Unavailable\n"}], "exit": 1},
      {"steps": [{"copy_file": ")" +
                      testing::Clips::av().string() + R"(", "to": "{out:mp4}"},
                 {"stdout": "FILE::{out:mp4}\n"}],
       "exit": 0}]})");
  auto t = take();
  run_download_job(t.job, t.cancel, queue);
  EXPECT_EQ(w.runs().size(), 2u);
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Completed);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Download completed");
  EXPECT_EQ(n[0].body, "Clip abc123XYZ_0");
  // A finished job keeps no temporary folder.
  EXPECT_FALSE(fs::exists(w.temp_root() / t.job.id));
}

TEST_F(JobTask, CancelDuringTheBackOffEndsCancelled) {
  w.set_scenario_text(R"({"steps": [{"stderr": "ERROR: HTTP Error 503\n"}], "exit": 1})");
  auto t = take();
  // Long steps, so only a cancel ends the wait early.
  auto options = queue->options();
  options.job.backoff_step = milliseconds(1000);
  queue = std::make_shared<DownloadQueue>(ctx, 2, options);
  t = take("def456XYZ_1");
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(600));
    t.cancel.set();
  });
  auto start = std::chrono::steady_clock::now();
  run_download_job(t.job, t.cancel, queue);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  EXPECT_EQ(w.runs().size(), 1u);
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Cancelled);
  EXPECT_EQ(job.error, "Download was cancelled");
  EXPECT_TRUE(notices().empty());
  // Kept for a resume: yt-dlp continues from its partial files.
  EXPECT_TRUE(fs::exists(w.temp_root() / t.job.id));
}

TEST_F(JobTask, MissingToolIsNotRetried) {
  ctx = w.context({{"YT_DLP_PATH", (w.dir() / "none").string()}});
  SetUp();
  auto t = take();
  run_download_job(t.job, t.cancel, queue);
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Failed);
  EXPECT_EQ(job.error, "yt-dlp is missing or unavailable");
  EXPECT_EQ(count(DownloadStatus::Downloading), 1u);
}

TEST_F(JobTask, TwoJobsEndingTogetherKeepBothHistoryEntries) {
  w.set_scenario_text(R"({"steps": [{"stderr": "ERROR: Private video\n"}], "exit": 1})");
  auto a = take("aaaaaaaaaa1");
  auto b = take("bbbbbbbbbb2");
  std::thread ta([&] { run_download_job(a.job, a.cancel, queue); });
  std::thread tb([&] { run_download_job(b.job, b.cancel, queue); });
  ta.join();
  tb.join();
  auto history = load_history(ctx.env);
  ASSERT_EQ(history.size(), 2u);
  std::set<std::string> titles = {history[0].title, history[1].title};
  EXPECT_EQ(titles, (std::set<std::string>{"Clip aaaaaaaaaa1", "Clip bbbbbbbbbb2"}));
  EXPECT_EQ(queue->active_jobs(), 0u);
}

}  // namespace
}  // namespace halvexa
