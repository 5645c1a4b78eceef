#include "downloader/queue/queue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "downloader/download/job_temp.hpp"
#include "downloader/download/output_names.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/log.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"

namespace halvexa {

namespace {

// The context without its slots and task group: the queue is itself in a
// slot, and the group's threads hold the queue.
AppContext queue_context(const AppContext& context) {
  AppContext c;
  c.host = context.host;
  c.env = context.env;
  c.tools = context.tools;
  c.analysis = context.analysis;
  c.log = context.log;
  return c;
}

std::string key_of(std::string_view video_id, std::string_view format,
                   const std::optional<std::string>& playlist_id) {
  std::string key;
  key.reserve(video_id.size() + format.size() + (playlist_id ? playlist_id->size() : 0) + 3);
  key.append(video_id);
  key.push_back('\0');
  key.append(format);
  key.push_back('\0');
  if (playlist_id) {
    key.push_back('+');
    key.append(*playlist_id);
  }
  return key;
}

// A listed entry may be shared with views, so a change goes into a copy
// that replaces it. Only under the queue's lock, and only until the lock
// is released (no view can have the new entry before that).
DownloadJob& writable(std::shared_ptr<const DownloadJob>& slot) {
  auto copy = std::make_shared<DownloadJob>(*slot);
  DownloadJob& job = *copy;
  slot = std::move(copy);
  return job;
}

bool is_end(DownloadStatus status) {
  return status == DownloadStatus::Completed || status == DownloadStatus::Failed ||
         status == DownloadStatus::Cancelled || status == DownloadStatus::Skipped;
}

DownloadJob cancelled_copy(const DownloadJob& job) {
  DownloadJob out = job;
  out.status = DownloadStatus::Cancelled;
  out.error = std::string(kDownloadCancelledMessage);
  out.errorKind = std::string(failure_info(FailureKind::Cancelled).name);
  return out;
}

// The history keeps only its newest entries, so only those of a batch are
// written: the result is the same as writing all.
void keep_newest_ends(std::vector<DownloadJob>& jobs) {
  if (jobs.size() > kHistoryLimit)
    jobs.erase(jobs.begin(), jobs.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
}

Status record_end(const AppContext& context, const DownloadJob& job, const StoreWait& wait) {
  return record_history(context.env, job.title, job.url, job.status, job.outputPath, job.thumbnail,
                        wait);
}

// A history that cannot be saved must not cost a job its end; it is only
// told in the log.
void log_unrecorded(const AppContext& context, const AppError& error) {
  append_log(context, "error",
             "Could not record the download in the history: " + app_error_message(error));
}

// The history entries of jobs that ended, in the order they ended.
void record_ends(const AppContext& context, std::vector<DownloadJob> jobs, const StoreWait& wait) {
  keep_newest_ends(jobs);
  for (const DownloadJob& job : jobs) {
    if (auto saved = record_end(context, job, wait); !saved) {
      log_unrecorded(context, saved.error());
      return;
    }
  }
}

}  // namespace

// Where the job tasks' events go besides the page. A copy of the job
// context (a notice's host) may outlive the queue, so the queue leaves it
// when it goes.
struct DownloadQueue::Follower {
  std::mutex mu;
  DownloadQueue* queue = nullptr;
};

DownloadQueue::DownloadQueue(const AppContext& context, uint32_t limit, QueueOptions options)
    : context_(queue_context(context)),
      job_context_(context_),
      follower_(std::make_shared<Follower>()),
      tasks_(context.tasks),
      options_(std::move(options)),
      limit_(clamp_parallel_limit(limit)) {
  if (!options_.run_job)
    options_.run_job = [](DownloadJob job, CancelFlag cancel, std::shared_ptr<DownloadQueue> queue,
                          std::stop_token stop) {
      run_download_job(std::move(job), cancel, queue, std::move(stop));
    };
  follower_->queue = this;
  // The queue's own events go out through context_, never through here:
  // they are sent under the queue's lock, which following takes.
  job_context_.host.emit = [send = context_.host.emit, follower = follower_](std::string_view event,
                                                                             std::string payload) {
    if (event == kEventDownloadProgress || event == kEventDownloadStatus) {
      std::lock_guard lock(follower->mu);
      if (follower->queue) follower->queue->follow_event(event, payload);
    }
    if (send) send(event, std::move(payload));
  };
}

DownloadQueue::~DownloadQueue() {
  std::lock_guard lock(follower_->mu);
  follower_->queue = nullptr;
}

DownloadJob* DownloadQueue::running_entry_locked(std::string_view id) {
  // A job being handed back keeps what its end stores, not a late event.
  auto running = running_.find(std::string(id));
  auto* slot = find_locked(id);
  if (running == running_.end() || running->second.handing_back || !slot) return nullptr;
  return &writable(*slot);
}

void DownloadQueue::follow_event(std::string_view event, const std::string& payload) {
  // The same fields the page takes from each event.
  if (event == kEventDownloadProgress) {
    auto p = json::from_text<DownloadProgressPayload>(payload);
    if (!p) return;
    std::lock_guard lock(mu_);
    DownloadJob* running = running_entry_locked(p->taskId);
    if (!running) return;
    DownloadJob& job = *running;
    job.status = p->status;
    job.progress = p->progress;
    job.downloadedBytes = p->downloadedBytes;
    job.totalBytes = p->totalBytes;
    job.speed = p->speed;
    job.eta = p->eta;
    return;
  }
  auto p = json::from_text<DownloadStatusPayload>(payload);
  // An end or a pause is stored with the hand-back.
  if (!p || is_end(p->status) || p->status == DownloadStatus::Paused) return;
  std::lock_guard lock(mu_);
  DownloadJob* running = running_entry_locked(p->taskId);
  if (!running) return;
  DownloadJob& job = *running;
  job.status = p->status;
  job.error = p->error;
  job.errorKind = p->errorKind;
  job.technicalDetails = p->technicalDetails;
  job.progress = p->progress;
  if (p->outputPath) job.outputPath = p->outputPath;
}

NotifyBatch& DownloadQueue::notices() const {
  return options_.notices ? *options_.notices : process_notify_batch();
}

std::string DownloadQueue::duplicate_key(const DownloadJob& job) const {
  return key_of(job.videoId, job.format, job.playlistId);
}

void DownloadQueue::rebuild_index_locked() {
  index_.clear();
  index_.reserve(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) index_.emplace(jobs_[i]->id, i);
}

std::shared_ptr<const DownloadJob>* DownloadQueue::find_locked(std::string_view id) {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &jobs_[it->second];
}

size_t DownloadQueue::active_jobs() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

std::vector<DownloadJob> DownloadQueue::enqueue_videos(const StartDownloadsRequest& request) {
  // Outside the lock: the watched-playlist store takes its own lock and may
  // write its file.
  std::unordered_map<std::string, std::string> folders;
  if (options_.playlist_folders) folders = options_.playlist_folders();
  AppSettings settings = load_settings(context_.env);

  std::vector<DownloadJob> added;
  {
    std::lock_guard lock(mu_);
    std::unordered_set<std::string> active;
    for (const auto& j : jobs_)
      if (is_active_status(j->status)) active.insert(duplicate_key(*j));
    for (const auto& [id, running] : running_) active.insert(running.key);

    for (const auto& video : request.videos) {
      if (!video.available) continue;
      std::string key = key_of(video.id, request.format, video.playlistId);
      if (active.contains(key)) continue;
      DownloadJob job;
      job.id = new_uuid_v4();
      job.videoId = video.id;
      job.url = normalize_youtube_url(video.url);
      job.title = video.title;
      job.thumbnail = video.thumbnail;
      job.duration = video.duration;
      job.uploader = video.uploader;
      job.quality = request.quality;
      job.format = request.format;
      job.status = DownloadStatus::Queued;
      job.startedAt = now_time_text();
      job.audioLanguage = video.selectedAudio;
      job.playlistIndex = video.playlistIndex;
      job.playlistId = video.playlistId;
      job.playlistTitle = video.playlistTitle;
      if (video.playlistId) {
        auto folder = folders.find(*video.playlistId);
        if (folder != folders.end()) job.outputDir = folder->second;
      }
      if (!job.outputDir) job.outputDir = fs::path_text(job_output_dir(settings, job));
      cancel_flags_[job.id] = CancelFlag();
      active.insert(std::move(key));
      index_.emplace(job.id, jobs_.size());
      jobs_.push_back(std::make_shared<const DownloadJob>(job));
      added.push_back(std::move(job));
    }
  }
  wake_.notify();
  return added;
}

std::optional<DownloadQueue::Taken> DownloadQueue::next_queued_job() {
  const uint32_t limit = parallel_limit();
  Taken taken;
  {
    std::lock_guard lock(mu_);
    if (running_.size() >= limit) return std::nullopt;
    std::shared_ptr<const DownloadJob>* slot = nullptr;
    for (auto& j : jobs_) {
      if (j->status != DownloadStatus::Queued) continue;
      auto flag = cancel_flags_.find(j->id);
      if (flag != cancel_flags_.end() && flag->second.is_set()) continue;
      slot = &j;
      break;
    }
    if (!slot) return std::nullopt;
    DownloadJob& found = writable(*slot);
    found.status = DownloadStatus::Preparing;
    taken.run = ++runs_;
    running_[found.id] = Running{duplicate_key(found), taken.run};
    taken.others_active = running_.size() >= 2;
    if (auto flag = cancel_flags_.find(found.id); flag != cancel_flags_.end())
      taken.cancel = flag->second;
    taken.job = found;
  }
  emit_download_status(context_, taken.job);
  return taken;
}

std::vector<DownloadJob> DownloadQueue::queue_snapshot() const {
  QueueView view = queue_view();
  std::vector<DownloadJob> out;
  out.reserve(view.size());
  for (const auto& j : view) out.push_back(*j);
  return out;
}

QueueView DownloadQueue::queue_view() const {
  std::lock_guard lock(mu_);
  return jobs_;
}

void DownloadQueue::set_job_status(std::string_view id, DownloadStatus status,
                                   std::optional<std::string> error,
                                   std::optional<std::string> output_path) {
  std::lock_guard lock(mu_);
  auto* slot = find_locked(id);
  if (!slot) return;
  DownloadJob& job = writable(*slot);
  job.status = status;
  job.error = std::move(error);
  job.errorKind.reset();
  if (output_path) job.outputPath = std::move(output_path);
  // Sending only queues the event, so it may happen under the lock.
  emit_download_status(context_, job);
}

void DownloadQueue::pause_job(std::string_view id) {
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    pause_requests_.insert(std::string(id));
    if (auto flag = cancel_flags_.find(std::string(id)); flag != cancel_flags_.end())
      flag->second.set();
    const auto* slot = find_locked(id);
    queued = slot && (*slot)->status == DownloadStatus::Queued;
  }
  if (queued) set_job_status(id, DownloadStatus::Paused, std::nullopt, std::nullopt);
  wake_.notify();
}

void DownloadQueue::cancel_job(std::string_view id) {
  std::optional<DownloadJob> ended;
  {
    std::lock_guard lock(mu_);
    // A cancel ends the job, also one whose pause has not landed yet.
    pause_requests_.erase(std::string(id));
    resume_after_pause_.erase(std::string(id));
    if (auto flag = cancel_flags_.find(std::string(id)); flag != cancel_flags_.end())
      flag->second.set();
    // A queued job ends here; a running one ends through its task.
    auto* slot = find_locked(id);
    if (slot && (*slot)->status == DownloadStatus::Queued) {
      DownloadJob& job = writable(*slot);
      job = cancelled_copy(job);
      ended = job;
    }
  }
  if (ended) {
    record_command_ends({*ended});
    emit_download_status(context_, *ended);
  }
  wake_.notify();
}

void DownloadQueue::requeue_job(std::string_view id) {
  std::optional<DownloadJob> requeued;
  {
    std::lock_guard lock(mu_);
    // The pause of a job still running has not landed: forgetting it now
    // would make its stop an end. It goes back to the queue once paused.
    if (running_.contains(std::string(id)) && pause_requests_.contains(std::string(id))) {
      resume_after_pause_.insert(std::string(id));
      return;
    }
    pause_requests_.erase(std::string(id));
    auto* slot = find_locked(id);
    if (slot && ((*slot)->status == DownloadStatus::Failed ||
                 (*slot)->status == DownloadStatus::Cancelled ||
                 (*slot)->status == DownloadStatus::Paused)) {
      DownloadJob& job = writable(*slot);
      cancel_flags_[job.id] = CancelFlag();
      job.status = DownloadStatus::Queued;
      job.error.reset();
      job.errorKind.reset();
      job.technicalDetails.reset();
      requeued = job;
    }
  }
  if (requeued) emit_download_status(context_, *requeued);
  wake_.notify();
}

bool DownloadQueue::store_job_update(std::string_view id, DownloadJob final_job) {
  {
    std::lock_guard lock(mu_);
    // Only the first hand-back of a running job counts, so a slot is freed
    // and the end recorded exactly once.
    auto it = running_.find(std::string(id));
    if (it == running_.end() || it->second.handing_back) return false;
    it->second.handing_back = true;
    // A pause is no end, except when the program closes: then the job is
    // recorded as cancelled like every other one that has not ended.
    if (final_job.status == DownloadStatus::Cancelled && !closing_ &&
        pause_requests_.contains(std::string(id))) {
      final_job.status = DownloadStatus::Paused;
      final_job.error.reset();
      final_job.errorKind.reset();
      cancel_flags_[std::string(id)] = CancelFlag();
    }
  }
  // The history has the end before the list and the page show it, so what
  // the page fetches on hearing of it (the totals) counts it.
  if (is_end(final_job.status)) record_ends(context_, {final_job}, {{}, options_.history_wait});
  bool listed = false;
  {
    std::lock_guard lock(mu_);
    running_.erase(std::string(id));
    // A resume asked for while the pause was on its way (up to this moment,
    // while the job was still running) takes the job back to the queue.
    if (resume_after_pause_.erase(std::string(id)) && final_job.status == DownloadStatus::Paused) {
      pause_requests_.erase(std::string(id));
      final_job.status = DownloadStatus::Queued;
      final_job.technicalDetails.reset();
    }
    if (auto* slot = find_locked(id)) {
      listed = true;
      *slot = std::make_shared<const DownloadJob>(final_job);
      // The one status event of the job's end (or pause), sent with the
      // change so that nobody sees the list ahead of the page.
      emit_download_status(context_, final_job);
    }
  }
  wake_.notify();
  return listed;
}

void DownloadQueue::hand_back_run(uint64_t run, DownloadJob final_job) {
  const std::string id = final_job.id;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(id);
    if (it == running_.end() || it->second.run != run) return;
  }
  // Between the look and the hand-back only this run's own task could hand
  // it back, and that task has ended by now.
  store_job_update(id, std::move(final_job));
}

