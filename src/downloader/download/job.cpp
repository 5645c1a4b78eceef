#include "downloader/download/job.hpp"

#include <array>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "downloader/download/job_temp.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"
#include "sites/errors.hpp"
#include "stores/settings.hpp"

namespace halvexa {

namespace {

// The phrases are ASCII, and no character outside ASCII lower-cases into
// one of their letters, so ASCII case folding finds exactly what full
// Unicode lower-casing would.
constexpr std::string_view kPermanentPhrases[] = {
    "private video",
    "video unavailable",
    "age-restricted",
    "channel membership",
    "members-only",
    "login required",
    "sign in to confirm",
    "this video has been removed",
    "account associated with this video has been terminated",
    "ffmpeg is missing",
    "is missing or unavailable",
    "download was cancelled",
    "unsupported format",
    // The drive, not the network: a retry would fetch the whole file again
    // only to meet the same refusal.
    "the download folder",
    "read-only file system",
    "[errno 30]",
    "permission denied",
    "[errno 13]",
    "no space left on device",
    "[errno 28]",
    "not enough free space",
    // yt-dlp ended well and said what it did; a second run says the same.
    "ended without saving a file",
};

DownloadJob ended_copy(const DownloadJob& job, DownloadStatus status, std::string error) {
  DownloadJob out = job;
  out.status = status;
  out.error = std::move(error);
  out.completedAt = now_time_text();
  return out;
}

}  // namespace

bool is_retryable_failure(const DownloadJob& job) {
  // The cause, never what was printed beside it: the job's message (the
  // program's own text, or the one read from yt-dlp's errors) and yt-dlp's
  // "ERROR:" lines. A warning, a title or a file name in the output decides
  // nothing.
  std::string joined = job.error.value_or("");
  const std::string details = job.technicalDetails.value_or("");
  for (std::string_view line : text::lines(details)) {
    line = text::trim(line);
    if (!line.starts_with("ERROR:")) continue;
    joined.push_back('\n');
    joined.append(line);
  }
  for (auto phrase : kPermanentPhrases)
    if (text::icontains_ascii(joined, phrase)) return false;
  return true;
}

void emit_download_status(const Host& host, const DownloadJob& job) {
  emit_event(host, kEventDownloadStatus, json::to_json(download_status_payload(job)));
}

void emit_download_status(const AppContext& context, const DownloadJob& job) {
  emit_download_status(context.host, job);
}

void run_download_job(DownloadJob job, const CancelFlag& cancel,
                      const std::shared_ptr<DownloadQueue>& queue, std::stop_token stop) {
  const AppContext& context = queue->context();
  const JobTimings& timings = queue->options().job;
  const AppSettings settings = load_settings(context.env);
  auto stopped = [&] { return cancel.is_set() || stop.stop_requested(); };

  uint32_t attempts = 0;
  std::optional<DownloadJob> last_failed;
  DownloadJob final_job;
  while (true) {
    // The end itself is announced once, by the queue when it takes the job
    // back.
    if (stopped()) {
      final_job =
          ended_copy(job, DownloadStatus::Cancelled, std::string(kDownloadCancelledMessage));
      break;
    }
    if (attempts == 0) {
      attempts = 1;
    } else if (attempts >= kMaxAttempts) {
      final_job = last_failed ? *last_failed
                              : ended_copy(job, DownloadStatus::Failed,
                                           std::string(kDownloadFailedMessage));
      break;
    } else {
      const uint32_t steps = 4u << (attempts - 1);
      DownloadJob retry = last_failed ? *last_failed : job;
      retry.status = DownloadStatus::Preparing;
      retry.progress = 0;
      emit_download_status(context, retry);
      bool interrupted = false;
      for (uint32_t i = 0; i < steps && !interrupted; ++i) {
        if (stopped())
          interrupted = true;
        else
          sleep_unless_stopped(timings.backoff_step, stop);
      }
      if (interrupted || stopped()) continue;
      ++attempts;
    }

    auto result =
        run_download_attempt(context, job, settings, job.quality, cancel, stop, timings.attempt);
    if (!result) {
      DownloadJob failed =
          ended_copy(job, DownloadStatus::Failed, app_error_message(result.error()));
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

  auto tasks = queue->task_group();
  if (final_job.status == DownloadStatus::Completed || final_job.status == DownloadStatus::Skipped)
    notify(context.host, tasks.get(), kNoticeDownloadCompleted, final_job.title, queue->notices());
  else if (final_job.status == DownloadStatus::Failed)
    notify(context.host, tasks.get(), kNoticeDownloadFailed,
           final_job.error.value_or(final_job.title), queue->notices());

  const bool done =
      final_job.status == DownloadStatus::Completed || final_job.status == DownloadStatus::Skipped;
  const std::string id = job.id;
  // The history entry (unless it was a pause) and the status event.
  bool listed = queue->store_job_update(id, std::move(final_job));
  // A finished job needs no partial files; a removed one will never resume.
  if (done || !listed) remove_job_temp_dir(context.env, id);
}

}  // namespace halvexa
