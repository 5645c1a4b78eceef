#include "downloader/queue/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/uuid.hpp"
#include "downloader/download/download_world.hpp"
#include "downloader/download/job.hpp"
#include "notify/notify.hpp"
#include "shared/context.hpp"
#include "sites/url_rules.hpp"
#include "stores/history.hpp"
#include "support/eventually.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Builds an item that enqueue_videos accepts. The title comes from the id, "a1" giving "Clip a1",
// so tests can match history entries to jobs by title.
VideoItem video(const std::string& id, std::optional<std::string> playlist = std::nullopt) {
  VideoItem v;
  v.id = id;
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.title = "Clip " + id;
  v.available = true;
  v.playlistId = std::move(playlist);
  return v;
}

StartDownloadsRequest order(std::vector<VideoItem> videos, std::string format = "mp4") {
  return {std::move(videos), std::move(format), "best"};
}

// Stands in for the job task: each job waits until the test ends it (or
// its flag is set) and is then handed back.
class FakeRunner {
 public:
  // The returned function captures this, so the FakeRunner must outlive the job threads that call
  // it. Those threads and the test thread share its state under mu_.
  JobRunner runner() {
    return [this](DownloadJob job, CancelFlag cancel, std::shared_ptr<DownloadQueue> queue,
                  std::stop_token stop) {
      std::unique_lock lock(mu_);
      // Recorded before the throw below, so wait_started also counts a run that throws.
      started_.push_back({job.id, Clock::now()});
      cv_.notify_all();
      if (throws_) throw std::runtime_error("boom");
      // Only end() and a new start notify cv_. A set cancel flag or a stop request wakes nobody,
      // so the loop looks again every 2 ms.
      while (!endings_.contains(job.id) && !cancel.is_set() && !stop.stop_requested())
        cv_.wait_for(lock, milliseconds(2));
      DownloadJob final_job = job;
      // An ending given by the test wins over the cancel flag. Without one, the loop can only have
      // ended through the flag or the stop token, so the job reports Cancelled, even when a pause
      // was the reason.
      final_job.status = endings_.contains(job.id) ? endings_[job.id] : DownloadStatus::Cancelled;
      // The hand-back frees a slot and may let another job start. Its thread needs mu_ to record
      // itself, so the lock is not held across the call into the queue.
      lock.unlock();
      queue->store_job_update(job.id, final_job);
      // A task that is slow to end after its hand-back, while its job
      // already runs again.
      lock.lock();
      cv_.wait_for(lock, testing::kWaitLimit, [&] { return started_.size() >= linger_until_; });
    };
  }
  // With the default of 0 the last wait in the runner passes at once. With 2, the first run's
  // thread stays alive after its hand-back until a second run has started or the wait limit is
  // reached. Nothing is notified here, so set it before the jobs start.
  void linger_until_started(size_t n) {
    std::lock_guard lock(mu_);
    linger_until_ = n;
  }
  // The ending is kept under the job's id and not used up, so it may be given before the job
  // starts, and a later run of the same id would end at once with it.
  void end(const std::string& id, DownloadStatus status) {
    std::lock_guard lock(mu_);
    endings_[id] = status;
    cv_.notify_all();
  }
  // Set this before the queue can start a job: the flag is written without taking mu_.
  void throw_on_start() { throws_ = true; }
  // Counts runs and not distinct jobs, so a job that is paused and resumed counts twice. False
  // means the limit passed first.
  bool wait_started(size_t n, milliseconds limit = testing::kWaitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return started_.size() >= n; });
  }
  // Hands out a copy, so the test can read it while job threads go on adding entries.
  std::vector<std::pair<std::string, Clock::time_point>> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, DownloadStatus> endings_;
  // In order of start; the times serve to measure the stagger.
  std::vector<std::pair<std::string, Clock::time_point>> started_;
  bool throws_ = false;
  size_t linger_until_ = 0;
};

using testing::eventually;

// Gives each test its own world, contexts, runner and notice batch. Tests choose between
// running_queue, where threads do the work and results must be waited for, and still_queue, where
// each step happens in the test's own calls and can be checked at once.
class Queue : public ::testing::Test {
 protected:
  // A queue whose worker runs, with the stand-in runner.
  std::shared_ptr<DownloadQueue> running_queue(uint32_t limit) {
    // Has to come before the queue is created: the queue gets its worker from the completed
    // context, as the contrast with still_queue shows.
    complete_app_context(ctx);
    QueueOptions options;
    // Long enough to measure, yet shorter than the 150 ms the tests sleep to show that no further
    // job starts.
    options.stagger = milliseconds(100);
    options.run_job = fake.runner();
    options.notices = &batch;
    return create_download_queue(ctx, limit, options);
  }
  // A queue without a worker: only its operations run.
  std::shared_ptr<DownloadQueue> still_queue(QueueOptions options = {}) {
    options.notices = &batch;
    return create_download_queue(bare, 2, options);
  }