void DownloadQueue::remove_job(std::string_view id) {
  cancel_job(id);
  bool listed = false;
  bool running = false;
  std::optional<DownloadJob> ended;
  {
    std::lock_guard lock(mu_);
    size_t before = jobs_.size();
    std::erase_if(jobs_, [&](const auto& j) {
      if (j->id != id) return false;
      // A paused job that goes has ended too.
      if (j->status == DownloadStatus::Paused) ended = cancelled_copy(*j);
      return true;
    });
    listed = jobs_.size() != before;
    if (listed) rebuild_index_locked();
    cancel_flags_.erase(std::string(id));
    running = running_.contains(std::string(id));
  }
  if (ended && !running) record_command_ends({*ended});
  // A running job's files go when its task ends; yt-dlp may still write.
  if (listed && !running) remove_job_temp_dir(context_.env, id);
}

void DownloadQueue::clear_finished_jobs() {
  std::vector<std::string> cleared;
  {
    std::lock_guard lock(mu_);
    std::erase_if(jobs_, [&](const auto& j) {
      bool done = j->status == DownloadStatus::Completed || j->status == DownloadStatus::Skipped;
      if (done) cleared.push_back(j->id);
      return done;
    });
    if (!cleared.empty()) rebuild_index_locked();
  }
  for (const auto& id : cleared) remove_job_temp_dir(context_.env, id);
}

