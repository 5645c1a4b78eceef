#pragma once
// The download queue: every job of the run in one ordered list, in memory
// only, and the worker that hands queued jobs, in list order, to job tasks
// while fewer than the parallel limit (1 or 2) run.
//
// One mutex guards the jobs, their cancel flags, the pause requests and the
// running jobs; it is held only for scans, copies and in-memory edits, never
// across a wait or a file access. The parallel limit is an atomic beside
// it. A running job's entry follows the status and progress events its task
// sends, so the list says what the page shows, until the task hands back
// the final job.
//
// Every queue thread is a task of the context's task group, so closing the
// context stops the worker and the running jobs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "downloader/download/cancel_flag.hpp"
#include "downloader/download/job.hpp"
#include "downloader/queue/wake_signal.hpp"
#include "records/download.hpp"
#include "records/video.hpp"
#include "shared/context.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

class NotifyBatch;

// The folders of the playlists that download into one of their own, by
// playlist id. Read once per order, outside the queue's lock; a failure
// counts as none.
using PlaylistFolders = std::function<std::unordered_map<std::string, std::string>()>;

class DownloadQueue;
// The list as it was at one moment: entries are never changed once listed
// (a change replaces the entry), so a view costs one pointer per job.
using QueueView = std::vector<std::shared_ptr<const DownloadJob>>;

// What the worker starts for a taken job; it must end with store_job_update.
using JobRunner = std::function<void(DownloadJob job, CancelFlag cancel,
                                     std::shared_ptr<DownloadQueue> queue, std::stop_token stop)>;

struct QueueOptions {
  // A job taken while another runs starts this much later.
  std::chrono::milliseconds stagger{400};
  JobTimings job;
  PlaylistFolders playlist_folders;
  // run_download_job when empty.
  JobRunner run_job;
  // The process-wide batch when empty.
  NotifyBatch* notices = nullptr;
  // The longest a write of the history waits for its lock.
  std::chrono::milliseconds history_wait = kStoreLockLimit;
};

inline constexpr std::string_view kApplicationErrorMessage = "Application error.";

// 0 counts as 1, anything above 2 as 2.
constexpr uint32_t clamp_parallel_limit(uint32_t limit) {
  return limit == 0 ? 1 : (limit > 2 ? 2 : limit);
}

class DownloadQueue : public std::enable_shared_from_this<DownloadQueue> {
 public:
  struct Taken {
    DownloadJob job;
    CancelFlag cancel;
    bool others_active = false;
    uint64_t run = 0;  // tells this run of the job from a later one
  };

  // Use create_download_queue, which also starts the worker.
  DownloadQueue(const AppContext& context, uint32_t limit, QueueOptions options);
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // New queued jobs for the available videos of the order that have no
  // active job of the same video, format and playlist yet (a removed job
  // still running counts), in order. Always wakes the worker.
  std::vector<DownloadJob> enqueue_videos(const StartDownloadsRequest& request);
  // For the worker: the first queued job whose flag is not set, made
  // `preparing`, while fewer jobs than the limit run.
  std::optional<Taken> next_queued_job();
  std::vector<DownloadJob> queue_snapshot() const;
  // The same without copying the jobs; for answers built from the whole list.
  QueueView queue_view() const;
  // Sends the job's status while it holds the lock.
  void set_job_status(std::string_view id, DownloadStatus status, std::optional<std::string> error,
                      std::optional<std::string> output_path);
  void pause_job(std::string_view id);
  // A queued job ends cancelled here and goes into the history; a running
  // one ends through its task. Like every end a command makes (cancel all,
  // the removal of a paused job), it is written at once when the history's
  // lock is free and otherwise by a task of its own, so that the call never
  // waits for the store.
  void cancel_job(std::string_view id);
  // Resume and retry: a failed, cancelled or paused job becomes queued with
  // a new flag.
  void requeue_job(std::string_view id);
  // The end of a job task; the first call for a running job frees its slot,
  // records an end (not a pause) in the history and sends the job's one
  // status event for it; later calls change nothing. False when the job is
  // no longer listed.
  bool store_job_update(std::string_view id, DownloadJob final_job);
  void remove_job(std::string_view id);
  void clear_finished_jobs();
  void cancel_all_jobs();
  void retry_failed_jobs();
  // The program closes: every job that has not ended (queued, paused) is
  // recorded in the history as cancelled, and so is each running job when
  // its stop ends it, a pause asked for it notwithstanding. The ends that
  // commands handed over and that are not written yet are recorded here
  // too, first; no command's end is written after it. No job starts after
  // it.
  void close();
  // Named jobs first in the given order (unknown and repeated ids ignored),
  // then the others in their previous order.
  void reorder_jobs(const std::vector<std::string>& ids);

