/*
 * Checks how download notices are grouped and shown: first the wording of a batch summary, then
 * batching through notify() with a clock the test controls, then a real clock and a shutdown. In
 * the fixture, notify() puts download notices into a NotifyBatch whose sleeper blocks on the Gate.
 * Opening the gate ends the window, and the summary reaches the RecordingHost as an event and the
 * fixture as a tray tooltip. Tests must end one window with flush_now before starting the next.
 */
#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "shared/tasks.hpp"
#include "support/recording_host.hpp"

namespace halvexa {
namespace {

using std::chrono::milliseconds;

TEST(BatchSummary, Table) {
  struct Case {
    // Completed and failed counts. The texts in lc and lf matter only for a batch of one: the row
    // with 3 completed ignores "x".
    uint32_t c, f;
    std::optional<std::string> lc, lf;
    std::optional<AppNotice> notice;
  } cases[] = {
      {0, 0, std::nullopt, std::nullopt, std::nullopt},
      {1, 0, "Song", std::nullopt, AppNotice{"Download completed", "Song"}},
      {1, 0, std::nullopt, std::nullopt, AppNotice{"Download completed", "Video downloaded"}},
      {0, 1, std::nullopt, "Private video", AppNotice{"Download failed", "Private video"}},
      {0, 1, std::nullopt, std::nullopt, AppNotice{"Download failed", "A download failed"}},
      {3, 0, "x", std::nullopt, AppNotice{"Downloads completed", "3 videos downloaded"}},
      {0, 12000, std::nullopt, "y", AppNotice{"Downloads failed", "12000 downloads failed"}},
      {2, 1, "x", "y", AppNotice{"Downloads finished", "2 completed, 1 failed"}},
      {4294967295u, 1, "x", "y", AppNotice{"Downloads finished", "4294967295 completed, 1 failed"}},
  };
  // In the last row a 32-bit sum of the counts would wrap to 0, the total of an empty batch, which
  // has no notice.
  for (const auto& c : cases)
    EXPECT_EQ(batch_summary(c.c, c.f, c.lc, c.lf), c.notice) << c.c << "/" << c.f;
}

// The notice timer's clock: the window ends when the test says so.
class Gate {
 public:
  // The sleeper ignores the length it is asked to wait. It keeps a pointer to the gate, so the
  // gate must outlive the batch that uses it.
  NotifyBatch::Sleeper sleeper() {
    return [this](milliseconds, std::stop_token stop) {
      std::unique_lock lock(mu_);
      // Counted before blocking, so wait_for_timer succeeds whichever thread gets there first.
      ++waiting_;
      cv_.notify_all();
      // Returns on an opened gate or on a stop request; the stop token overload is why cv_ is a
      // condition_variable_any.
      cv_.wait(lock, stop, [this] { return open_; });
      // Each opening serves one window. Left open, the gate would let the next window end at once.
      open_ = false;
    };
  }
  void wait_for_timer() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
    // Uses up one arrival, so the next call waits for a new timer.
    --waiting_;
  }
  void end_window() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int waiting_ = 0;
  bool open_ = false;
};

class Notices : public ::testing::Test {
 protected:
  Notices() {
    // The timer sets the tooltip from its own thread while the test may be reading, hence the
    // mutex.
    host.set_tray_tooltip = [this](std::string_view text) {
      std::lock_guard lock(mu);
      tooltips.emplace_back(text);
    };
  }

  std::vector<AppNotice> shown() {
    std::vector<AppNotice> out;
    for (const auto& e : recorder.events_named(kEventAppNotice))
      out.push_back(json::from_text<AppNotice>(e.payload).value());
    return out;
  }
  std::string tooltip() {
    std::lock_guard lock(mu);
    return tooltips.empty() ? "" : tooltips.back();
  }
  // Ends the running window and waits until its notice is out.
  void flush_now(size_t expected_total) {
    gate.wait_for_timer();
    gate.end_window();
    // expected_total counts all notices of the test so far, not just this window's. After 2000
    // tries the loop gives up, so a lost notice fails in the caller's checks.
    for (int i = 0; i < 2000 && shown().size() < expected_total; ++i)
      std::this_thread::sleep_for(milliseconds(1));
    while (batch.pending()) std::this_thread::sleep_for(milliseconds(1));
  }