void DownloadQueue::cancel_all_jobs() {
  // One pass under the lock rather than one look-up per job, with the same
  // effect as cancel_job for each.
  std::vector<DownloadJob> ended;
  {
    std::lock_guard lock(mu_);
    for (auto& slot : jobs_) {
      if (auto flag = cancel_flags_.find(slot->id); flag != cancel_flags_.end()) flag->second.set();
      if (slot->status != DownloadStatus::Queued) continue;
      DownloadJob& job = writable(slot);
      job = cancelled_copy(job);
      ended.push_back(job);
    }
  }
  record_command_ends(ended);
  for (const auto& job : ended) emit_download_status(context_, job);
  wake_.notify();
}

void DownloadQueue::close() {
  // A handed-over end still waiting for the lock gives up its wait, and
  // what no writer has written yet is recorded here, before the jobs that
  // end now.
  ends_stop_.request_stop();
  std::vector<DownloadJob> ended;
  {
    std::lock_guard writing(ends_write_mu_);
    std::lock_guard lock(ends_mu_);
    ends_closed_ = true;
    ended = std::move(handed_ends_);
    handed_ends_.clear();
  }
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (auto& slot : jobs_) {
      if (auto flag = cancel_flags_.find(slot->id); flag != cancel_flags_.end()) flag->second.set();
      if (slot->status != DownloadStatus::Queued && slot->status != DownloadStatus::Paused)
        continue;
      DownloadJob& job = writable(slot);
      job = cancelled_copy(job);
      ended.push_back(job);
    }
  }
  // The page is going with the program: the history is what the user finds.
  record_ends(context_, std::move(ended), {{}, options_.history_wait});
  wake_.notify();
}

