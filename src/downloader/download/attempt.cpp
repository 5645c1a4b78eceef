#include "downloader/download/attempt.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "app/context.hpp"
#include "app/log.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "downloader/download/finished_file.hpp"
#include "downloader/download/format_selector.hpp"
#include "downloader/download/job.hpp"
#include "downloader/download/job_temp.hpp"
#include "downloader/download/output_lines.hpp"
#include "downloader/download/output_names.hpp"
#include "downloader/download/ytdlp_args.hpp"
#include "downloader/runner/runner.hpp"
#include "records/events.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "stores/app_dirs.hpp"

namespace halvexa {

namespace {

void append_all(std::vector<std::string>& to, std::vector<std::string> from) {
  for (auto& a : from) to.push_back(std::move(a));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Watches the running child beside the process layer's wait, which ends
// only when the child has exited and both pipes reached their end: it ends
// that wait for a cancel, and once the child has exited it kills what is
// left of the child's group (a tool that still holds the pipes) and ends
// the wait if the pipes stay open past the drain limit anyway.
class ExitWatch {
 public:
  ExitWatch(pid_t pid, const CancelFlag& cancel, const AttemptTimings& timings)
      : pid_(pid),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        done_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        cancel_(cancel),
        timings_(timings) {
    thread_ = std::thread([this] { run(); });
  }
  ~ExitWatch() { finish(); }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Call once the wait has returned.
  void finish() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    if (done_.get() >= 0) [[maybe_unused]]
      auto n = ::write(done_.get(), &one, sizeof one);
    finished_.store(true);
    thread_.join();
  }

  const process::CancelSignal& signal() const { return abort_; }
  bool cancelled() const { return cancelled_.load(); }
  bool drain_cut() const { return drain_cut_.load(); }
  std::optional<uint32_t> exit_status() const {
    int v = exit_status_.load();
    if (v < 0) return std::nullopt;
    return static_cast<uint32_t>(v);
  }

 private:
  // Waits up to `ms` for the wait to end (true) or the child to exit.
  enum class Woke { Done, Exited, Timer };
  Woke wait_for(int ms, bool watch_exit) {
    pollfd fds[2];
    nfds_t n = 0;
    int done_slot = -1, exit_slot = -1;
    if (done_.get() >= 0) {
      done_slot = static_cast<int>(n);
      fds[n++] = {done_.get(), POLLIN, 0};
    }
    if (watch_exit && pidfd_.get() >= 0) {
      exit_slot = static_cast<int>(n);
      fds[n++] = {pidfd_.get(), POLLIN, 0};
    }
    // Without descriptors, look again often.
    if (done_slot < 0 || (watch_exit && exit_slot < 0)) ms = std::min(ms, 20);
    int r = ::poll(fds, n, ms);
    if (finished_.load()) return Woke::Done;
    if (r > 0 && done_slot >= 0 && fds[done_slot].revents) return Woke::Done;
    if (watch_exit && (exit_slot < 0 ? peek_exit() : (r > 0 && fds[exit_slot].revents)))
      return Woke::Exited;
    return Woke::Timer;
  }

  // The exit status of the child once it has exited, still unreaped.
  bool peek_exit() {
    siginfo_t info{};
    int r =
        pidfd_.get() >= 0
            ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT)
            : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r != 0 || info.si_pid == 0) return false;
    uint32_t status = info.si_code == CLD_EXITED ? (static_cast<uint32_t>(info.si_status) & 0xFF)
                                                 : 128u + static_cast<uint32_t>(info.si_status);
    exit_status_.store(static_cast<int>(status));
    return true;
  }

