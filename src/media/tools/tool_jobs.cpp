#include "media/tools/tool_jobs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <functional>
#include <variant>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "media/ffmpeg/media_probe.hpp"
#include "media/tools/ffmpeg_args.hpp"
#include "records/events.hpp"

namespace halvexa {

namespace {

constexpr size_t kStderrTailLines = 8;

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Removes the job's temporary file, and never anything but a regular file.
void remove_temp(const std::filesystem::path& temp) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
}

// The job's claim on its temporary file: the file made with O_EXCL and an
// flock held on it until the job has ended, so that a clean-up (of this or
// another Halvexa process) can tell a live file from one a crash left.
class TempClaim {
 public:
  TempClaim() = default;
  TempClaim(const TempClaim&) = delete;
  TempClaim& operator=(const TempClaim&) = delete;
  ~TempClaim() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status create(const std::filesystem::path& temp) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return AppError::io_code(errno);
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return AppError::io_code(e);
      }
      // A clean-up may have taken the name away between the open and the
      // lock; then the name is made again.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        fd_ = fd;
        return {};
      }
      ::close(fd);
    }
    return AppError::io_code(EAGAIN);
  }

 private:
  int fd_ = -1;
};

// ".halvexa-" followed by a version-4 UUID in lower case, "." and an output
// extension: the exact shape of tool_temp_output for a valid output.
bool is_tool_temp_name(std::string_view name) {
  constexpr std::string_view prefix = ".halvexa-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < 36) return false;
  std::string_view id = name.substr(0, 36);
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (id[14] != '4' || !(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b'))
    return false;
  std::string_view rest = name.substr(36);
  if (rest.empty() || rest.front() != '.') return false;
  std::string ext = text::to_ascii_lower(rest.substr(1));
  static constexpr std::string_view kExts[] = {"mp4", "mkv", "webm", "mov",  "gif", "mp3",
                                               "m4a", "wav", "opus", "flac", "ogg"};
  return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

int rename_noreplace(const PlaceCalls& calls, const char* from, const char* to) {
  if (calls.rename_noreplace) return calls.rename_noreplace(from, to);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int hard_link(const PlaceCalls& calls, const char* from, const char* to) {
  if (calls.link) return calls.link(from, to);
  return ::link(from, to);
}

// Moves the finished file into place. A name the user chose replaces what
// is there; an automatic name never replaces anything: when a file has
// appeared under it meanwhile, the next free automatic name is taken.
// Answers the name the file got, or the errno.
std::variant<std::filesystem::path, int> place_output(
    const std::filesystem::path& temp, std::filesystem::path output,
    const std::function<std::filesystem::path()>& next_free, const PlaceCalls& calls) {
  if (!next_free) {
    if (::rename(temp.c_str(), output.c_str()) != 0) return errno;
    return output;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (rename_noreplace(calls, temp.c_str(), output.c_str()) == 0) return output;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
      // A file system without the flag: a hard link fails the same way on
      // a name that exists.
      if (hard_link(calls, temp.c_str(), output.c_str()) == 0) {
        ::unlink(temp.c_str());
        return output;
      }
      e = errno;
      if (e != EEXIST) {
        // Nor hard links (many FUSE and network file systems): the name is
        // claimed by creating it, which fails on a name that exists, and
        // the file is renamed over that empty claim.
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
          struct stat claimed {};
          const bool known = ::fstat(fd, &claimed) == 0;
          ::close(fd);
          if (::rename(temp.c_str(), output.c_str()) == 0) return output;
          e = errno;
          // Only the empty claim itself goes.
          struct stat now {};
          if (known && ::lstat(output.c_str(), &now) == 0 && now.st_dev == claimed.st_dev &&
              now.st_ino == claimed.st_ino && now.st_size == 0)
            ::unlink(output.c_str());
          return e;
        }
        e = errno;
      }
    }
    if (e != EEXIST) return e;
    output = next_free();
  }
  return EEXIST;
}

}  // namespace

std::size_t remove_stale_tool_temps(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& owned) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::size_t removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!is_tool_temp_name(name)) continue;
    std::filesystem::path path = folder / std::string(name);
    if (owned && owned(path)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // A running job holds its lock; only a file nobody holds is stale.
    struct stat opened {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_dev == st.st_dev && opened.st_ino == st.st_ino && S_ISREG(opened.st_mode)) {
      if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

std::string serialize_tool_job(const ToolJob& job) {
  return json::to_json(job);
}

std::string serialize_tool_jobs(const std::vector<ToolJob>& jobs) {
  return json::to_json(jobs);
}

void sort_tool_jobs(std::vector<ToolJob>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const ToolJob& a, const ToolJob& b) {
    return a.startedAt.compare(b.startedAt) > 0;
  });
}