void DownloadQueue::record_command_ends(std::vector<DownloadJob> jobs) {
  keep_newest_ends(jobs);
  if (jobs.empty()) return;
  {
    std::lock_guard lock(ends_mu_);
    // The close has recorded every job that had not ended; a job that ends
    // after it (requeued once it had closed) is none the history is told of.
    if (ends_closed_) return;
    for (auto& job : jobs) handed_ends_.push_back(std::move(job));
    // The thread writing them takes these too, behind the earlier ones.
    if (ends_writing_) return;
    ends_writing_ = true;
  }
  // Most of the time nobody else holds the lock, and the history has the
  // end before the page hears of it.
  if (write_handed_ends({}, std::chrono::steady_clock::duration::zero(), true)) return;
  auto self = weak_from_this().lock();
  auto tasks = tasks_.lock();
  TaskHandle writer;
  if (self && tasks)
    writer = tasks->spawn("history-write", [self](std::stop_token stop) {
      self->write_handed_ends(std::move(stop), self->options_.history_wait, false);
    });
  if (writer) return;
  // Without a group this thread waits, as a job task does; a group that
  // closes gives up at once and leaves the ends to the close.
  write_handed_ends(tasks ? tasks->stop_token() : std::stop_token(), options_.history_wait, false);
}

bool DownloadQueue::write_handed_ends(std::stop_token stop,
                                      std::chrono::steady_clock::duration limit,
                                      bool leave_when_busy) {
  std::stop_source stopped;
  std::stop_callback on_stop(stop, [&stopped] { stopped.request_stop(); });
  std::stop_callback on_close(ends_stop_.get_token(), [&stopped] { stopped.request_stop(); });
  const StoreWait wait{stopped.get_token(), limit};
  std::lock_guard writing(ends_write_mu_);
  while (true) {
    DownloadJob job;
    {
      std::lock_guard lock(ends_mu_);
      if (handed_ends_.empty() || ends_closed_) {
        ends_writing_ = false;
        return true;
      }
      job = handed_ends_.front();
    }
    Status saved = record_end(context_, job, wait);
    std::unique_lock lock(ends_mu_);
    if (saved) {
      handed_ends_.erase(handed_ends_.begin());
      continue;
    }
    const AppError& error = saved.error();
    if (leave_when_busy && error == AppError::io_code(EWOULDBLOCK)) return false;
    ends_writing_ = false;
    // Stopped before anything was written: the close records them.
    if (error == AppError::io_code(ECANCELED)) return true;
    handed_ends_.clear();
    lock.unlock();
    log_unrecorded(context_, error);
    return true;
  }
}