  // Takes a fresh snapshot on each call and returns a copy, so call it again to see a change. A
  // missing id fails the test but lets it go on with an empty job, so this can't be used to ask
  // whether a job is gone, not even inside eventually.
  DownloadJob listed(DownloadQueue& q, const std::string& id) {
    for (auto& j : q.queue_snapshot())
      if (j.id == id) return j;
    ADD_FAILURE() << "not listed: " << id;
    return {};
  }
  // The ids in list order, for tests of order and removal.
  std::vector<std::string> ids(DownloadQueue& q) {
    std::vector<std::string> out;
    for (auto& j : q.queue_snapshot()) out.push_back(j.id);
    return out;
  }
  // Matches both job and status, so a test can require exactly one announcement or none.
  size_t status_events(const std::string& id, DownloadStatus s) {
    size_t n = 0;
    for (const auto& e : w.host().events_named(kEventDownloadStatus)) {
      auto p = json::from_text<DownloadStatusPayload>(e.payload).value();
      if (p.taskId == id && p.status == s) ++n;
    }
    return n;
  }

  // Job threads use fake, batch and w, so they are stopped here, before the members are destroyed.
  // Tests that only use still_queue never complete ctx and have no task group to close.
  void TearDown() override {
    if (ctx.tasks) close_app_context(ctx);
  }

  // Declared first because both contexts are made from it; it is also destroyed last.
  DownloadWorld w;
  AppContext ctx = w.context();
  // Never completed, so a queue made from it gets no worker. It comes from the same world as ctx.
  AppContext bare = w.context();
  FakeRunner fake;
  NotifyBatch batch;
};

TEST_F(Queue, LimitTwoStartsInOrderStaggersAndWaitsForAFreeSlot) {
  auto q = running_queue(2);
  // Taken before the enqueue, so it is no later than the first start. The check below is a lower
  // bound, and a slow machine can only make the measured gap longer.
  auto queued_at = Clock::now();
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2"), video("c3")}));
  ASSERT_EQ(jobs.size(), 3u);
  ASSERT_TRUE(fake.wait_started(2));
  // With the stagger at 100 ms, a third job let past the limit would have had time to start by
  // now.
  std::this_thread::sleep_for(milliseconds(150));
  auto started = fake.started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, jobs[0].id);
  EXPECT_EQ(started[1].first, jobs[1].id);
  // The second is taken at once and started one stagger later.
  EXPECT_GE(started[1].second - queued_at, milliseconds(100));
  EXPECT_EQ(listed(*q, jobs[2].id).status, DownloadStatus::Queued);
  EXPECT_EQ(listed(*q, jobs[0].id).status, DownloadStatus::Preparing);

  // Ends the second job while the first still runs: any freed slot will do, not just the oldest
  // one.
  fake.end(jobs[1].id, DownloadStatus::Completed);
  ASSERT_TRUE(fake.wait_started(3));
  EXPECT_EQ(fake.started()[2].first, jobs[2].id);
  // Needs no wait. The third job could only start after the second one's hand-back, which also
  // stored this status.
  EXPECT_EQ(listed(*q, jobs[1].id).status, DownloadStatus::Completed);
  fake.end(jobs[0].id, DownloadStatus::Completed);
  fake.end(jobs[2].id, DownloadStatus::Failed);
  // end() only wakes the job threads; the slots come free a little later, when those threads hand
  // back.
  EXPECT_TRUE(eventually([&] { return q->active_jobs() == 0; }));
}

TEST_F(Queue, RaisedLimitStartsAWaitingJobAtOnce) {
  auto q = running_queue(1);
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2")}));
  ASSERT_TRUE(fake.wait_started(1));
  // Longer than the stagger, so it is the limit and not the stagger that holds the second job
  // back.
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(fake.started().size(), 1u);
  q->set_parallel_limit(2);
  // No job has ended, so this start can only come from the raised limit.
  ASSERT_TRUE(fake.wait_started(2, milliseconds(1000)));
  EXPECT_EQ(fake.started()[1].first, jobs[1].id);
  fake.end(jobs[0].id, DownloadStatus::Completed);
  fake.end(jobs[1].id, DownloadStatus::Completed);
}

TEST_F(Queue, LimitIsClamped) {
  auto q = still_queue();
  // The limit is kept within 1 and 2: 0 becomes 1 and 5 becomes 2.
  for (auto [given, used] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {5u, 2u}}) {
    q->set_parallel_limit(given);
    EXPECT_EQ(q->parallel_limit(), used) << given;
  }
  // A limit given at creation is clamped in the same way.
  EXPECT_EQ(create_download_queue(bare, 0)->parallel_limit(), 1u);
}

