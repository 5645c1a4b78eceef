#pragma once
// yt-dlp's output lines during a download, turned into the job's progress.
//
// The attempt that runs yt-dlp keeps one AttemptRunState and hands every line
// of both pipes, in arrival order, to handle_download_line together with the
// current monotonic time; the handler updates the attempt's copy of the job
// and says whether a "download://progress" event is due. The caller sends
// that event and logs the line, so the handler itself is pure and can be
// driven by a test clock. Per line it copies the line into the tail and
// otherwise works on slices of it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "records/download.hpp"
#include "records/events.hpp"
#include "stores/settings.hpp"

namespace halvexa {

using SteadyTime = std::chrono::steady_clock::time_point;

// At most one progress event per interval while streams download;
// post-processing lines and the first line of each stream always send one.
inline constexpr std::chrono::milliseconds kProgressEventInterval{180};

// What one line says; absent, 0 or false for what it does not say.
struct ParsedLine {
  std::optional<uint64_t> total_bytes = std::nullopt;
  std::optional<double> speed = std::nullopt;             // bytes per second
  std::optional<uint64_t> eta = std::nullopt;             // seconds
  std::optional<double> percent = std::nullopt;           // of the current stream, not clamped
  std::optional<std::string> destination = std::nullopt;  // the file a new stream is written to
  std::optional<std::string> file_path = std::nullopt;    // a final or post-processed file
  uint64_t downloaded_bytes = 0;
  // The number of formats yt-dlp chose ("137+251" is two streams to merge);
  // 0 when the line does not say.
  uint32_t streams = 0;
  bool already_downloaded = false;
  // The file is already recorded in the download archive: nothing is fetched.
  bool in_archive = false;
  bool new_destination = false;
  bool post_processing = false;
  // A "FILE::" line: yt-dlp reports the file it has written.
  bool printed_file = false;
  // A "CODECS::" line saying the video has no sound at all ("none").
  bool without_sound = false;
  // A "CODECS::" line.
  bool printed_codecs = false;
  bool operator==(const ParsedLine&) const = default;
};

// The path of a "FILE::" line printed in yt-dlp's JSON form (a quoted
// string with its escapes); a "\udcXX" escape, Python's stand-in for a byte
// of a name that is not UTF-8, gives that byte back. None for anything that
// is not one whole JSON string.
std::optional<std::string> decode_printed_path(std::string_view quoted);

// A line of interest, or none. Markers are recognised only at the start of
// the trimmed line, so a title quoted inside a message decides nothing; the
// "already been downloaded" notice counts only on a "[download] " line.
std::optional<ParsedLine> parse_ytdlp_line(std::string_view line);
// A "[download] ... 45.3% of 10.00MiB at 2.50MiB/s ETA 00:12" line (already
// trimmed). A percentage that does not read, or is not finite, gives none.
std::optional<ParsedLine> parse_download_progress(std::string_view trimmed);
// "10B", "1.5KiB", "2MiB", "3GiB" (binary units only, case-sensitive).
std::optional<uint64_t> parse_size_bytes(std::string_view text);
// A number, or a text that reads as one; none for anything else.
std::optional<double> progress_value_as_f64(const std::optional<json::Value>& value);
// The fraction cut off; below 0 and NaN give 0, 2^64 and above the maximum.
uint64_t count_from_f64(double value);

// How the percentages of the separate streams become one progress value:
// 0-46 for the first stream of a video job, 46-92 for the next, 0-92 for an
// audio job, 96 while post-processing; it never falls within an attempt.
struct ProgressMapping {
  double last_percent = 0.0;  // of the stream being downloaded
  double overall = 0.0;
  uint32_t pass = 0;  // streams after the first
  bool audio_only = false;
  // yt-dlp chose one format, so no second stream follows: that one stream
  // takes the whole range, as an audio job's does.
  bool single_stream = false;
  bool operator==(const ProgressMapping&) const = default;
};

// The last 40 lines of output, kept for the failure details. The slots keep
// their storage, so a steady stream of lines costs no allocation.
class OutputTail {
 public:
  static constexpr size_t kCapacity = 40;
  void push(std::string_view line);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<std::string> lines() const;  // oldest first
  std::string joined() const;              // the lines with a line feed between them

 private:
  std::array<std::string, kCapacity> ring_;
  size_t start_ = 0;
  size_t size_ = 0;
};

struct AttemptRunState {
  OutputTail output_tail;
  bool already_downloaded = false;  // never reset within the attempt
  ProgressMapping progress;
  SteadyTime last_progress_event;
  // The attempt's temporary folder, ending in "/": a file there that "has
  // already been downloaded" is a stream kept from an earlier attempt, not
  // the finished download.
  std::string temp_prefix;
  // The current stream is a side file (subtitles), which moves no progress.
  bool side_stream = false;
  // The last file of the job's format that yt-dlp reported written.
  std::optional<std::string> reported_file;
  // Every file yt-dlp said it writes in this attempt (its destinations,
  // merges, extractions, conversions, moves and printed files), as printed:
  // the only files a failed attempt may remove.
  std::vector<std::string> named_files;
  // The file that yt-dlp says "has already been downloaded" outside the
  // temporary folder, as printed.
  std::optional<std::string> existing_file;
  // yt-dlp found the video in the download archive.
  bool in_archive = false;
  // yt-dlp says the video it saved has no sound, so none is looked for.
  bool without_sound = false;
};

// The state of an attempt that starts at `start`: an audio-only mapping for
// an "mp3" job, and a last event far enough back that the first parsed line
// sends one.
AttemptRunState new_attempt_run_state(std::string_view format, SteadyTime start,
                                      std::string_view temp_dir = {});

// What a line changed.
struct LineUpdate {
  bool parsed = false;  // the line was of interest and the job's live fields were set
  std::optional<DownloadProgressPayload> event;  // to send as "download://progress"
};

// Keeps the line in the tail; for a line of interest sets the job's status
// (downloading, or merging while post-processing), progress, byte counts,
// speed, ETA and, for a finished file of the job's format, `outputPath`.
// `now` is the caller's monotonic time.
LineUpdate handle_download_line(AttemptRunState& state, DownloadJob& job, std::string_view line,
                                SteadyTime now);

// What yt-dlp said went wrong: its "ERROR:" lines, joined with line feeds.
// Without any, the lines that are neither warnings nor "[...]" lines (a
// Python traceback's), so that no warning, title or file name printed
// beside the failure decides what the failure was.
std::string ytdlp_error_lines(std::string_view text);

// Whether each output line also goes to the log (at "debug").
inline bool logs_output_lines(const AppSettings& settings) {
  return settings.enableTechnicalLogs || settings.debugMode;
}

}  // namespace halvexa
