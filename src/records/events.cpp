/*
 * Builds the status payload from a job and names link refusals for the log.
 */
#include "records/events.hpp"

namespace halvexa {

DownloadStatusPayload download_status_payload(const DownloadJob& job) {
  // Filled by position, so this order must follow the payload's members; swapping two of the
  // optional strings would still compile.
  return {job.id,         job.status,   job.error,    job.technicalDetails,
          job.outputPath, job.progress, job.errorKind};
}

std::string_view deep_link_reject_reason_log_name(DeepLinkRejectReason reason) {
  static constexpr std::array<std::string_view, 6> names = {"TooLong", "Malformed", "MissingUrl",
                                                            "NotHttp", "Blocked",   "Unsupported"};
  // Indexed by the enum's value, so the names keep its order: MissingUrl is 2 and picks the third.
  return names[static_cast<size_t>(reason)];
}

}  // namespace halvexa
