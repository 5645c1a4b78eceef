#pragma once
// The payloads of the events the core sends to the page, with the events'
// names. Every payload is written compact.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "records/download.hpp"
#include "records/download_status.hpp"
#include "records/video.hpp"

namespace halvexa {

inline constexpr std::string_view kEventDownloadStatus = "download://status";
inline constexpr std::string_view kEventDownloadProgress = "download://progress";
inline constexpr std::string_view kEventDownloadsQueued = "downloads://queued";
inline constexpr std::string_view kEventAnalyzeProgress = "analyze://progress";
inline constexpr std::string_view kEventToolsJob = "tools://job";
inline constexpr std::string_view kEventWatchNew = "watch://new";
inline constexpr std::string_view kEventScheduleUpdated = "schedule://updated";
inline constexpr std::string_view kEventClipboardUrls = "clipboard://urls";
inline constexpr std::string_view kEventDeepLinkResult = "deeplink://result";
inline constexpr std::string_view kEventAppNotice = "app://notice";
inline constexpr std::string_view kEventAppUpdateProgress = "app-update://progress";
inline constexpr std::string_view kEventLogMessage = "log://message";

// download://status, on every status change of a job.
struct DownloadStatusPayload {
  std::string taskId;
  DownloadStatus status = DownloadStatus::Queued;
  std::optional<std::string> error;
  std::optional<std::string> technicalDetails;
  std::optional<std::string> outputPath;
  double progress = 0.0;
  // The failure kind's name, for the page's update hint.
  std::optional<std::string> errorKind;
  bool operator==(const DownloadStatusPayload&) const = default;
};

// Every field copied from the job.
DownloadStatusPayload download_status_payload(const DownloadJob& job);

// download://progress, while a job runs.
struct DownloadProgressPayload {
  std::string taskId;
  DownloadStatus status = DownloadStatus::Downloading;  // or merging
  double progress = 0.0;
  uint64_t downloadedBytes = 0;
  std::optional<uint64_t> totalBytes;
  std::optional<double> speed;
  std::optional<uint64_t> eta;
  std::optional<std::string> filename;  // when the line behind the event named one
  bool operator==(const DownloadProgressPayload&) const = default;
};

inline constexpr std::string_view kAnalyzeProgressMessage = "Analyzing videos...";

// analyze://progress.
struct AnalyzeProgressPayload {
  uint64_t current = 1;  // counted from 1
  uint64_t total = 1;
  std::string message = std::string(kAnalyzeProgressMessage);
  bool operator==(const AnalyzeProgressPayload&) const = default;
};

// Why a link handed over through the URL scheme was refused.
enum class DeepLinkRejectReason { TooLong, Malformed, MissingUrl, NotHttp, Blocked, Unsupported };

// The name a log line of a refusal shows ("MissingUrl"); JSON carries the
// snake_case name ("missing_url").
std::string_view deep_link_reject_reason_log_name(DeepLinkRejectReason reason);

// deeplink://result, and an item of peek_deep_link_results.
struct DeepLinkResult {
  uint64_t id = 0;  // unique within a run
  bool accepted = false;
  std::optional<std::string> url;              // null when refused
  std::optional<DeepLinkRejectReason> reason;  // null when accepted
  bool operator==(const DeepLinkResult&) const = default;
};

// app://notice.
struct AppNotice {
  std::string title;
  std::string body;
  bool operator==(const AppNotice&) const = default;
};

// app-update://progress, for each received piece of the update package.
struct UpdateProgress {
  uint64_t downloaded = 0;        // in total so far
  std::optional<uint64_t> total;  // when the server announced it
  bool operator==(const UpdateProgress&) const = default;
};

// log://message, and an item of get_logs.
struct LogEntry {
  std::string timestamp;  // time text
  std::string level;      // "debug", "info", "warn" or "error"
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<DownloadStatusPayload> {
  static constexpr std::string_view name = "DownloadStatusPayload";
  static constexpr auto fields =
      std::make_tuple(required("taskId", &DownloadStatusPayload::taskId),
                      required("status", &DownloadStatusPayload::status),
                      optional("error", &DownloadStatusPayload::error),
                      optional("technicalDetails", &DownloadStatusPayload::technicalDetails),
                      optional("outputPath", &DownloadStatusPayload::outputPath),
                      required("progress", &DownloadStatusPayload::progress),
                      optional("errorKind", &DownloadStatusPayload::errorKind));
};

template <>
struct RecordInfo<DownloadProgressPayload> {
  static constexpr std::string_view name = "DownloadProgressPayload";
  static constexpr auto fields =
      std::make_tuple(required("taskId", &DownloadProgressPayload::taskId),
                      required("status", &DownloadProgressPayload::status),
                      required("progress", &DownloadProgressPayload::progress),
                      required("downloadedBytes", &DownloadProgressPayload::downloadedBytes),
                      optional("totalBytes", &DownloadProgressPayload::totalBytes),
                      optional("speed", &DownloadProgressPayload::speed),
                      optional("eta", &DownloadProgressPayload::eta),
                      optional("filename", &DownloadProgressPayload::filename));
};

template <>
struct RecordInfo<AnalyzeProgressPayload> {
  static constexpr std::string_view name = "AnalyzeProgressPayload";
  static constexpr auto fields =
      std::make_tuple(required("current", &AnalyzeProgressPayload::current),
                      required("total", &AnalyzeProgressPayload::total),
                      required("message", &AnalyzeProgressPayload::message));
};

template <>
struct EnumInfo<DeepLinkRejectReason> {
  static constexpr std::string_view type_name = "DeepLinkRejectReason";
  static constexpr std::array<std::string_view, 6> names = {"too_long", "malformed", "missing_url",
                                                            "not_http", "blocked",   "unsupported"};
};

template <>
struct RecordInfo<DeepLinkResult> {
  static constexpr std::string_view name = "DeepLinkResult";
  static constexpr auto fields = std::make_tuple(
      required("id", &DeepLinkResult::id), required("accepted", &DeepLinkResult::accepted),
      optional("url", &DeepLinkResult::url), optional("reason", &DeepLinkResult::reason));
};

template <>
struct RecordInfo<AppNotice> {
  static constexpr std::string_view name = "AppNotice";
  static constexpr auto fields =
      std::make_tuple(required("title", &AppNotice::title), required("body", &AppNotice::body));
};

template <>
struct RecordInfo<UpdateProgress> {
  static constexpr std::string_view name = "UpdateProgress";
  static constexpr auto fields =
      std::make_tuple(required("downloaded", &UpdateProgress::downloaded),
                      optional("total", &UpdateProgress::total));
};

template <>
struct RecordInfo<LogEntry> {
  static constexpr std::string_view name = "LogEntry";
  static constexpr auto fields =
      std::make_tuple(required("timestamp", &LogEntry::timestamp),
                      required("level", &LogEntry::level), required("message", &LogEntry::message));
};

}  // namespace halvexa::json