// A job blocks another with the same video, format and playlist for as long as it is queued or
// running. So v1 as mp4 is taken once, even when named twice in one request, while v1 as mp3, in
// PL1 and in PL2 are three further jobs.
TEST_F(Queue, DuplicateRule) {
  auto q = still_queue();
  EXPECT_EQ(q->enqueue_videos(order({video("v1"), video("v1")})).size(), 1u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1")})).size(), 0u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1")}, "mp3")).size(), 1u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1", "PL1")})).size(), 1u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1", "PL1")})).size(), 0u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1", "PL2")})).size(), 1u);
  auto unavailable = video("u1");
  unavailable.available = false;
  // Being selected does not make up for being unavailable: the item is still dropped.
  unavailable.selected = true;
  EXPECT_TRUE(q->enqueue_videos(order({unavailable})).empty());
  EXPECT_TRUE(q->enqueue_videos(order({})).empty());

  // Ended, paused and cancelled jobs do not block.
  struct Case {
    std::string id;
    std::function<void(DownloadQueue&, const std::string&)> end;
  } cases[] = {
      {"c1", [](DownloadQueue& q, const std::string& id) { q.cancel_job(id); }},
      {"p1", [](DownloadQueue& q, const std::string& id) { q.pause_job(id); }},
      {"f1",
       [](DownloadQueue& q, const std::string& id) {
         // Takes the job as a worker would, so that it ends through a hand-back and not while
         // queued.
         auto t = *q.next_queued_job();
         ASSERT_EQ(t.job.id, id);
         t.job.status = DownloadStatus::Failed;
         q.store_job_update(id, t.job);
       }},
      {"d1",
       [](DownloadQueue& q, const std::string& id) {
         auto t = *q.next_queued_job();
         ASSERT_EQ(t.job.id, id);
         t.job.status = DownloadStatus::Completed;
         q.store_job_update(id, t.job);
       }},
  };
  for (auto& c : cases) {
    // A new queue for each case, so that only the job just ended could block the second order.
    auto fresh = still_queue();
    auto first = fresh->enqueue_videos(order({video(c.id)}));
    ASSERT_EQ(first.size(), 1u);
    c.end(*fresh, first[0].id);
    EXPECT_EQ(fresh->enqueue_videos(order({video(c.id)})).size(), 1u) << c.id;
  }
}

TEST_F(Queue, RemovedRunningJobStillBlocksItsDuplicateUntilItEnds) {
  auto q = still_queue();
  auto job = q->enqueue_videos(order({video("v1")}))[0];
  auto t = *q->next_queued_job();
  // Removal takes the job off the list at once, but its run still holds the slot and the duplicate
  // key until it is handed back.
  q->remove_job(job.id);
  EXPECT_TRUE(q->queue_snapshot().empty());
  // The flag taken with the job shares its state with the queue's, which is how a removal reaches
  // a running task.
  EXPECT_TRUE(t.cancel.is_set());
  EXPECT_TRUE(q->enqueue_videos(order({video("v1")})).empty());
  t.job.status = DownloadStatus::Cancelled;
  // False because the job is no longer listed. The call still matters: it frees the slot and lets
  // the same video be ordered again, as the next checks show.
  EXPECT_FALSE(q->store_job_update(job.id, t.job));
  EXPECT_TRUE(q->queue_snapshot().empty());
  EXPECT_EQ(q->active_jobs(), 0u);
  EXPECT_EQ(q->enqueue_videos(order({video("v1")})).size(), 1u);
}

TEST_F(Queue, JobFieldsAndFolders) {
  QueueOptions options;
  // PL2 is watched without a folder of its own.
  options.playlist_folders = [] {
    return std::unordered_map<std::string, std::string>{{"PL1", "/watched/one"}};
  };
  auto q = still_queue(options);
  auto v = video("v1", "PL1");
  // A short link, so that the address has something to normalize. The expected value comes from
  // the same function, so this checks that the queue applies the rule and not what the rule
  // yields.
  v.url = "https://youtu.be/v1xxxxxxxxx";
  v.selectedAudio = "pt";
  v.playlistIndex = 3;
  auto jobs = q->enqueue_videos(order({v, video("v2", "PL2"), video("v3")}));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].outputDir, "/watched/one");
  EXPECT_EQ(jobs[0].url, normalize_youtube_url(v.url));
  EXPECT_EQ(jobs[0].audioLanguage, "pt");
  EXPECT_EQ(jobs[0].playlistIndex, 3);
  EXPECT_TRUE(is_uuid_text(jobs[0].id));
  // PL2 is not in the folder map and v3 has no playlist; both fall back to the downloads folder.
  EXPECT_EQ(jobs[1].outputDir, w.downloads().string());
  EXPECT_EQ(jobs[2].outputDir, w.downloads().string());
  EXPECT_EQ(jobs[0].status, DownloadStatus::Queued);
  // Queuing a job sends no status event; the caller learns of the new jobs from the return value.
  EXPECT_TRUE(w.host().events_named(kEventDownloadStatus).empty());

  // An unreadable store gives no folders.
  options.playlist_folders = [] { return std::unordered_map<std::string, std::string>{}; };
  auto q2 = still_queue(options);
  EXPECT_EQ(q2->enqueue_videos(order({video("v1", "PL1")}))[0].outputDir, w.downloads().string());
}

