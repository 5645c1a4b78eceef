#include "downloader/download/attempt.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "downloader/download/finished_file.hpp"
#include "downloader/download/format_selector.hpp"
#include "downloader/download/job_temp.hpp"
#include "downloader/download/output_lines.hpp"
#include "downloader/download/output_names.hpp"
#include "downloader/download/ytdlp_args.hpp"
#include "downloader/runner/runner.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "stores/app_dirs.hpp"

namespace halvexa {

namespace {

void append_all(std::vector<std::string>& to, std::vector<std::string> from) {
  for (auto& a : from) to.push_back(std::move(a));
}

std::string folder_error_text(int code, const std::string& dir) {
  switch (code) {
    case EROFS:
      return failure_message(FailureKind::FolderReadOnly, dir);
    case EACCES:
    case EPERM:
      return failure_message(FailureKind::FolderNotAllowed, dir);
    case ENOSPC:
    case EDQUOT:
      return failure_message(FailureKind::FolderFull, dir);
    case ENOENT:
    case ENOTDIR:
      return failure_message(FailureKind::FolderMissing, dir);
    default:
      return failure_message(FailureKind::FolderUnusable, dir + " (" + os_error_text(code) + ")");
  }
}

// The job's folder, made when it is missing, and known to take a new file:
// a folder that cannot fails before yt-dlp has fetched anything, and no
// retry can mend it.
Result<std::filesystem::path> usable_output_dir(const AppSettings& settings,
                                                const DownloadJob& job) {
  auto dir = job_output_dir(settings, job);
  const std::string shown = fs::path_text(dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::message(folder_error_text(ec.value(), shown));
  if (!std::filesystem::is_directory(dir, ec))
    return AppError::message(folder_error_text(ENOTDIR, shown));
  auto probe = dir / (".halvexa-" + job.id + ".probe");
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int code = errno;
    if (code != EEXIST) return AppError::message(folder_error_text(code, shown));
  } else {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  return dir;
}

// The names in the job's folder before yt-dlp starts: a file that was
// there is never removed, taken or reported by this attempt.
using NamesBefore = std::unordered_set<std::string>;

NamesBefore names_in(const std::filesystem::path& dir) {
  NamesBefore out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.insert(it->path().filename().native());
  }
  return out;
}

// Where the files of this attempt may stand, and how a printed path reads.
// yt-dlp runs in the job's folder: it prints paths there relative to it, or
// absolute from its working folder, which the system gives with links
// resolved.
class JobFolder {
 public:
  explicit JobFolder(const std::filesystem::path& dir) {
    // Through a child, so a trailing "/" does not count.
    lexical_ = (dir / "x").lexically_normal().parent_path();
    std::error_code ec;
    auto real = std::filesystem::canonical(dir, ec);
    real_ = ec ? lexical_ : real;
  }
  std::filesystem::path resolve(std::string_view printed) const {
    std::filesystem::path p{std::string(printed)};
    if (p.is_relative()) p = lexical_ / p;
    return p.lexically_normal();
  }
  bool holds(const std::filesystem::path& p) const {
    auto parent = p.parent_path();
    return !p.filename().empty() && (parent == lexical_ || parent == real_);
  }