  void run() {
    const int poll_ms = static_cast<int>(timings_.cancel_poll.count());
    while (true) {
      Woke w = wait_for(poll_ms, true);
      if (w == Woke::Done) return;
      if (w == Woke::Exited) break;
      if (cancel_.is_set()) {
        cancelled_.store(true);
        abort_.trigger();
        return;
      }
    }
    // The child has exited but the wait goes on: a member of its group
    // holds the pipes. The unreaped child keeps its pid, so the group id
    // still names only its own group.
    if (peek_exit()) process::kill_group(pid_);
    auto until = std::chrono::steady_clock::now() + timings_.drain_limit;
    while (true) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (wait_for(static_cast<int>(left.count()), false) == Woke::Done) return;
    }
    drain_cut_.store(true);
    abort_.trigger();
  }

  pid_t pid_;
  Fd pidfd_;
  Fd done_;
  CancelFlag cancel_;
  AttemptTimings timings_;
  process::CancelSignal abort_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> drain_cut_{false};
  std::atomic<int> exit_status_{-1};
  std::thread thread_;
};

void finish_as_completed(const AppContext& context, const AppSettings& settings, DownloadJob& job,
                         const std::filesystem::path& temp_dir, const AttemptTimings& timings,
                         std::stop_token stop) {
  probe_downloaded_file(context, settings, job, timings.probe_timeout, stop);
  job.status = DownloadStatus::Completed;
  job.progress = 100;
  job.completedAt = now_time_text();
  emit_download_status(context, job);
  clear_temp_leftovers(temp_dir);
}

}  // namespace

std::vector<std::string> mask_cookie_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args)
    out.push_back(a.starts_with("--cookies") ? std::string("--cookies-from-browser") : a);
  return out;
}

std::string ytdlp_args_text(const std::vector<std::string>& args) {
  std::string out;
  bool first = true;
  for (const auto& a : mask_cookie_args(args)) {
    if (!first) out.push_back(' ');
    out += a;
    first = false;
  }
  return out;
}

std::string truncate_text(std::string_view s, size_t limit) {
  size_t pos = 0;
  while (pos < s.size() && pos < limit) text::decode_utf8(s, pos);
  if (pos >= s.size()) return std::string(s);
  std::string out(s.substr(0, pos));
  out += "\n\u2026";
  return out;
}

bool has_acceptable_output(const std::optional<std::string>& path, std::string_view format) {
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*path, ec) && is_acceptable_output(*path, format);
}

Result<std::vector<std::string>> build_attempt_args(
    const AppContext& context, const ToolPaths& tools, const AppSettings& settings,
    const DownloadJob& job, std::string_view quality, const std::filesystem::path& temp_dir) {
  std::vector<std::string> args;
  auto common = common_download_args(tools, settings);
  if (!common) return std::move(common).error();
  append_all(args, std::move(*common));
  auto format =
      build_format_selector(job.format, quality, job.audioLanguage, settings.audioOnlyFormat);
  if (!format) return std::move(format).error();
  append_all(args, std::move(*format));
  append_all(args, build_output_args(settings, job));
  args.push_back("-P");
  args.push_back("temp:" + path_to_forward_slashes(temp_dir));
  append_all(args, {"--print", "after_move:FILE::%(filepath)s", "--print",
                    "after_video:FILE::%(filepath)s"});
  append_all(args,
             {"--no-write-info-json", "--no-write-playlist-metafiles", "--no-keep-fragments"});
  if (settings.skipExisting) args.push_back("--no-overwrites");
  append_all(args, build_postprocess_args(settings, job));
  if (job.playlistId) {
    if (auto archive = download_archive_path(context.env, job.format, job.quality)) {
      args.push_back("--download-archive");
      args.push_back(path_to_forward_slashes(*archive));
    }
  }
  append_all(args, {"--concurrent-fragments", "8", "--continue", "--no-playlist"});
  // The link is a positional argument; nothing after "--" is read as an option.
  args.push_back("--");
  args.push_back(job.url);
  return args;
}