TEST_F(Queue, PauseResumeCancelOfQueuedJobs) {
  auto q = still_queue();
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2")}));
  auto a = jobs[0].id;
  auto b = jobs[1].id;
  // A queued job has no run to wait for, so the cancel takes effect, and is announced, within the
  // call.
  q->cancel_job(a);
  EXPECT_EQ(listed(*q, a).status, DownloadStatus::Cancelled);
  EXPECT_EQ(listed(*q, a).error, "Download was cancelled");
  EXPECT_EQ(status_events(a, DownloadStatus::Cancelled), 1u);
  q->pause_job(b);
  EXPECT_EQ(listed(*q, b).status, DownloadStatus::Paused);
  EXPECT_FALSE(q->next_queued_job().has_value());  // neither starts

  // A cancelled job can be queued again. Its error text is cleared, or the waiting job would still
  // show why it ended before.
  q->requeue_job(a);
  auto requeued = listed(*q, a);
  EXPECT_EQ(requeued.status, DownloadStatus::Queued);
  EXPECT_EQ(requeued.error, std::nullopt);
  EXPECT_EQ(requeued.technicalDetails, std::nullopt);
  auto t = q->next_queued_job();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->job.id, a);
  // A flag still set from the cancel would stop the new run as soon as it began.
  EXPECT_FALSE(t->cancel.is_set());  // a new flag

  q->requeue_job(b);
  EXPECT_EQ(listed(*q, b).status, DownloadStatus::Queued);
  q->requeue_job("no-such-id");  // changes nothing
}

TEST_F(Queue, PauseOfARunningJobBecomesPausedWhenItEnds) {
  // Keeps the first run's thread alive past its hand-back, to show that the slot and the resume
  // depend on the hand-back and not on the thread having ended.
  fake.linger_until_started(2);
  auto q = running_queue(1);
  auto job = q->enqueue_videos(order({video("a1")}))[0];
  ASSERT_TRUE(fake.wait_started(1));
  q->pause_job(job.id);
  // No ending was given, so the run stops through its cancel flag and reports Cancelled. The queue
  // turns that into Paused, without the cancel's error text.
  ASSERT_TRUE(eventually([&] { return q->active_jobs() == 0; }));
  auto paused = listed(*q, job.id);
  EXPECT_EQ(paused.status, DownloadStatus::Paused);
  EXPECT_EQ(paused.error, std::nullopt);
  q->requeue_job(job.id);
  ASSERT_TRUE(fake.wait_started(2));
  EXPECT_EQ(fake.started()[1].first, job.id);
  fake.end(job.id, DownloadStatus::Completed);
  EXPECT_TRUE(eventually([&] { return listed(*q, job.id).status == DownloadStatus::Completed; }));
}

TEST_F(Queue, ResumeBeforeTheRunningJobEndedQueuesItOnceItHasPaused) {
  auto q = still_queue();
  auto job = q->enqueue_videos(order({video("a1")}))[0];
  auto t = *q->next_queued_job();
  q->pause_job(job.id);
  // The run has not stopped yet, so the resume is only remembered. The job stays Preparing, as
  // queuing it now could start it twice.
  q->requeue_job(job.id);
  EXPECT_EQ(listed(*q, job.id).status, DownloadStatus::Preparing);
  // A task stopped for a pause ends as Cancelled, since the flag doesn't tell it why. The
  // hand-back then finds both the pause and the resume and queues the job again.
  t.job.status = DownloadStatus::Cancelled;
  q->store_job_update(job.id, t.job);
  EXPECT_EQ(listed(*q, job.id).status, DownloadStatus::Queued);
  EXPECT_EQ(listed(*q, job.id).error, std::nullopt);
  EXPECT_TRUE(load_history(ctx.env).empty()) << "neither the pause nor the resume is an end";
}