 private:
  std::filesystem::path lexical_;
  std::filesystem::path real_;
};

bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

// A failed attempt leaves nothing under a final name: of the files it named
// itself in the job's folder (and the partial and post-processing files
// yt-dlp makes of those names), every one that was not there before it
// started goes. Files in the job's temporary folder stay for the next
// attempt to continue.
void remove_named_new_files(const JobFolder& folder, const std::vector<std::string>& named,
                            const NamesBefore& before) {
  for (const auto& printed : named) {
    auto path = folder.resolve(printed);
    if (!folder.holds(path)) continue;
    auto name = path.filename().native();
    auto ext = path.extension().native();
    auto stem = path.stem().native();
    for (const std::string& candidate :
         {name, stem + ".temp" + ext, name + ".part", name + ".ytdl"}) {
      if (before.contains(candidate)) continue;
      auto p = path.parent_path() / candidate;
      if (!is_regular(p)) continue;
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
}

// The job's final file: in the job's folder, under the job's name (any id
// between its parts) and with an extension of the job's format.
bool is_own_final_file(const JobFolder& folder, const std::filesystem::path& path,
                       const DownloadJob& job) {
  if (!folder.holds(path) || !is_acceptable_output(fs::path_text(path), job.format)) return false;
  const std::string name = path.filename().native();
  const auto parts = job_name_parts(job);
  if (!name.starts_with(parts.before_id)) return false;
  size_t after = name.rfind(parts.after_id);
  return after != std::string::npos && after > parts.before_id.size() &&
         name.find('.', after + parts.after_id.size()) == std::string::npos;
}

// A path the job may report: absolute, and naming a file that exists.
std::optional<std::string> existing_output(const JobFolder& folder,
                                           const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto p = folder.resolve(*path);
  if (!p.is_absolute() || !is_regular(p)) return std::nullopt;
  return fs::path_text(p);
}

// Free space below this on the job's folder or its temporary folder after a
// failure means the drive filled up, whatever yt-dlp's last line says.
constexpr uint64_t kFullDriveBytes = 1024 * 1024;

bool drive_is_full(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return false;
  return uint64_t{st.f_bavail} * uint64_t{st.f_frsize} < kFullDriveBytes;
}

// A replacing download, whole: each file of the job's folder it named with
// its stage mark takes the place of the file of the unmarked name. Returns
// the new path of `reported`.
std::string put_in_place(const JobFolder& folder, const std::vector<std::string>& named,
                         const NamesBefore& before, std::string_view stage,
                         const std::filesystem::path& reported) {
  const std::string mark = "." + std::string(stage) + ".";
  std::string result = fs::path_text(reported);
  std::unordered_set<std::string> done;
  for (const auto& printed : named) {
    auto path = folder.resolve(printed);
    const std::string name = path.filename().native();
    size_t at = name.rfind(mark);
    if (!folder.holds(path) || at == std::string::npos || before.contains(name) ||
        !done.insert(name).second || !is_regular(path))
      continue;
    auto target = path.parent_path() / (name.substr(0, at) + name.substr(at + mark.size() - 1));
    if (::rename(path.c_str(), target.c_str()) != 0) continue;
    if (path == reported) result = fs::path_text(target);
  }
  return result;
}

void finish_as_completed(const AppContext& context, const AppSettings& settings, DownloadJob& job,
                         const FinishedFile& probed, const std::filesystem::path& temp_dir,
                         const AttemptTimings& timings, std::stop_token stop) {
  note_delivered_quality(context, settings, job, probed, timings.probe_timeout, stop);
  job.status = DownloadStatus::Completed;
  job.progress = 100;
  job.completedAt = now_time_text();
  clear_temp_leftovers(temp_dir);
}

}  // namespace

void emit_download_status(const Host& host, const DownloadJob& job) {
  emit_event(host, kEventDownloadStatus, json::to_json(download_status_payload(job)));
}

void emit_download_status(const AppContext& context, const DownloadJob& job) {
  emit_download_status(context.host, job);
}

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
  // Without "Skip existing files" the download replaces a file of its
  // name, but only once it is whole: until then it has a name of its own.
  append_all(args, build_output_args(job, settings.skipExisting ? "" : replacing_stage(job)));
  args.push_back("-P");
  args.push_back("temp:" + path_to_forward_slashes(temp_dir));
  // "--print" makes yt-dlp quiet; "--no-quiet" brings back the lines that
  // say what it does (destinations, merging, post-processing, files it
  // already has), which the progress and the outcome are read from.
  // The path is printed as JSON text, so that no character a folder's name
  // may hold (a line feed) cuts the line.
  // The codecs tell a video that has no sound from a file that lost it.
  append_all(args, {"--print", "after_move:FILE::%(filepath)j", "--print",
                    "after_video:FILE::%(filepath)j", "--print",
                    "after_move:CODECS::%(vcodec)s,%(acodec)s", "--no-quiet"});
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
  // yt-dlp continues a part left by an earlier attempt, so a resumed or
  // retried job shows where it stood until yt-dlp reports again.
  if (!job_temp_has_files(context.env, work.id)) {
    work.progress = 0;
    work.downloadedBytes = 0;
    work.totalBytes.reset();
  }
  work.speed.reset();
  work.eta.reset();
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
  auto output_dir = usable_output_dir(settings, work);
  if (!output_dir) return std::move(output_dir).error();

  if (settings.debugMode) append_log(context, "debug", "yt-dlp " + ytdlp_args_text(*args));

  const JobFolder folder(*output_dir);
  const NamesBefore names_before = names_in(*output_dir);
  AttemptRunState state = new_attempt_run_state(work.format, std::chrono::steady_clock::now(),
                                                path_to_forward_slashes(*temp_dir));
  const bool log_lines = logs_output_lines(settings);
  std::string error_text;

  process::Command command;
  command.program = tools.ytdlp;
  command.args = std::move(*args);
  command.env_set = {{"PYTHONUNBUFFERED", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  // yt-dlp saves into its working folder ("-P home:.").
  command.cwd = *output_dir;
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
      // yt-dlp's last words matter most; a flood on stderr keeps its tail.
      if (error_text.size() > kErrorTextLimit) {
        auto keep_from = error_text.find('\n', error_text.size() - kErrorTextLimit / 2);
        error_text.erase(0, keep_from == std::string::npos ? error_text.size() : keep_from + 1);
      }
    }
    if (log_lines) append_log(context, "debug", line);
    auto update = handle_download_line(state, work, line, std::chrono::steady_clock::now());
    if (update.event)
      emit_event(context.host, kEventDownloadProgress, json::to_json(*update.event));
  };

  // The cancel wakes the wait itself, so it ends at once under any output,
  // with or without line breaks, on either stream.
  auto cancel_signal = std::make_shared<process::CancelSignal>();
  auto attached = cancel.attach(cancel_signal);
  process::WaitOptions wait;
  wait.cancel = cancel_signal.get();
  wait.stop = stop;
  wait.on_line = on_line;
  wait.collect = false;
  wait.drain_limit = timings.drain_limit;
  auto outcome = child->wait(wait);
  if (!outcome) return std::move(outcome).error();

  const int exit_code = outcome->ending == process::Ending::Exited
                            ? static_cast<int>(outcome->status)
                            : kCancelledExitCode;

  if (exit_code == kCancelledExitCode || cancel.is_set()) {
    work.status = DownloadStatus::Cancelled;
    work.error = std::string(kDownloadCancelledMessage);
    work.errorKind = std::string(failure_info(FailureKind::Cancelled).name);
    work.outputPath = existing_output(folder, work.outputPath);
    work.completedAt = now_time_text();
    return work;
  }

  auto skip = [&](std::optional<std::string> path) {
    work.outputPath = std::move(path);
    work.status = DownloadStatus::Skipped;
    work.progress = 100;
    work.error.reset();
    work.completedAt = now_time_text();
    return work;
  };
  WantedStreams wanted = wanted_streams(work.format);
  // A video without any sound is whole without it; a sound job always
  // wants sound.
  if (state.without_sound && work.format != "mp3") wanted.audio = false;
  if (state.in_archive && exit_code == 0) return skip(std::nullopt);

  Failure failure;    // the kind and message of a failed attempt
  std::string cause;  // what the details add before yt-dlp's own text
  // yt-dlp found a file under the job's name and fetched nothing. It is
  // the download only when it is this job's whole final file.
  if (state.existing_file) {
    auto existing = folder.resolve(*state.existing_file);
    const std::string shown = fs::path_text(existing);
    if (is_own_final_file(folder, existing, work) && is_regular(existing) && exit_code == 0 &&
        check_whole_file(context, shown, wanted, timings.probe_timeout, stop) != WholeFile::Broken)
      return skip(shown);
    cause =
        "yt-dlp found a file under this download's name that is not a whole download of "
        "it, and left it as it was: " +
        shown + "\n";
  }

  // Only a file yt-dlp reported written in this attempt counts: a file that
  // was in the folder before is never taken for it.
  std::optional<std::filesystem::path> reported;
  if (state.reported_file) {
    auto p = folder.resolve(*state.reported_file);
    if (folder.holds(p) && !names_before.contains(p.filename().native())) reported = p;
  }
  if (reported && has_acceptable_output(fs::path_text(*reported), work.format)) {
    const std::string shown = fs::path_text(*reported);
    const FinishedFile probed =
        probe_finished_file(context, shown, wanted, timings.probe_timeout, stop);
    if (probed.state != WholeFile::Broken) {
      work.outputPath = settings.skipExisting
                            ? shown
                            : put_in_place(folder, state.named_files, names_before,
                                           replacing_stage(work), *reported);
      finish_as_completed(context, settings, work, probed, *temp_dir, timings, stop);
      return work;
    }
    failure = {FailureKind::IncompleteFile, std::string(kIncompleteFileMessage)};
    cause += "ffprobe could not read the whole file: " + shown + "\n";
  } else if (exit_code == 0) {
    // yt-dlp ended well on the file it found: that file is what is wrong.
    const FailureKind kind =
        state.existing_file ? FailureKind::IncompleteFile : FailureKind::NoFile;
    failure = {kind, std::string(failure_message(kind))};
  } else {
    failure = classify_ytdlp_failure(ytdlp_error_lines(error_text), false);
  }
  for (const auto& dir : {*output_dir, *temp_dir}) {
    if (drive_is_full(dir)) {
      failure = {FailureKind::DiskFull, std::string(kDriveFullMessage)};
      cause += "No space left on device: " + fs::path_text(dir) + "\n";
      break;
    }
  }
  remove_named_new_files(folder, state.named_files, names_before);

  work.status = DownloadStatus::Failed;
  work.error = std::move(failure.message);
  work.errorKind = std::string(failure_info(failure.kind).name);
  work.outputPath.reset();
  std::string details = cause + error_text;
  if (!state.output_tail.empty()) {
    details += "\n--- output ---\n";
    details += state.output_tail.joined();
  }
  work.technicalDetails = truncate_text(details, kTechnicalDetailsLimit);
  work.completedAt = now_time_text();
  return work;
}

}  // namespace halvexa