std::optional<double> parse_ffmpeg_progress(std::string_view line) {
  line = text::trim(line);
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, eq);
  std::string_view value = text::trim(line.substr(eq + 1));
  if (key == "out_time_us" || key == "out_time_ms") {
    // Both carry microseconds.
    auto us = text::parse_f64(value);
    if (!us) return std::nullopt;
    return *us / 1'000'000.0;
  }
  if (key == "out_time") {
    auto pieces = text::split(value, ':');
    if (pieces.size() == 3) {
      auto h = text::parse_f64(pieces[0]);
      auto m = text::parse_f64(pieces[1]);
      auto s = text::parse_f64(pieces[2]);
      if (!h || !m || !s) return std::nullopt;
      return *h * 3600.0 + *m * 60.0 + *s;
    }
    return text::parse_f64(value);
  }
  return std::nullopt;
}

std::string ffmpeg_failure_message(std::string_view stderr_tail) {
  auto all = text::lines(stderr_tail);
  std::string_view last = all.empty() ? std::string_view() : text::trim(all.back());
  if (last.empty()) return "FFmpeg could not process this file.";
  return "FFmpeg could not process this file: " + std::string(last);
}

std::filesystem::path tool_temp_output(const std::filesystem::path& output,
                                       std::string_view job_id) {
  std::string name = ".halvexa-" + std::string(job_id);
  std::string file = output.filename().native();
  auto dot = file.rfind('.');
  if (dot != std::string::npos && dot != 0) name += file.substr(dot);
  return output.parent_path() / name;
}

// --- ToolsManager ----------------------------------------------------------

ToolsManager::ToolsManager(Host host, ToolContext tools, ToolsManagerOptions options)
    : host_(std::move(host)), tools_(std::move(tools)), options_(options) {}

ToolsManager::~ToolsManager() {
  shutdown();
}

ToolsManager::Entry* ToolsManager::find_locked(std::string_view id) {
  for (auto& e : jobs_)
    if (e.job.id == id) return &e;
  return nullptr;
}

bool ToolsManager::owns_temp_locked(const std::filesystem::path& temp) const {
  for (const auto& e : jobs_)
    if (is_active_tool_status(e.job.status) && tool_temp_output(e.output, e.job.id) == temp)
      return true;
  return false;
}

bool ToolsManager::conflicts_locked(const std::filesystem::path& path,
                                    std::string_view except) const {
  for (const auto& e : jobs_) {
    if (!is_active_tool_status(e.job.status) || e.job.id == except) continue;
    if (same_file(path, e.output) || same_file(path, e.input)) return true;
  }
  return false;
}