TEST_F(Queue, AResumedJobKeepsItsProgress) {
  // yt-dlp continues the part, so the card goes on from where it stood.
  auto q = still_queue();
  auto job = q->enqueue_videos(order({video("a1")}))[0];
  auto t = *q->next_queued_job();
  q->pause_job(job.id);
  t.job.status = DownloadStatus::Cancelled;
  // Progress arrives with the handed-back job. Both the pause and the requeue keep it, although a
  // requeue does clear the error.
  t.job.progress = 40;
  q->store_job_update(job.id, t.job);
  ASSERT_EQ(listed(*q, job.id).status, DownloadStatus::Paused);
  q->requeue_job(job.id);
  EXPECT_EQ(listed(*q, job.id).status, DownloadStatus::Queued);
  EXPECT_EQ(listed(*q, job.id).progress, 40);
}

TEST_F(Queue, RemoveOfARunningJobDropsItAtOnce) {
  auto q = running_queue(1);
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2")}));
  ASSERT_TRUE(fake.wait_started(1));
  q->remove_job(jobs[0].id);
  EXPECT_EQ(ids(*q), std::vector<std::string>{jobs[1].id});
  // The removed job ends through its flag; then the next starts.
  ASSERT_TRUE(fake.wait_started(2));
  EXPECT_EQ(fake.started()[1].first, jobs[1].id);
  // The late hand-back of the removed job did not put it back on the list.
  EXPECT_EQ(ids(*q), std::vector<std::string>{jobs[1].id});
  fake.end(jobs[1].id, DownloadStatus::Completed);
}

TEST_F(Queue, ReorderWithUnknownAndRepeatedIds) {
  auto q = still_queue();
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2"), video("c3"), video("d4")}));
  auto a = jobs[0].id, b = jobs[1].id, c = jobs[2].id, d = jobs[3].id;
  // Known ids come first, in the order of their first mention: c, then a. The unknown id and the
  // second c are skipped. Jobs not named, b and d, follow in their old order, so none is lost when
  // the page sends an outdated list.
  q->reorder_jobs({c, "unknown", a, c});
  EXPECT_EQ(ids(*q), (std::vector<std::string>{c, a, b, d}));
  q->reorder_jobs({d, c, b, a});
  EXPECT_EQ(ids(*q), (std::vector<std::string>{d, c, b, a}));
  q->reorder_jobs({});
  EXPECT_EQ(ids(*q), (std::vector<std::string>{d, c, b, a}));
  // The new order also decides which job starts next, not just how the list looks.
  EXPECT_EQ(q->next_queued_job()->job.id, d);
}

TEST_F(Queue, ClearRetryAndCancelAll) {
  auto q = still_queue();
  std::vector<VideoItem> vs;
  for (auto id : {"done", "skip", "fail", "canc", "paus", "wait"}) vs.push_back(video(id));
  auto jobs = q->enqueue_videos(order(vs));
  // These are the first three in the list, so next_queued_job yields them in turn and each can be
  // given its own ending.
  for (auto [i, s] : {std::pair{0, DownloadStatus::Completed},
                      {1, DownloadStatus::Skipped},
                      {2, DownloadStatus::Failed}}) {
    auto t = *q->next_queued_job();
    ASSERT_EQ(t.job.id, jobs[i].id);
    t.job.status = s;
    q->store_job_update(t.job.id, t.job);
  }
  q->cancel_job(jobs[3].id);
  q->pause_job(jobs[4].id);
  // Clears only Completed and Skipped. Failed, cancelled and paused jobs stay, since the user may
  // still want to run them again.
  q->clear_finished_jobs();
  EXPECT_EQ(ids(*q), (std::vector<std::string>{jobs[2].id, jobs[3].id, jobs[4].id, jobs[5].id}));

  // Retries only what failed; a cancel or a pause was the user's choice and is left alone.
  q->retry_failed_jobs();
  EXPECT_EQ(listed(*q, jobs[2].id).status, DownloadStatus::Queued);
  EXPECT_EQ(listed(*q, jobs[3].id).status, DownloadStatus::Cancelled);
  EXPECT_EQ(listed(*q, jobs[4].id).status, DownloadStatus::Paused);

  // Reaches the retried job and the one that never ran, but not the paused one.
  q->cancel_all_jobs();
  EXPECT_EQ(listed(*q, jobs[2].id).status, DownloadStatus::Cancelled);
  EXPECT_EQ(listed(*q, jobs[4].id).status, DownloadStatus::Paused);
  EXPECT_EQ(listed(*q, jobs[5].id).status, DownloadStatus::Cancelled);
  EXPECT_FALSE(q->next_queued_job().has_value());
}

TEST_F(Queue, JobThreadThatThrowsStillHandsBackItsJob) {
  fake.throw_on_start();
  auto q = running_queue(1);
  auto jobs = q->enqueue_videos(order({video("a1"), video("b2")}));
  ASSERT_TRUE(fake.wait_started(2));  // the slot came back for the second
  ASSERT_TRUE(eventually([&] { return q->active_jobs() == 0; }));
  for (auto& j : jobs) {
    auto ended = listed(*q, j.id);
    EXPECT_EQ(ended.status, DownloadStatus::Failed);
    // The text of the exception, "boom", is not shown; the card gets a fixed message.
    EXPECT_EQ(ended.error, "Application error.");
  }
}

