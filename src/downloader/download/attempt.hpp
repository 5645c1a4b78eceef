#pragma once
// One download attempt: yt-dlp run once for a job, its output read line by
// line into the job's progress, and the run turned into the job's end state
// (cancelled, skipped, completed or failed), or an error when the attempt
// could not run yt-dlp at all.
//
// yt-dlp runs in a process group of its own. The wait watches both pipes,
// the exit and the job's cancel flag; a cancel kills the group within one
// poll interval even while yt-dlp prints nothing (a long merge). Once
// yt-dlp has exited, whatever is left of its group (an ffmpeg still holding
// the pipes) is killed, and the pipes are read to their end within a bounded
// time, every line handled. Lines that are not valid UTF-8 are decoded
// lossily and reading goes on, so yt-dlp never blocks on a full pipe or dies
// of a closed one.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "downloader/download/cancel_flag.hpp"
#include "records/download.hpp"
#include "sites/errors.hpp"
#include "stores/settings.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

struct AppContext;

struct AttemptTimings {
  // How long the pipes may stay open once yt-dlp has exited and the rest of
  // its group was killed.
  std::chrono::milliseconds drain_limit{2000};
  std::chrono::milliseconds probe_timeout{20000};
};

inline constexpr int kCancelledExitCode = 130;
// A failed attempt's messages of its own: yt-dlp ended well but reported no
// file; the file it reported is cut short; the drive filled up.
inline constexpr std::string_view kNoFileMessage = failure_message(FailureKind::NoFile);
inline constexpr std::string_view kIncompleteFileMessage =
    failure_message(FailureKind::IncompleteFile);
inline constexpr std::string_view kDriveFullMessage = failure_message(FailureKind::DiskFull);
inline constexpr size_t kTechnicalDetailsLimit = 8000;
// The most of yt-dlp's standard error an attempt keeps (its tail).
inline constexpr size_t kErrorTextLimit = 1024 * 1024;

// The whole yt-dlp command line of an attempt, in its fixed order; `temp_dir`
// is the job's own temporary folder. Errors of the format selector and of
// the cookie browser end the attempt.
Result<std::vector<std::string>> build_attempt_args(
    const AppContext& context, const ToolPaths& tools, const AppSettings& settings,
    const DownloadJob& job, std::string_view quality, const std::filesystem::path& temp_dir);

// Runs one attempt. The returned job is `failed`, `cancelled`, `skipped` or
// `completed`, a failed or cancelled one with its failure kind; none of
// these ends is announced here (the queue announces the job's end once it
// has it back).
// An error means yt-dlp did not run to an end: a refused link (no event at
// all), a missing tool, a refused format or quality, no temporary folder, a
// child that could not be started or waited for.
Result<DownloadJob> run_download_attempt(const AppContext& context, const DownloadJob& job,
                                         const AppSettings& settings, std::string_view quality,
                                         const CancelFlag& cancel, std::stop_token stop = {},
                                         const AttemptTimings& timings = {});

// Sends download://status for the job. Never fails.
void emit_download_status(const AppContext& context, const DownloadJob& job);
void emit_download_status(const Host& host, const DownloadJob& job);

// A copy in which every argument starting with "--cookies" reads
// "--cookies-from-browser", so a cookie file's path never reaches the log.
std::vector<std::string> mask_cookie_args(const std::vector<std::string>& args);
// mask_cookie_args joined with single spaces.
std::string ytdlp_args_text(const std::vector<std::string>& args);

// The text cut after the first whole character that reaches `limit` bytes,
// followed by a line feed and "…"; a text within the limit comes back whole.
std::string truncate_text(std::string_view text, size_t limit);

// The path is there, names an existing file and is acceptable for the format.
bool has_acceptable_output(const std::optional<std::string>& path, std::string_view format);

}  // namespace halvexa
