#pragma once
// The task of one download job: up to four attempts, a growing back-off
// between attempts whose failure may pass, and at the end the notice and the
// hand-back of the final job to whoever runs it (the queue), which records
// and announces it. The task knows the queue only through JobServices.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloader/download/attempt.hpp"
#include "downloader/download/cancel_flag.hpp"
#include "records/download.hpp"
#include "shared/context.hpp"

namespace halvexa {

class NotifyBatch;
class TaskGroup;

inline constexpr uint32_t kMaxAttempts = 4;
// Back-off steps before the second, third and fourth attempts: 4, 8, 16.
constexpr uint32_t backoff_steps(uint32_t attempts_made) {
  return 4u << (attempts_made - 1);
}

struct JobTimings {
  // The waits between attempts are backoff_steps of these; the cancel flag
  // is looked at before every step.
  std::chrono::milliseconds backoff_step{1000};
  AttemptTimings attempt;
};

// What a job task takes from the queue that runs it.
struct JobServices {
  // Its status and progress events also update the job's entry.
  AppContext context;
  JobTimings timings;
  // Where the notices' work runs; may be empty.
  std::shared_ptr<TaskGroup> tasks;
  NotifyBatch* notices = nullptr;
  // Takes the final job; false when the job is no longer listed.
  std::function<bool(std::string_view id, DownloadJob final_job)> hand_back;
};

// Runs the job to its end and hands the final job back, whatever happens. A
// stop request (shutdown) ends it as a cancel does.
void run_download_job(DownloadJob job, const CancelFlag& cancel, const JobServices& services,
                      std::stop_token stop = {});

// A failure that may pass: its failure kind is not a permanent one (private,
// removed or restricted videos, a missing tool or cookie browser, a cancel,
// an unsupported format, a folder or drive that refuses the file). A job
// without a kind failed for a cause nobody named, which may pass.
bool is_retryable_failure(const DownloadJob& job);

}  // namespace halvexa