TEST_F(Queue, JobThreadThatCannotStartHandsBackItsJob) {
  // A group that is closing takes no new threads: the program is quitting,
  // and the job that was just taken ends as a cancel the user can download
  // again. A group that is gone is a fault of the program.
  struct Case {
    bool closing;
    DownloadStatus status;
    const char* error;
  } cases[] = {
      {true, DownloadStatus::Cancelled, "Download was cancelled"},
      {false, DownloadStatus::Failed, "Application error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing ? "closing" : "gone");
    // A world for each case, so that its history holds just the one job.
    DownloadWorld world;
    AppContext context = world.context();
    complete_app_context(context);
    QueueOptions options;
    options.run_job = fake.runner();
    // Made directly, not through create_download_queue, so that no worker can take the job before
    // the task group is closed or dropped below.
    auto q = std::make_shared<DownloadQueue>(context, 1, options);
    auto job = q->enqueue_videos(order({video("a1")}))[0];
    if (c.closing)
      context.tasks->request_stop();
    else
      context.tasks.reset();
    // The test runs the worker loop on its own thread and with its own stop source, because the
    // task group that would normally carry it is the thing being broken.
    std::stop_source stop;
    std::thread worker([&] { q->run_worker(stop.get_token()); });
    EXPECT_TRUE(eventually([&] { return listed(*q, job.id).status == c.status; }))
        << static_cast<int>(listed(*q, job.id).status);
    // The loop goes on waiting for work after the job has ended, so it must be told to stop or the
    // join would never return.
    stop.request_stop();
    worker.join();
    EXPECT_EQ(listed(*q, job.id).error, c.error);
    EXPECT_EQ(q->active_jobs(), 0u);
    auto history = load_history(context.env);
    ASSERT_EQ(history.size(), 1u) << "its end is in History once";
    EXPECT_EQ(history[0].status, c.status);
  }
  // The job ended without its runner being called in either case.
  EXPECT_TRUE(fake.started().empty());
}

TEST_F(Queue, TemporaryFoldersOfEarlierRunsAndRemovedJobsGo) {
  // Named like a job id, a UUID, which marks it as a leftover job folder. The other name doesn't
  // have that form and has to survive.
  auto stale = w.temp_root() / "11111111-2222-4333-8444-555555555555";
  auto other = w.temp_root() / "not-a-job";
  fs::create_directories(stale);
  fs::create_directories(other);
  // The clean-up happens as the queue is created, so both folders must exist before this line.
  auto q = still_queue();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));

  auto job = q->enqueue_videos(order({video("a1")}))[0];
  // No run takes place here, so the test makes the folder a run would have left.
  fs::create_directories(w.temp_root() / job.id);
  q->remove_job(job.id);
  EXPECT_FALSE(fs::exists(w.temp_root() / job.id));
}

TEST_F(Queue, APauseIsNoEnd) {
  // The real job task and attempt, with a yt-dlp that hangs.
  w.set_scenario_text(
      R"({"steps": [{"stdout": "[download]  10.0% of 1.00MiB\n"}, {"hang": true}]})");
  complete_app_context(ctx);
  QueueOptions options;
  options.notices = &batch;
  options.job.backoff_step = milliseconds(5);
  auto q = create_download_queue(ctx, 1, options);
  auto job = q->enqueue_videos(order({video("abc123XYZ_0")}))[0];
  // Waits until yt-dlp has been started, so that the pause hits a running job and not a queued
  // one.
  ASSERT_TRUE(eventually([&] { return !w.runs().empty(); }));
  q->pause_job(job.id);
  ASSERT_TRUE(eventually([&] { return listed(*q, job.id).status == DownloadStatus::Paused; }));
  EXPECT_TRUE(load_history(ctx.env).empty());
  // The run was stopped by the cancel flag, yet the page must hear only of the pause.
  EXPECT_EQ(status_events(job.id, DownloadStatus::Cancelled), 0u);
  EXPECT_EQ(status_events(job.id, DownloadStatus::Paused), 1u);
  EXPECT_TRUE(w.host().events_named(kEventAppNotice).empty());
  EXPECT_FALSE(batch.pending());

  // Removed, the paused job has ended.
  q->remove_job(job.id);
  auto history = load_history(ctx.env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, DownloadStatus::Cancelled);
  EXPECT_EQ(history[0].title, job.title);
}