Result<DownloadJob> run_download_attempt(const AppContext& context, const DownloadJob& job,
                                         const AppSettings& settings, std::string_view quality,
                                         const CancelFlag& cancel, std::stop_token stop,
                                         const AttemptTimings& timings) {
  if (is_blocked_host(job.url) || !detect_site(job.url)) return AppError::unsupported_site(job.url);

  DownloadJob work = job;
  work.status = DownloadStatus::Downloading;
  work.progress = 0;
  work.startedAt = now_time_text();
  emit_download_status(context, work);

  ToolPaths tools;
  auto ytdlp = resolve_ytdlp(context.tools);
  if (!ytdlp) return std::move(ytdlp).error();
  tools.ytdlp = *ytdlp;
  auto ffmpeg = resolve_ffmpeg(context.tools);
  if (!ffmpeg) return std::move(ffmpeg).error();
  tools.ffmpeg = *ffmpeg;

  auto temp_dir = job_temp_dir(context.env, work.id);
  if (!temp_dir) return std::move(temp_dir).error();
  auto args = build_attempt_args(context, tools, settings, work, quality, *temp_dir);
  if (!args) return std::move(args).error();

  if (settings.debugMode) append_log(context, "debug", "yt-dlp " + ytdlp_args_text(*args));

  AttemptRunState state = new_attempt_run_state(work.format, std::chrono::steady_clock::now());
  const bool log_lines = logs_output_lines(settings);
  std::string error_text;

  process::Command command;
  command.program = tools.ytdlp;
  command.args = std::move(*args);
  command.env_set = {{"PYTHONUNBUFFERED", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  auto child = process::Child::spawn(command);
  if (!child) return std::move(child).error();

  std::string decoded;
  auto on_line = [&](process::Stream stream, std::string_view raw) {
    // Lines read after a cancel are dropped; the group is about to go.
    if (cancel.is_set()) return;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = raw;
    if (!text::is_valid_utf8(raw)) {
      decoded = text::lossy_utf8(raw);
      line = decoded;
    }
    if (stream == process::Stream::Stderr) {
      error_text.append(line);
      error_text.push_back('\n');
    }
    if (log_lines) append_log(context, "debug", line);
    auto update = handle_download_line(state, work, line, std::chrono::steady_clock::now());
    if (update.event)
      emit_event(context.host, kEventDownloadProgress, json::to_json(*update.event));
  };

  ExitWatch watch(child->pid(), cancel, timings);
  process::WaitOptions wait;
  wait.cancel = &watch.signal();
  wait.stop = stop;
  wait.on_line = on_line;
  wait.collect = false;
  auto outcome = child->wait(wait);
  watch.finish();
  if (!outcome) return std::move(outcome).error();

  int exit_code = kCancelledExitCode;
  if (outcome->ending == process::Ending::Exited) {
    exit_code = static_cast<int>(outcome->status);
  } else if (watch.drain_cut() && !watch.cancelled() && watch.exit_status()) {
    exit_code = static_cast<int>(*watch.exit_status());
  }

  if (exit_code == kCancelledExitCode || cancel.is_set()) {
    work.status = DownloadStatus::Cancelled;
    work.error = std::string(kDownloadCancelledMessage);
    work.completedAt = now_time_text();
    emit_download_status(context, work);
    return work;
  }

  if (auto found = locate_output_file(settings, work)) work.outputPath = std::move(found);

  if (state.already_downloaded || text::icontains_ascii(error_text, "already been downloaded")) {
    work.status = DownloadStatus::Skipped;
    work.progress = 100;
    work.error.reset();
    work.completedAt = now_time_text();
    emit_download_status(context, work);
    return work;
  }

  if (has_acceptable_output(work.outputPath, work.format) || exit_code == 0) {
    finish_as_completed(context, settings, work, *temp_dir, timings, stop);
    return work;
  }

  work.status = DownloadStatus::Failed;
  work.error = classify_ytdlp_error(error_text, false);
  std::string details = error_text;
  if (!state.output_tail.empty()) {
    details += "\n--- output ---\n";
    details += state.output_tail.joined();
  }
  work.technicalDetails = truncate_text(details, kTechnicalDetailsLimit);
  work.completedAt = now_time_text();
  return work;
}

}  // namespace halvexa
