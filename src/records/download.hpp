#pragma once
// The download job as the queue keeps it and the page sees it, and the
// record a yt-dlp progress line is read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "records/download_status.hpp"

namespace halvexa {

// A job is active while queued, preparing, downloading or merging.
constexpr bool is_active_status(DownloadStatus s) {
  return s < DownloadStatus::Completed;
}
// Completed, failed, cancelled and skipped end a job and go into the history;
// paused is neither active nor ended.
constexpr bool is_ended_status(DownloadStatus s) {
  return s >= DownloadStatus::Completed && s <= DownloadStatus::Skipped;
}

// One download in the queue; jobs live only in memory.
struct DownloadJob {
  std::string id;  // version-4 UUID made when queued
  std::string videoId;
  std::string url;  // normalised
  std::string title;
  std::optional<std::string> thumbnail;
  std::optional<double> duration;  // seconds
  std::optional<std::string> uploader;
  std::string quality;  // as ordered
  std::string format;   // as ordered
  DownloadStatus status = DownloadStatus::Queued;
  double progress = 0.0;        // overall percentage 0..100
  std::optional<double> speed;  // bytes per second
  std::optional<uint64_t> eta;  // seconds left
  uint64_t downloadedBytes = 0;
  std::optional<uint64_t> totalBytes;
  std::optional<std::string> outputPath;  // the finished file
  std::optional<std::string> outputDir;   // the folder the job writes into
  std::optional<std::string> error;       // user message of a failure or cancel
  std::optional<std::string> technicalDetails;
  std::optional<std::string> startedAt;  // time text; set when queued and at each attempt
  std::optional<std::string> completedAt;
  std::optional<std::string> audioLanguage;  // the video's selectedAudio

  // Taken from the video when queued and never written: the queue compares
  // the playlist id to refuse a duplicate, the download names folders and
  // files from all three.
  std::optional<std::string> playlistId;
  std::optional<std::string> playlistTitle;
  std::optional<int64_t> playlistIndex;

  // The name of the failure kind behind `error` (sites/errors.hpp), which
  // the retry decision reads; the page has it from download://status.
  std::optional<std::string> errorKind;

  bool operator==(const DownloadJob&) const = default;
};

// The five values of a machine-readable yt-dlp progress line, each as read
// (absent when null or missing); the output parser takes the numbers out.
struct ProgressJson {
  std::optional<json::Value> d;   // bytes downloaded
  std::optional<json::Value> t;   // total bytes
  std::optional<json::Value> te;  // estimated total bytes
  std::optional<json::Value> s;   // speed in bytes per second
  std::optional<json::Value> e;   // seconds left
  bool operator==(const ProgressJson&) const = default;
};

// A job as compact JSON (22 keys); a list of jobs (start_downloads, get_queue).
// The same text as json::to_json of the record, appended to `out`.
void append_download_job(std::string& out, const DownloadJob& job);
std::string serialize_download_job(const DownloadJob& job);
std::string serialize_download_jobs(const std::vector<DownloadJob>& jobs);

// Reads a progress line's JSON: an array of exactly five values, or an object
// with the keys d, t, te, s and e.
Result<ProgressJson> parse_progress_json(std::string_view text);

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<DownloadJob> {
  static constexpr std::string_view name = "DownloadJob";
  static constexpr auto fields = std::make_tuple(
      required("id", &DownloadJob::id), required("videoId", &DownloadJob::videoId),
      required("url", &DownloadJob::url), required("title", &DownloadJob::title),
      optional("thumbnail", &DownloadJob::thumbnail), optional("duration", &DownloadJob::duration),
      optional("uploader", &DownloadJob::uploader), required("quality", &DownloadJob::quality),
      required("format", &DownloadJob::format), required("status", &DownloadJob::status),
      required("progress", &DownloadJob::progress), optional("speed", &DownloadJob::speed),
      optional("eta", &DownloadJob::eta),
      required("downloadedBytes", &DownloadJob::downloadedBytes),
      optional("totalBytes", &DownloadJob::totalBytes),
      optional("outputPath", &DownloadJob::outputPath),
      optional("outputDir", &DownloadJob::outputDir), optional("error", &DownloadJob::error),
      optional("technicalDetails", &DownloadJob::technicalDetails),
      optional("startedAt", &DownloadJob::startedAt),
      optional("completedAt", &DownloadJob::completedAt),
      optional("audioLanguage", &DownloadJob::audioLanguage));
};

template <>
struct RecordInfo<ProgressJson> {
  static constexpr std::string_view name = "ProgressJson";
  static constexpr auto fields =
      std::make_tuple(optional("d", &ProgressJson::d), optional("t", &ProgressJson::t),
                      optional("te", &ProgressJson::te), optional("s", &ProgressJson::s),
                      optional("e", &ProgressJson::e));
};

}  // namespace halvexa::json