// A Resume or a Cancel clicked while a Pause has not yet landed is what
// the job ends with: a resume is no end either, and a cancel is one. The
// pause lands when the stopped run hands its job back, so the hand-back of
// the first run waits until both clicks are in: otherwise a slow test
// thread could see the pause land first, and a cancel of a paused job
// rightly leaves it paused.
TEST_F(Queue, AResumeOrCancelBeforeThePauseLandsIsWhatCounts) {
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resume" : "cancel");
    DownloadWorld world;
    world.set_scenario_text(
        R"({"steps": [{"stdout": "[download]  10.0% of 1.00MiB\n"}, {"hang": true}]})");
    AppContext context = world.context();
    complete_app_context(context);
    QueueOptions options;
    options.notices = &batch;
    options.job.backoff_step = milliseconds(5);
    std::promise<void> clicked;
    // Shared because a resumed job runs twice and both runs wait on it. Once set it stays open, so
    // the second hand-back passes straight through.
    std::shared_future<void> both_clicked = clicked.get_future().share();
    std::atomic<bool> first_handed_back = false;
    options.run_job = [&](DownloadJob job, CancelFlag cancel, std::shared_ptr<DownloadQueue> queue,
                          std::stop_token stop) {
      JobServices services = queue->job_services();
      // Keeps the queue's own hand-back before the member is replaced; the wrapper holds a copy
      // and calls it after the wait.
      auto hand_back = services.hand_back;
      services.hand_back = [&, hand_back](std::string_view id, DownloadJob final_job) {
        both_clicked.wait();
        first_handed_back = true;
        return hand_back(id, std::move(final_job));
      };
      run_download_job(std::move(job), cancel, services, stop);
    };
    auto q = create_download_queue(context, 1, options);
    auto job = q->enqueue_videos(order({video("abc123XYZ_0")}))[0];
    ASSERT_TRUE(eventually([&] { return !world.runs().empty(); }));
    q->pause_job(job.id);
    if (resume)
      q->requeue_job(job.id);
    else
      q->cancel_job(job.id);
    // Shows that the second click came while the pause was still pending.
    EXPECT_FALSE(first_handed_back);
    clicked.set_value();
    // Counts without looking at the id, as this world has just one job.
    auto events = [&](DownloadStatus s) {
      size_t n = 0;
      for (const auto& e : world.host().events_named(kEventDownloadStatus))
        if (json::from_text<DownloadStatusPayload>(e.payload)->status == s) ++n;
      return n;
    };
    if (resume) {
      // The job runs again once its first run has stopped.
      ASSERT_TRUE(eventually([&] { return world.runs().size() == 2; }));
      EXPECT_TRUE(load_history(context.env).empty());
      EXPECT_EQ(events(DownloadStatus::Cancelled), 0u);
      // The second run hangs as the first did, so it takes a cancel to end it. Both rounds
      // therefore finish with one cancelled job.
      q->cancel_job(job.id);
      ASSERT_TRUE(
          eventually([&] { return listed(*q, job.id).status == DownloadStatus::Cancelled; }));
    } else {
      ASSERT_TRUE(
          eventually([&] { return listed(*q, job.id).status == DownloadStatus::Cancelled; }));
      // The cancel replaced the pending pause, so the page never hears of a pause.
      EXPECT_EQ(events(DownloadStatus::Paused), 0u);
    }
    auto history = load_history(context.env);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, DownloadStatus::Cancelled);
    // One end and one announcement in both rounds, although the resumed job was stopped twice.
    EXPECT_EQ(events(DownloadStatus::Cancelled), 1u);
  }
}

// What get_queue answers of a running job is what its card shows.
TEST_F(Queue, TheListFollowsARunningJobAsThePageDoes) {
  // The first line names the file being written and the second reports progress. The hang then
  // keeps the job running with nothing further to report.
  w.set_scenario_text(R"({"steps": [
      {"stdout": "[download] Destination: {temp}/x.f136.mp4\n"},
      {"stdout": "[download]  42.0% of    1.00MiB at  256.00KiB/s ETA 00:02\n"},
      {"hang": true}]})");
  complete_app_context(ctx);
  QueueOptions options;
  options.notices = &batch;
  auto q = create_download_queue(ctx, 1, options);
  auto job = q->enqueue_videos(order({video("abc123XYZ_0")}))[0];
  // Empty until the first progress event has been sent, so the wait below can poll it from the
  // start.
  auto last_progress = [&]() -> std::optional<DownloadProgressPayload> {
    auto events = w.host().events_named(kEventDownloadProgress);
    if (events.empty()) return std::nullopt;
    return json::from_text<DownloadProgressPayload>(events.back().payload).value();
  };
  // The line's share of the whole download, as the page is told it.
  ASSERT_TRUE(eventually([&] {
    auto p = last_progress();
    // Compares the list with the event and not with 42: that is the share of one file, and the
    // page is told the share of the whole download. Asking for more than 0 skips events sent
    // before any bytes came in.
    return p && p->progress > 0 && listed(*q, job.id).progress == p->progress;
  })) << listed(*q, job.id).progress;
  // The script prints no more lines, so the event and the list entry read here belong to the same
  // progress line.
  auto p = *last_progress();
  auto shown = listed(*q, job.id);
  EXPECT_EQ(shown.status, DownloadStatus::Downloading);
  EXPECT_EQ(shown.downloadedBytes, p.downloadedBytes);
  EXPECT_EQ(shown.totalBytes, p.totalBytes);
  EXPECT_EQ(shown.speed, p.speed);
  EXPECT_EQ(shown.eta, p.eta);
  q->cancel_job(job.id);
  ASSERT_TRUE(eventually([&] { return listed(*q, job.id).status == DownloadStatus::Cancelled; }));
}