void DownloadQueue::retry_failed_jobs() {
  std::vector<DownloadJob> requeued;
  {
    std::lock_guard lock(mu_);
    for (auto& slot : jobs_) {
      if (slot->status != DownloadStatus::Failed) continue;
      DownloadJob& job = writable(slot);
      pause_requests_.erase(job.id);
      cancel_flags_[job.id] = CancelFlag();
      job.status = DownloadStatus::Queued;
      job.error.reset();
      job.errorKind.reset();
      job.technicalDetails.reset();
      requeued.push_back(job);
    }
  }
  for (const auto& job : requeued) emit_download_status(context_, job);
  wake_.notify();
}

void DownloadQueue::reorder_jobs(const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(mu_);
    std::vector<bool> moved(jobs_.size(), false);
    QueueView reordered;
    reordered.reserve(jobs_.size());
    for (const auto& id : ids) {
      auto it = index_.find(id);
      if (it == index_.end() || moved[it->second]) continue;
      moved[it->second] = true;
      reordered.push_back(std::move(jobs_[it->second]));
    }
    for (size_t i = 0; i < jobs_.size(); ++i)
      if (!moved[i]) reordered.push_back(std::move(jobs_[i]));
    jobs_ = std::move(reordered);
    rebuild_index_locked();
  }
  wake_.notify();
}

