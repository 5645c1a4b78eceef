#pragma once
// The task of one download job: up to four attempts, a growing back-off
// between attempts whose failure may pass, and at the end the notice and the
// hand-back of the final job to the queue, which records and announces it.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "core/host.hpp"
#include "downloader/download/attempt.hpp"
#include "downloader/download/cancel_flag.hpp"
#include "records/download.hpp"

namespace halvexa {

struct AppContext;
class DownloadQueue;

struct JobTimings {
  // The waits before the second, third and fourth attempts are 4, 8 and 16
  // steps; the cancel flag is looked at before every step.
  std::chrono::milliseconds backoff_step{1000};
  AttemptTimings attempt;
};

inline constexpr uint32_t kMaxAttempts = 4;

// Runs the job to its end with the queue's context and timings, and hands
// the final job to the queue with store_job_update, whatever happens. A stop
// request (shutdown) ends it as a cancel does.
void run_download_job(DownloadJob job, const CancelFlag& cancel,
                      const std::shared_ptr<DownloadQueue>& queue, std::stop_token stop = {});

// A failure that may pass: its message and the "ERROR:" lines of its
// technical details hold none of the phrases of a permanent one (private,
// removed or restricted videos, a missing tool, a cancel, an unsupported
// format, a folder or drive that refuses the file).
bool is_retryable_failure(const DownloadJob& job);

// Sends download://status for the job. Never fails.
void emit_download_status(const AppContext& context, const DownloadJob& job);
void emit_download_status(const Host& host, const DownloadJob& job);

}  // namespace halvexa