// Each job that ends is in the history once, with its real end, and the page
// hears of each change once.
TEST_F(Queue, EveryEndIsRecordedOnceAndAnnouncedOnce) {
  auto q = still_queue();
  std::vector<VideoItem> vs;
  for (auto id : {"done", "fail", "paus", "canc", "all1", "all2"}) vs.push_back(video(id));
  auto jobs = q->enqueue_videos(order(vs));
  // Plays one run, from taking the job to handing it back. The jobs must be ended in list order,
  // since next_queued_job yields the first one waiting.
  auto end_run = [&](size_t i, DownloadStatus status) {
    auto t = *q->next_queued_job();
    ASSERT_EQ(t.job.id, jobs[i].id);
    if (status == DownloadStatus::Paused) {
      q->pause_job(t.job.id);
      status = DownloadStatus::Cancelled;  // what the task ends with
    }
    t.job.status = status;
    EXPECT_TRUE(q->store_job_update(t.job.id, t.job));
    // The first hand-back settled the job. A second is refused, so it can add neither a history
    // entry nor an event.
    EXPECT_FALSE(q->store_job_update(t.job.id, t.job)) << "a second hand-back";
  };
  end_run(0, DownloadStatus::Completed);
  end_run(1, DownloadStatus::Failed);
  end_run(2, DownloadStatus::Paused);
  q->cancel_job(jobs[3].id);  // queued
  q->cancel_all_jobs();       // the other two queued ones; the paused one stays

  struct Case {
    size_t job;
    DownloadStatus listed;
    size_t entries;  // in the history, all with the listed status
  } cases[] = {
      {0, DownloadStatus::Completed, 1}, {1, DownloadStatus::Failed, 1},
      {2, DownloadStatus::Paused, 0},    {3, DownloadStatus::Cancelled, 1},
      {4, DownloadStatus::Cancelled, 1}, {5, DownloadStatus::Cancelled, 1},
  };
  // The queue under test was made from bare, so the history is read through its environment.
  auto history = load_history(bare.env);
  for (const auto& c : cases) {
    const DownloadJob& job = jobs[c.job];
    SCOPED_TRACE(job.videoId);
    EXPECT_EQ(listed(*q, job.id).status, c.listed);
    size_t entries = 0;
    for (const auto& h : history)
      if (h.title == job.title) {
        ++entries;
        EXPECT_EQ(h.status, c.listed);
      }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(status_events(job.id, c.listed), 1u);
    // Matters most for the paused job: its run reported Cancelled, but that must not reach the
    // page.
    if (c.listed != DownloadStatus::Cancelled) {
      EXPECT_EQ(status_events(job.id, DownloadStatus::Cancelled), 0u);
    }
  }
}

TEST_F(Queue, CloseRecordsEveryJobThatHasNotEndedAsCancelled) {
  auto q = running_queue(1);
  auto jobs = q->enqueue_videos(order({video("run1"), video("wait"), video("paus")}));
  ASSERT_TRUE(fake.wait_started(1));
  q->pause_job(jobs[2].id);
  // A pause asked for the running job as the program closes is no pause.
  q->pause_job(jobs[0].id);
  // Comes before the context is closed. The running job, stopped by the next line, then counts as
  // cancelled in spite of its pause, and the slot it frees does not start the waiting job.
  q->close();
  close_app_context(ctx);  // stops the running job

  auto history = load_history(ctx.env);
  // One entry each for the running, the waiting and the paused job.
  ASSERT_EQ(history.size(), 3u);
  // The order of the entries doesn't matter here, but a multiset still shows a job that was
  // recorded twice.
  std::multiset<std::string> titles;
  for (const auto& h : history) {
    EXPECT_EQ(h.status, DownloadStatus::Cancelled) << h.title;
    titles.insert(h.title);
  }
  EXPECT_EQ(titles, (std::multiset<std::string>{jobs[0].title, jobs[1].title, jobs[2].title}));
  EXPECT_EQ(fake.started().size(), 1u) << "a job started after the close";
}

}  // namespace
}  // namespace halvexa