void ToolsManager::join_finished_locked() {
  for (auto it = runners_.begin(); it != runners_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      // The thread has recorded its end and lets go of nothing but its stack.
      it->thread.join();
      it = runners_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<ToolJob> ToolsManager::start_job(const ToolRequest& request) {
  auto taken = [this](const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    return conflicts_locked(p);
  };
  auto files = validate_tool_request(request, taken);
  if (!files) return std::move(files).error();

  auto ffmpeg = resolve_ffmpeg(tools_);
  if (!ffmpeg) return std::move(ffmpeg).error();

  // A probe that fails leaves the length unknown; that is no error here.
  auto probe =
      probe_media(files->input.native(), tools_, options_.probe_timeout, stop_.get_token());
  bool known = probe && probe->info.duration && std::isfinite(*probe->info.duration);
  double probed = known ? *probe->info.duration : 0;
  if (probe) {
    // A copy that cuts begins at a keyframe; which one is looked up here.
    // A failed lookup leaves it unknown, and the trim is then exact.
    if (auto window = trim_copy_window(request, files->output, known, probed)) {
      auto key = find_keyframe(files->input.native(), tools_, window->first, window->second,
                               options_.probe_timeout, stop_.get_token());
      if (key) probe->keyframe = *key;
    }
  }

  auto command = build_ffmpeg_args(request, files->input, files->output, known, probed,
                                   probe ? &*probe : nullptr);
  if (!command) return std::move(command).error();

  Entry entry;
  entry.job.id = new_uuid_v4();
  entry.job.tool = request.tool;
  entry.job.status = ToolJobStatus::Running;
  entry.job.progress = 0;
  entry.job.inputPath = fs::path_text(files->input);
  entry.input = files->input;
  entry.cancel = std::make_shared<process::CancelSignal>();

  std::lock_guard lock(mu_);
  if (stopping_) return AppError::application("shutting down");
  // Another start may have claimed the output since validation.
  if (conflicts_locked(files->output)) {
    if (!files->output_chosen)
      return AppError::message("The output file must be different from the input file.");
    files->output = choose_output_path(request.tool, files->input, request.format,
                                       [this](const auto& p) { return conflicts_locked(p); });
  }
  entry.output = files->output;
  entry.job.outputPath = fs::path_text(files->output);
  entry.job.startedAt = now_time_text();

  Run run;
  run.id = entry.job.id;
  run.ffmpeg = *ffmpeg;
  run.args = std::move(command->args);
  run.temp = tool_temp_output(files->output, entry.job.id);
  run.args.back() = run.temp.native();
  run.output = files->output;
  if (files->output_chosen) {
    run.tool = request.tool;
    run.input = files->input;
    run.format = request.format;
  }
  if (command->durationKnown) run.duration = command->duration;
  run.cancel = entry.cancel;

  ToolJob made = entry.job;
  // The entry carries its cancel handle from the moment it can be seen.
  jobs_.push_back(std::move(entry));
  emit_event(host_, kEventToolsJob, serialize_tool_job(made));

  join_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([this, run = std::move(run), done] {
      run_job(run);
      done->store(true, std::memory_order_release);
    });
    runners_.push_back({std::move(thread), done});
  } catch (const std::system_error& e) {
    Entry* e2 = find_locked(made.id);
    e2->job.status = ToolJobStatus::Failed;
    e2->job.error = "Could not start FFmpeg: " + std::string(e.what());
    e2->cancel.reset();
    emit_event(host_, kEventToolsJob, serialize_tool_job(e2->job));
  }
  return made;
}

void ToolsManager::cancel_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  Entry* e = find_locked(job_id);
  if (e && e->cancel) e->cancel->trigger();
}

std::vector<ToolJob> ToolsManager::list_jobs() const {
  std::vector<ToolJob> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(jobs_.size());
    for (const auto& e : jobs_) out.push_back(e.job);
  }
  sort_tool_jobs(out);
  return out;
}

std::vector<ToolJob> ToolsManager::clear_jobs() {
  std::vector<ToolJob> out;
  {
    std::lock_guard lock(mu_);
    std::erase_if(jobs_, [](const Entry& e) { return !is_active_tool_status(e.job.status); });
    for (const auto& e : jobs_) out.push_back(e.job);
  }
  sort_tool_jobs(out);
  return out;
}

void ToolsManager::remove_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  std::erase_if(jobs_, [&](const Entry& e) {
    return e.job.id == job_id && !is_active_tool_status(e.job.status);
  });
}

void ToolsManager::shutdown() {
  std::vector<Runner> runners;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_.request_stop();
    for (auto& e : jobs_)
      if (e.cancel) e.cancel->trigger();
    runners.swap(runners_);
  }
  for (auto& r : runners) r.thread.join();
}

