/*
 * Runs whole download jobs against a scripted yt-dlp process and checks when they are retried, how
 * they end and what they leave behind. The first test asks the retry rule alone; the others use a
 * fixture that queues a video, takes its job and runs it to the end in a thread of the test.
 * Results are read back from the queue's snapshot, the events recorded by the host, the history
 * and the list of process runs. Where a test expects the process to run, the scenario is set
 * first, because it decides the printed lines and the exit code.
 */
#include "downloader/download/job.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "downloader/download/download_world.hpp"
#include "downloader/download/output_lines.hpp"
#include "downloader/download/ytdlp_args.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "shared/context.hpp"
#include "stores/history.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The retry follows the kind the failure's producer gave it: yt-dlp's
// standard error read by the classifier (as an attempt reads it), or an
// error value that kept yt-dlp from running.
TEST(IsRetryableFailure, FollowsTheKindOfTheCause) {
  struct Case {
    std::string stderr_text;
    bool retry;
  } from_ytdlp[] = {
      {"ERROR: unable to download video data: HTTP Error 503: Service Unavailable", true},
      {"", true},
      {"ERROR: PRIVATE VIDEO. Sign in", false},
      {"ERROR: [youtube] abc: Video unavailable", false},
      // A drive that refuses the file refuses it again on every retry.
      {"ERROR: unable to write data: [Errno 28] No space left on device", false},
      {"ERROR: [Errno 30] Read-only file system: '/media/usb/x.mp4'", false},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied", false},
      {"ERROR: [youtube] abc: Sign in to confirm you're not a bot", false},
      {"ERROR: [youtube] abc: This video is age-restricted", false},
      {"ERROR: [youtube] abc: This live event is members-only", false},
      {"ERROR: [youtube] abc: Video unavailable. This video is no longer available because the "
       "YouTube account associated with this video has been terminated.",
       false},
      {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path "
       "using --ffmpeg-location",
       false},
      {"ERROR: could not find firefox cookies database in '/home/u/.mozilla/firefox'", false},
      {"ERROR: [youtube] abc: Requested format is not available. Use --list-formats", true},
      // Only the cause decides: never a warning.
      {"WARNING: [Errno 28] No space left on device: cache\nERROR: Unable to download webpage",
       true},
      {"WARNING: [youtube] abc: Sign in to confirm you're not a bot\n"
       "ERROR: unable to download video data: HTTP Error 404",
       true},
  };
  // Empty standard error counts as retryable, so a failure that gives no reason gets another try.
  // A permanent cause has to be recognised to stop the retries.
  for (const auto& c : from_ytdlp) {
    const Failure f = classify_ytdlp_failure(ytdlp_error_lines(c.stderr_text), false);
    // The kind goes into the job as its text name, the form the status events carry too, so the
    // names in failure_info and those the retry rule knows have to agree.
    DownloadJob job;
    job.error = f.message;
    job.errorKind = std::string(failure_info(f.kind).name);
    EXPECT_EQ(is_retryable_failure(job), c.retry) << c.stderr_text;
  }

  // Here the kind comes from failure_kind_of rather than from lines of output. Several rows are
  // built from a message text alone and still expect different answers, so rewording one of those
  // messages can change whether a job is retried. A full disk ends the job in this form just as it
  // does when yt-dlp reports it.
  struct ErrorCase {
    AppError error;
    bool retry;
  } from_errors[] = {
      {AppError::unsupported_site("https://example.com/x"), true},
      {AppError::io_code(ENOSPC), false},
      {AppError::message("The download folder is on a read-only drive: /media/usb"), false},
      {AppError::missing_tool("yt-dlp"), false},
      {AppError::message("Unsupported format"), false},
      {AppError::message(std::string(kUnknownCookieBrowserMessage)), false},
      {AppError::message("Requested quality is unavailable"), true},
  };
  for (const auto& c : from_errors) {
    DownloadJob job;
    job.error = app_error_message(c.error);
    job.errorKind = std::string(failure_info(failure_kind_of(c.error)).name);
    EXPECT_EQ(is_retryable_failure(job), c.retry) << *job.error;
  }

  // The attempt's own ends, and the kind alone decides, not the words.
  struct KindCase {
    std::optional<std::string> error;
    std::optional<std::string> kind;
    bool retry;
  } kinds[] = {
      {"yt-dlp ended without saving a file.", "no_file", false},
      {"The downloaded file is incomplete or damaged.", "incomplete_file", true},
      {"Download was cancelled", "cancelled", false},
      {std::nullopt, std::nullopt, true},
      {"Private video", "network", true},
      {"Network connection failed", "private_video", false},
      {"x", "no such kind", true},
  };
  // Two rows cross a message with the opposite kind: "Private video" with "network" is retried,
  // and "Network connection failed" with "private_video" is not. A missing kind and an unknown
  // name both lead to a retry.
  for (const auto& c : kinds) {
    DownloadJob job;
    job.error = c.error;
    job.errorKind = c.kind;
    EXPECT_EQ(is_retryable_failure(job), c.retry)
        << c.error.value_or("") << " | " << c.kind.value_or("");
  }
}