void DownloadQueue::set_parallel_limit(uint32_t limit) {
  limit_.store(clamp_parallel_limit(limit));
  wake_.notify();
}

void DownloadQueue::start_job(Taken taken) {
  auto self = shared_from_this();
  // The hand-back of a job whose task could not run to its end. Only for
  // this run: once handed back, the job may already run again.
  auto fail = [run = taken.run](const std::shared_ptr<DownloadQueue>& queue,
                                const DownloadJob& job) {
    DownloadJob failed = job;
    failed.status = DownloadStatus::Failed;
    failed.error = std::string(kApplicationErrorMessage);
    failed.errorKind.reset();
    failed.completedAt = now_time_text();
    queue->hand_back_run(run, std::move(failed));
  };
  TaskHandle handle;
  if (auto tasks = tasks_.lock()) {
    handle = tasks->spawn("download-job", [self, taken, fail](std::stop_token stop) {
      try {
        self->options_.run_job(taken.job, taken.cancel, self, stop);
      } catch (...) {
        fail(self, taken.job);
        throw;  // the group logs it
      }
      // A runner that forgot the hand-back must not keep the slot.
      fail(self, taken.job);
    });
  }
  if (handle) return;
  // A group that closes takes no new threads: the program is quitting, and
  // the job taken at that moment ends as a cancel, which the user can start
  // again, not as a failure of its own.
  auto tasks = tasks_.lock();
  if (tasks && tasks->closing()) {
    DownloadJob cancelled = cancelled_copy(taken.job);
    cancelled.completedAt = now_time_text();
    hand_back_run(taken.run, std::move(cancelled));
  } else {
    fail(self, taken.job);
  }
}

void DownloadQueue::run_worker(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto taken = next_queued_job();
    if (!taken) {
      if (!wake_.wait(stop)) return;
      continue;
    }
    if (taken->others_active) sleep_unless_stopped(options_.stagger, stop);
    start_job(std::move(*taken));
  }
}

JobServices DownloadQueue::job_services() {
  JobServices services;
  services.context = job_context_;
  services.timings = options_.job;
  services.tasks = tasks_.lock();
  services.notices = &notices();
  services.hand_back = [self = shared_from_this()](std::string_view id, DownloadJob final_job) {
    return self->store_job_update(id, std::move(final_job));
  };
  return services;
}

void run_download_job(DownloadJob job, const CancelFlag& cancel,
                      const std::shared_ptr<DownloadQueue>& queue, std::stop_token stop) {
  run_download_job(std::move(job), cancel, queue->job_services(), std::move(stop));
}

std::shared_ptr<DownloadQueue> create_download_queue(const AppContext& context, uint32_t limit,
                                                     QueueOptions options) {
  auto queue = std::make_shared<DownloadQueue>(context, limit, std::move(options));
  // No job of this run has an id yet: every job folder is an earlier run's.
  remove_orphan_job_temp_dirs(context.env, {});
  if (context.tasks)
    context.tasks->spawn("download-queue",
                         [queue](std::stop_token stop) { queue->run_worker(stop); });
  return queue;
}

}  // namespace halvexa
