/*
 * Takes one job through its attempts, then sends the notice, hands the job back and clears its
 * temporary folder. A failure that may pass is kept in `last_failed` and leads back to the top of
 * the loop, where a stop is looked for first, then the attempt limit, then the back-off. Every way
 * out of the loop sets `final_job`, the value all later steps work from.
 */
#include "downloader/download/job.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "downloader/download/job_temp.hpp"
#include "downloader/queue/wake_signal.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"
#include "sites/errors.hpp"
#include "stores/settings.hpp"

namespace halvexa {

namespace {

DownloadJob ended_copy(const DownloadJob& job, DownloadStatus status, FailureKind kind,
                       std::string error) {
  DownloadJob out = job;
  out.status = status;
  out.error = std::move(error);
  // Stored as the kind's name, which is_retryable_failure turns back into a kind.
  out.errorKind = std::string(failure_info(kind).name);
  out.completedAt = now_time_text();
  return out;
}

}  // namespace

bool is_retryable_failure(const DownloadJob& job) {
  if (!job.errorKind) return true;
  auto kind = failure_kind_named(*job.errorKind);
  // A name that matches no known kind is treated like a missing one and may be retried.
  return !kind || !failure_info(*kind).permanent;
}

void run_download_job(DownloadJob job, const CancelFlag& cancel, const JobServices& services,
                      std::stop_token stop) {
  const AppContext& context = services.context;
  const JobTimings& timings = services.timings;
  // Read once, so all attempts of this run share the same settings.
  const AppSettings settings = load_settings(context.env);
  auto stopped = [&] { return cancel.is_set() || stop.stop_requested(); };

  uint32_t attempts = 0;
  std::optional<DownloadJob> last_failed;
  DownloadJob final_job;
  while (true) {
    // The end itself is announced once, by the queue when it takes the job
    // back.
    if (stopped()) {
      final_job = ended_copy(job, DownloadStatus::Cancelled, FailureKind::Cancelled,
                             std::string(kDownloadCancelledMessage));
      break;
    }
    if (attempts == 0) {
      attempts = 1;
    } else if (attempts >= kMaxAttempts) {
      // Reached after the fourth failed attempt, whose own error becomes the job's.
      final_job = last_failed ? *last_failed
                              : ended_copy(job, DownloadStatus::Failed, FailureKind::Unknown,
                                           std::string(kDownloadFailedMessage));
      break;
    } else {
      // With the default step of 1000 ms the waits are 4, 8 and 16 seconds, 28 in all.
      const uint32_t steps = backoff_steps(attempts);
      // This copy serves the status event only; the next attempt starts again from the untouched
      // `job`.
      DownloadJob retry = last_failed ? *last_failed : job;
      retry.status = DownloadStatus::Preparing;
      retry.progress = 0;
      emit_download_status(context, retry);
      bool interrupted = false;
      // The sleep is given only the stop token, so a cancel is noticed between steps; short steps
      // keep that delay small.
      for (uint32_t i = 0; i < steps && !interrupted; ++i) {
        if (stopped())
          interrupted = true;
        else
          sleep_unless_stopped(timings.backoff_step, stop);
      }
      // Back to the top, where the same stop gives the job its Cancelled ending.
      if (interrupted || stopped()) continue;
      ++attempts;
    }

    auto result =
        run_download_attempt(context, job, settings, job.quality, cancel, stop, timings.attempt);
    if (!result) {
      DownloadJob failed = ended_copy(job, DownloadStatus::Failed, failure_kind_of(result.error()),
                                      app_error_message(result.error()));
      if (is_retryable_failure(failed)) {
        last_failed = std::move(failed);
        continue;
      }
      final_job = std::move(failed);
      break;
    }
    DownloadJob& ended = *result;
    if (ended.status == DownloadStatus::Completed || ended.status == DownloadStatus::Skipped ||
        ended.status == DownloadStatus::Cancelled) {
      final_job = std::move(ended);
      break;
    }
    if (ended.status == DownloadStatus::Failed && !is_retryable_failure(ended)) {
      final_job = std::move(ended);
      break;
    }
    last_failed = std::move(ended);
  }

  NotifyBatch& notices = services.notices ? *services.notices : process_notify_batch();
  TaskGroup* tasks = services.tasks.get();
  // A cancelled job gets no notice. This must precede the hand-back, which moves `final_job` away;
  // `done` is worked out early for the same reason.
  if (final_job.status == DownloadStatus::Completed || final_job.status == DownloadStatus::Skipped)
    notify(context.host, tasks, kNoticeDownloadCompleted, final_job.title, notices);
  else if (final_job.status == DownloadStatus::Failed)
    notify(context.host, tasks, kNoticeDownloadFailed, final_job.error.value_or(final_job.title),
           notices);

  const bool done =
      final_job.status == DownloadStatus::Completed || final_job.status == DownloadStatus::Skipped;
  // Without a `hand_back` the job counts as unlisted, and its folder is removed. A failed or
  // cancelled job that is still listed keeps its partial files.
  const std::string id = job.id;
  // The history entry (unless it was a pause) and the status event.
  bool listed = services.hand_back && services.hand_back(id, std::move(final_job));
  // A finished job needs no partial files; a removed one will never resume.
  if (done || !listed) remove_job_temp_dir(context.env, id);
}

}  // namespace halvexa
