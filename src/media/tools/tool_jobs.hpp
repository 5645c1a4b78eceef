#pragma once
// Media-tool jobs: the in-memory job list, the thread that runs one ffmpeg
// job with its progress report, cancel, and the end of each job.
//
// ffmpeg writes into a hidden temporary file beside the output, which is
// renamed over the output only when ffmpeg succeeds; a failed or cancelled
// job removes only that temporary file, so a job never destroys a file of
// the user's. An output the user named replaces what is there; an
// automatically named one never replaces anything, not even a file that
// appeared under its name while the job ran (it then takes the next free
// name). Each job first removes the temporary files that a crash left in
// its output's folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/process.hpp"
#include "media/tools/tool_request.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

enum class ToolJobStatus : uint8_t { Queued, Running, Completed, Failed, Cancelled };

constexpr bool is_active_tool_status(ToolJobStatus s) {
  return s < ToolJobStatus::Completed;
}

struct ToolJob {
  std::string id;  // version-4 UUID
  std::string tool;
  ToolJobStatus status = ToolJobStatus::Running;
  float progress = 0;  // percent
  std::string inputPath;
  std::optional<std::string> outputPath;
  std::optional<std::string> error;  // message of a failed job
  std::string startedAt;             // local time text
  bool operator==(const ToolJob&) const = default;
};

std::string serialize_tool_job(const ToolJob& job);
std::string serialize_tool_jobs(const std::vector<ToolJob>& jobs);

// Newest first by the startedAt text, compared byte by byte; stable.
void sort_tool_jobs(std::vector<ToolJob>& jobs);

// Seconds of output written so far, from one line of ffmpeg's -progress
// report; nothing for other lines.
std::optional<double> parse_ffmpeg_progress(std::string_view line);

// The message of a job whose ffmpeg ended with a non-zero code, from the
// last lines of its error stream.
std::string ffmpeg_failure_message(std::string_view stderr_tail);

// The hidden file ffmpeg writes into for a job: same folder, same
// extension, so ffmpeg picks the same format from the name.
std::filesystem::path tool_temp_output(const std::filesystem::path& output,
                                       std::string_view job_id);

// Removes from `folder` the temporary files of tool jobs that are no longer
// running: only regular files named exactly as tool_temp_output names them
// (".halvexa-<uuid>.<output extension>"),
// that `owned` does not claim and that no job (of any process) holds locked.
// Answers how many it removed.
std::size_t remove_stale_tool_temps(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& owned = {});

// The system calls that put a finished file under an automatic name, each
// answering 0, or -1 with errno set. Empty ones are the system's own; a test
// puts in those of a file system that lacks them.
struct PlaceCalls {
  std::function<int(const char* from, const char* to)> rename_noreplace;
  std::function<int(const char* from, const char* to)> link;
};

struct ToolsManagerOptions {
  // At most one progress event per job in this time.
  std::chrono::milliseconds publish_interval{200};
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(30)};
  PlaceCalls place_calls;
};

// The media-tool state of the application: shared by the commands and every
// job thread for the whole run. All operations are thread-safe.
class ToolsManager {
 public:
  // `host` carries the tools://job events; `tools` is where ffmpeg and
  // ffprobe are looked for at each start.
  ToolsManager(Host host, ToolContext tools, ToolsManagerOptions options = {});
  // Cancels every running job and waits for its thread.
  ~ToolsManager();
  ToolsManager(const ToolsManager&) = delete;
  ToolsManager& operator=(const ToolsManager&) = delete;

  // Validates, finds ffmpeg, probes the input, builds the command, makes the
  // job (running, progress 0), sends its first event and starts its thread.
  // Errors carry the user text (app_error_message).
  Result<ToolJob> start_job(const ToolRequest& request);
  // Signals a running job to stop; an unknown or ended id changes nothing.
  void cancel_job(std::string_view job_id);
  // Every job, newest first.
  std::vector<ToolJob> list_jobs() const;
  // Drops every ended job; answers the active ones, newest first.
  std::vector<ToolJob> clear_jobs();
  // Drops one ended job; an active or unknown id changes nothing.
  void remove_job(std::string_view job_id);
  // Cancels every running job and joins its thread; later starts are refused.
  // Idempotent.
  void shutdown();

 private:
  struct Entry {
    ToolJob job;
    std::filesystem::path input;
    std::filesystem::path output;
    // Present while the job runs; reset when its end is recorded.
    std::shared_ptr<process::CancelSignal> cancel;
  };
  struct Runner {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Run {
    std::string id;
    std::filesystem::path ffmpeg;
    std::vector<std::string> args;  // the temporary file last
    std::filesystem::path temp;
    std::filesystem::path output;
    // For an output named automatically: what names the next free one.
    std::string tool;
    std::filesystem::path input;
    std::string format;
    std::optional<double> duration;
    std::shared_ptr<process::CancelSignal> cancel;
  };

  void run_job(const Run& run);
  void publish_progress(const std::string& id, float progress);
  void finish_job(const std::string& id, ToolJobStatus status, std::optional<std::string> error);
  Entry* find_locked(std::string_view id);
  // An active job (but `except`) reads or writes the file.
  bool conflicts_locked(const std::filesystem::path& path, std::string_view except = {}) const;
  bool owns_temp_locked(const std::filesystem::path& temp) const;
  void join_finished_locked();

  Host host_;
  ToolContext tools_;
  ToolsManagerOptions options_;

  mutable std::mutex mu_;
  std::vector<Entry> jobs_;  // in the order they were made
  std::vector<Runner> runners_;
  bool stopping_ = false;
  // Requested by shutdown: ends a start's probe, which holds no job yet.
  std::stop_source stop_;
};

}  // namespace halvexa

namespace halvexa::json {

template <>
struct EnumInfo<ToolJobStatus> {
  static constexpr std::string_view type_name = "ToolJobStatus";
  static constexpr std::array<std::string_view, 5> names = {"queued", "running", "completed",
                                                            "failed", "cancelled"};
};

template <>
struct RecordInfo<ToolJob> {
  static constexpr std::string_view name = "ToolJob";
  static constexpr auto fields = std::make_tuple(
      required("id", &ToolJob::id), required("tool", &ToolJob::tool),
      required("status", &ToolJob::status), required("progress", &ToolJob::progress),
      required("inputPath", &ToolJob::inputPath), optional("outputPath", &ToolJob::outputPath),
      optional("error", &ToolJob::error), required("startedAt", &ToolJob::startedAt));
};

}  // namespace halvexa::json