class JobTask : public ::testing::Test {
 protected:
  void SetUp() override {
    QueueOptions options;
    // The waits before the retries are 4, 8 and 16 of these steps, so at 5 ms a job that uses up
    // its retries waits 140 ms in all.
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
    // A job must be ready to hand out, since the optional is dereferenced directly. The returned
    // value holds both the job and the cancel flag that run_download_job needs.
    return *queue->next_queued_job();
  }

  // Holds the status events of every job the fixture has run so far, not just the latest, so a
  // test that runs several jobs has to check taskId.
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
    // An id that is not in the snapshot gives a default job instead of an error, so a job missing
    // from the list shows up through the fields a test compares.
    return {};
  }

  DownloadWorld w;
  AppContext ctx = w.context();
  // The queue gets a pointer to this batch, so the batch is declared before it: members are
  // destroyed in reverse order, and the fixture lets go of the queue first.
  NotifyBatch batch;
  std::shared_ptr<DownloadQueue> queue;
};

// A job cancelled before its first attempt still goes through the full ending. It is stored in the
// history and its place among the active jobs is given back, but the user gets no notice.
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
  // The capitals in "PRIVATE VIDEO" make this case depend on the cause being recognised whatever
  // its letter case.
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

// The same 503 on every run uses up the retries: one first attempt and three more, with waits of
// 20, 40 and 80 ms between them. Just a lower bound is checked for the time, because starting the
// processes adds to it.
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
  // The details keep the raw text from yt-dlp, so the status code can still be found there
  // whatever the user's message says.
  EXPECT_NE(job.technicalDetails->find("503"), std::string::npos);
  // Each retry's event still carries the failure before it.
  auto all = statuses();
  EXPECT_EQ(all[all.size() - 1].status, DownloadStatus::Failed);
}

TEST_F(JobTask, TransientThenSuccessCompletes) {
  // Each attempt starts a new process, so the position in the sequence is kept in a file. The
  // first run fails with a 503; the second copies a real clip to the output path and names it in a
  // FILE:: line.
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
  // The step length is handed over when the queue is built, so a new queue is needed. The job is
  // taken again as well, because the first one belongs to the queue being replaced.
  queue = std::make_shared<DownloadQueue>(ctx, 2, options);
  t = take("def456XYZ_1");
  // The thread refers to t itself, so it starts after t holds the job of the new queue. Its 600 ms
  // delay leaves time for the first attempt to fail and the wait to begin.
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(600));
    t.cancel.set();
  });
  auto start = std::chrono::steady_clock::now();
  run_download_job(t.job, t.cancel, queue);
  canceller.join();
  // The first wait would last four steps, 4000 ms, so ending within 3000 ms shows that the cancel
  // cut it short.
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
  // The queue from the first SetUp was built with the earlier context. Running it again builds one
  // that sees the changed YT_DLP_PATH.
  SetUp();
  auto t = take();
  run_download_job(t.job, t.cancel, queue);
  auto job = listed(t.job.id);
  EXPECT_EQ(job.status, DownloadStatus::Failed);
  EXPECT_EQ(job.error, "yt-dlp is missing or unavailable");
  // No process starts that could be counted, so the single Downloading event stands for the single
  // attempt.
  EXPECT_EQ(count(DownloadStatus::Downloading), 1u);
}