void ToolsManager::publish_progress(const std::string& id, float progress) {
  std::lock_guard lock(mu_);
  Entry* e = find_locked(id);
  if (!e) return;
  e->job.progress = progress;
  emit_event(host_, kEventToolsJob, serialize_tool_job(e->job));
}

void ToolsManager::finish_job(const std::string& id, ToolJobStatus status,
                              std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  Entry* e = find_locked(id);
  if (!e) return;
  e->job.status = status;
  e->job.error = std::move(error);
  if (status == ToolJobStatus::Completed) e->job.progress = 100;
  e->cancel.reset();
  emit_event(host_, kEventToolsJob, serialize_tool_job(e->job));
}

void ToolsManager::run_job(const Run& run) {
  auto fail = [&](std::string message) {
    remove_temp(run.temp);
    finish_job(run.id, ToolJobStatus::Failed, std::move(message));
  };

  // What a crash of an earlier run left beside the output goes first.
  remove_stale_tool_temps(run.temp.parent_path(), [this](const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    return owns_temp_locked(p);
  });
  // Claims the name, so that nothing else is ever overwritten by ffmpeg.
  TempClaim claim;
  if (auto st = claim.create(run.temp); !st) {
    finish_job(run.id, ToolJobStatus::Failed, app_error_message(st.error()));
    return;
  }

  if (run.cancel->triggered()) {
    remove_temp(run.temp);
    finish_job(run.id, ToolJobStatus::Cancelled, std::nullopt);
    return;
  }

  process::Command command;
  command.program = run.ffmpeg;
  command.args = run.args;
  auto child = process::Child::spawn(command);
  if (!child) return fail("Could not start FFmpeg: " + child.error().detail);

  std::deque<std::string> tail;
  using clock = std::chrono::steady_clock;
  auto last_publish = clock::now();
  process::WaitOptions wait;
  wait.cancel = run.cancel.get();
  wait.collect = false;
  // Both streams are read to their end, so ffmpeg never blocks on a pipe.
  wait.on_line = [&](process::Stream stream, std::string_view raw) {
    std::string line = text::lossy_utf8(strip_cr(raw));
    if (stream == process::Stream::Stderr) {
      if (tail.size() == kStderrTailLines) tail.pop_front();
      tail.push_back(std::move(line));
      return;
    }
    if (!run.duration) return;
    auto seconds = parse_ffmpeg_progress(line);
    if (!seconds) return;
    double p = *seconds / *run.duration * 100.0;
    if (!std::isfinite(p)) return;
    p = std::clamp(p, 0.0, 99.5);
    auto now = clock::now();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_publish);
    if (since < options_.publish_interval) return;
    last_publish = now;
    publish_progress(run.id, static_cast<float>(p));
  };

  auto outcome = child->wait(wait);
  if (!outcome) return fail("FFmpeg failed: " + outcome.error().detail);
  if (outcome->ending != process::Ending::Exited) {
    remove_temp(run.temp);
    finish_job(run.id, ToolJobStatus::Cancelled, std::nullopt);
    return;
  }
  if (outcome->status != 0) {
    std::string joined;
    for (size_t i = 0; i < tail.size(); ++i) {
      if (i) joined += '\n';
      joined += tail[i];
    }
    return fail(ffmpeg_failure_message(joined));
  }
  std::function<std::filesystem::path()> next_free;
  if (!run.tool.empty())
    next_free = [&] {
      std::lock_guard lock(mu_);
      return choose_output_path(run.tool, run.input, run.format, [this, &run](const auto& p) {
        return conflicts_locked(p, run.id);
      });
    };
  auto placed = place_output(run.temp, run.output, next_free, options_.place_calls);
  if (const int* e = std::get_if<int>(&placed))
    return fail(app_error_message(AppError::io_code(*e)));
  const auto& final_output = std::get<std::filesystem::path>(placed);
  if (final_output != run.output) {
    std::lock_guard lock(mu_);
    if (Entry* e = find_locked(run.id)) {
      e->output = final_output;
      e->job.outputPath = fs::path_text(final_output);
    }
  }
  finish_job(run.id, ToolJobStatus::Completed, std::nullopt);
}

}  // namespace halvexa