  // Order matters: gate is built before the batch that takes its sleeper, and tasks comes last so
  // that it is destroyed first, while everything a timer uses still exists.
  testing::RecordingHost recorder;
  Host host = recorder.host();
  std::mutex mu;
  std::vector<std::string> tooltips;
  Gate gate;
  NotifyBatch batch{kNoticeBatchWindow, gate.sleeper()};
  TaskGroup tasks;
};

TEST_F(Notices, OneCompletedDownloadIsShownAfterTheWindow) {
  notify(host, &tasks, "Download completed", "My video", batch);
  // No race here: the window cannot end before the gate opens.
  EXPECT_TRUE(shown().empty());
  flush_now(1);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (AppNotice{"Download completed", "My video"}));
  EXPECT_EQ(tooltip(), "Halvexa \u2014 Download completed");
}

TEST_F(Notices, ABurstBecomesOneSummary) {
  notify(host, &tasks, "Download completed", "a", batch);
  notify(host, &tasks, "Download completed", "b", batch);
  notify(host, &tasks, "Download completed", "c", batch);
  flush_now(1);
  notify(host, &tasks, "Download completed", "d", batch);
  notify(host, &tasks, "Download failed", "e", batch);
  notify(host, &tasks, "Download completed", "f", batch);
  flush_now(2);
  auto n = shown();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], (AppNotice{"Downloads completed", "3 videos downloaded"}));
  EXPECT_EQ(n[1], (AppNotice{"Downloads finished", "2 completed, 1 failed"}));
}

TEST_F(Notices, NoticesInSeparateWindowsStaySeparate) {
  notify(host, &tasks, "Download completed", "first", batch);
  flush_now(1);
  notify(host, &tasks, "Download failed", "second", batch);
  flush_now(2);
  auto n = shown();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], (AppNotice{"Download completed", "first"}));
  EXPECT_EQ(n[1], (AppNotice{"Download failed", "second"}));
}

TEST_F(Notices, OtherTitlesAreShownAtOnce) {
  notify(host, &tasks, "Download completed", "queued one", batch);
  // Titles are matched with case, so this one skips the batch and leaves the queued notice
  // waiting.
  notify(host, &tasks, "download completed", "lower case", batch);
  notify(host, &tasks, "Halvexa", "Still running in the system tray.", batch);
  auto n = shown();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].title, "download completed");
  EXPECT_EQ(n[1].title, "Halvexa");
  EXPECT_EQ(tooltip(), "Halvexa \u2014 Halvexa");
  // Two notices shown at once plus the batched one make three.
  flush_now(3);
  EXPECT_EQ(shown().back(), (AppNotice{"Download completed", "queued one"}));
  EXPECT_EQ(tooltip(), "Halvexa \u2014 Download completed");
}

TEST_F(Notices, WithoutATrayOnlyTheEventIsSent) {
  Host no_tray = recorder.host();
  show_notice(no_tray, "New videos", "3 new");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(tooltip(), "");
}

TEST(NoticeTimer, RealWindowAndShutdown) {
  testing::RecordingHost recorder;
  NotifyBatch batch(milliseconds(50));
  {
    TaskGroup tasks;
    auto start = std::chrono::steady_clock::now();
    notify(recorder.host(), &tasks, "Download failed", "x", batch);
    while (recorder.events_named(kEventAppNotice).empty() &&
           std::chrono::steady_clock::now() - start < milliseconds(3000))
      std::this_thread::sleep_for(milliseconds(2));
    // start was taken before notify(), so a full window must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
    ASSERT_EQ(recorder.events_named(kEventAppNotice).size(), 1u);

    // A batch still collecting at shutdown is shown, not lost.
    NotifyBatch long_batch(std::chrono::hours(1));
    notify(recorder.host(), &tasks, "Download completed", "y", long_batch);
    // Only the stop request can end a one-hour window here; a timer that ignored it would outlast
    // join_for.
    tasks.request_stop();
    EXPECT_EQ(tasks.join_for(milliseconds(3000)), 0u);
  }
  EXPECT_EQ(recorder.events_named(kEventAppNotice).size(), 2u);
  // Without a task group for the timer, the batch is shown at once.
  notify(recorder.host(), nullptr, "Download completed", "z", batch);
  EXPECT_EQ(recorder.events_named(kEventAppNotice).size(), 3u);
}

}  // namespace
}  // namespace halvexa