// The end's status event names the failure's kind, and the kind decides
// whether the job runs again.
TEST_F(JobTask, TheFailuresKindTravelsWithItsStatusAndDecidesTheRetry) {
  const std::string home = w.home().string();
  // What the current yt-dlp prints when the browser chosen for cookies has
  // no profile in the user's home.
  const std::string no_firefox = "ERROR: could not find firefox cookies database in '" + home +
                                 "/.config/mozilla/firefox', '" + home + "/.mozilla/firefox', '" +
                                 home + "/.var/app/org.mozilla.firefox/config/mozilla/firefox', '" +
                                 home + "/.var/app/org.mozilla.firefox/.mozilla/firefox', '" +
                                 home + "/snap/firefox/common/.mozilla/firefox'\n";
  // These lines come ahead of the error in the first case. The kind must still come from the ERROR
  // line, although the text before it is longer.
  const std::string outdated =
      "WARNING: Your yt-dlp version (2026.08.19) is older than 90 days!\n"
      "         It is strongly recommended to always use the latest version.\n"
      "         Run \"yt-dlp --update\" or \"yt-dlp -U\" to update.\n"
      "         To suppress this warning, add --no-update to your command/config.\n";
  // The first two causes need the user to act, so they end after 1 attempt. The 403 can pass by
  // itself and is tried 4 times before the job fails.
  const struct {
    std::string out, err;
    size_t attempts;
    std::string kind, message;
  } cases[] = {
      {"Extracting cookies from firefox\n", outdated + no_firefox, 1, "cookie_browser_missing",
       failure_message(FailureKind::CookieBrowserMissing, "firefox")},
      {"", "ERROR: [vimeo] 123456: You need to log in to access this video\n", 1, "login_required",
       std::string(failure_message(FailureKind::LoginRequired))},
      {"", "ERROR: unable to download video data: HTTP Error 403: Forbidden\n", 4, "rejected",
       "YouTube temporarily rejected the request"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The scenario is built from JSON values because the texts hold quotes and line feeds, which
    // would need escaping in a literal. An empty text adds no step.
    json::Value scenario = json::Value::object();
    json::Value steps = json::Value::array();
    for (auto [stream, text] : {std::pair{"stdout", c.out}, std::pair{"stderr", c.err}}) {
      if (text.empty()) continue;
      json::Value step = json::Value::object();
      step.set(stream, text);
      steps.push_back(std::move(step));
    }
    scenario.set("steps", std::move(steps));
    scenario.set("exit", 1);
    w.set_scenario(std::move(scenario));
    // The runs of earlier cases stay in the list, so the attempts of this case are the difference
    // between the two sizes.
    const size_t runs_before = w.runs().size();
    // The running number gives each case its own video id, such as "kind0XYZ_00" and
    // "kind1XYZ_00", so jobs left from earlier cases stay distinct.
    auto t = take("kind" + std::to_string(n++) + "XYZ_00");
    run_download_job(t.job, t.cancel, queue);
    EXPECT_EQ(w.runs().size() - runs_before, c.attempts);
    auto job = listed(t.job.id);
    EXPECT_EQ(job.status, DownloadStatus::Failed);
    EXPECT_EQ(job.error, c.message);
    EXPECT_EQ(job.errorKind, c.kind);
    auto all = statuses();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().taskId, t.job.id);
    EXPECT_EQ(all.back().status, DownloadStatus::Failed);
    EXPECT_EQ(all.back().errorKind, c.kind);
    EXPECT_EQ(all.back().error, c.message);
  }
}

// Both jobs are taken first and then end in separate threads. If storing one entry overwrote the
// other's change, the history would hold a single entry. The titles are compared as a set because
// either job may finish first.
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