  // Stores the clamped limit and wakes the worker, so a raised limit starts
  // a waiting job at once.
  void set_parallel_limit(uint32_t limit);
  uint32_t parallel_limit() const { return clamp_parallel_limit(limit_.load()); }
  void wake() { wake_.notify(); }
  // Jobs taken whose final job has not been handed back.
  size_t active_jobs() const;

  // The context job tasks run with: the status and progress events they
  // send of a running job also update its entry.
  const AppContext& context() const { return job_context_; }
  // What a job task of this queue runs with; its hand-back is
  // store_job_update.
  JobServices job_services();
  std::shared_ptr<TaskGroup> task_group() const { return tasks_.lock(); }
  const QueueOptions& options() const { return options_; }
  NotifyBatch& notices() const;

  // The worker's loop; runs until `stop`.
  void run_worker(std::stop_token stop);

 private:
  std::string duplicate_key(const DownloadJob& job) const;
  // store_job_update, only while the given run of the job is the one running.
  void hand_back_run(uint64_t run, DownloadJob final_job);
  void start_job(Taken taken);
  void rebuild_index_locked();
  // The ends a command made, into the history without waiting for its lock.
  void record_command_ends(std::vector<DownloadJob> jobs);
  // Writes the handed-over ends in order, each waiting up to `limit` for
  // the lock. False when the lock was busy and `leave_when_busy`: the ends
  // are left for a writer task. A stop (`stop`, or the close's) leaves them
  // to the close.
  bool write_handed_ends(std::stop_token stop, std::chrono::steady_clock::duration limit,
                         bool leave_when_busy);
  // A job task's status or progress event, into the entry of its running job.
  void follow_event(std::string_view event, const std::string& payload);
  std::shared_ptr<const DownloadJob>* find_locked(std::string_view id);
  // The list's entry of a running job that is not being handed back, or null.
  DownloadJob* running_entry_locked(std::string_view id);

  // The parts of the application this queue uses. Its task group is held
  // weakly: the group's threads hold the queue.
  AppContext context_;
  AppContext job_context_;
  struct Follower;
  std::shared_ptr<Follower> follower_;
  std::weak_ptr<TaskGroup> tasks_;
  QueueOptions options_;

  mutable std::mutex mu_;
  QueueView jobs_;
  std::unordered_map<std::string, size_t> index_;  // id -> position in jobs_
  std::unordered_map<std::string, CancelFlag> cancel_flags_;
  std::unordered_set<std::string> pause_requests_;
  // Running jobs asked to resume while their pause had not landed yet: they
  // go back to the queue once it has.
  std::unordered_set<std::string> resume_after_pause_;
  // Jobs taken and not yet handed back, with their duplicate keys (a removed
  // running job stays here until its task ends).
  struct Running {
    std::string key;
    uint64_t run = 0;
    bool handing_back = false;  // its end is being recorded
  };
  std::unordered_map<std::string, Running> running_;
  uint64_t runs_ = 0;
  bool closing_ = false;

  // The ends handed over by commands and not written yet, in the order
  // they ended. `ends_mu_` guards them and the two flags; `ends_write_mu_`
  // is held by whoever writes them, so the close takes them only between
  // two writes.
  std::mutex ends_mu_;
  std::vector<DownloadJob> handed_ends_;
  bool ends_writing_ = false;  // a thread writes them; new ones queue behind
  bool ends_closed_ = false;   // the close has taken them
  std::mutex ends_write_mu_;
  // Asked at the close: a write still waiting for the lock gives up.
  std::stop_source ends_stop_;

  WakeSignal wake_;
  std::atomic<uint32_t> limit_;
};

// Builds the queue with the clamped limit, removes the temporary folders
// of earlier runs' jobs and starts the worker as a task of the context's
// group.
std::shared_ptr<DownloadQueue> create_download_queue(const AppContext& context, uint32_t limit,
                                                     QueueOptions options = {});

// The job task with this queue's services; the worker's default runner.
void run_download_job(DownloadJob job, const CancelFlag& cancel,
                      const std::shared_ptr<DownloadQueue>& queue, std::stop_token stop = {});

}  // namespace halvexa
