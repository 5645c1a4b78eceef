#include "downloader/runner/runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kNoVideoInfo = "Could not read video information.";
constexpr std::string_view kShortDownload = "The yt-dlp download did not complete successfully.";

std::chrono::steady_clock::duration seconds_to_duration(uint64_t seconds) {
  // Far beyond any real run, and well inside the clock's range.
  constexpr uint64_t kMax = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<int64_t>(seconds > kMax ? kMax : seconds));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the new executable and makes it durable before it is renamed in.
Status write_executable(const fsys::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return AppError::io_code(errno);
  // An existing file keeps its old mode through O_CREAT, and the umask may
  // have removed bits: set them explicitly.
  if (::fchmod(fd, 0755) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return AppError::io_code(e);
  }
  if (::close(fd) != 0) return AppError::io_code(errno);
  return {};
}

void sync_dir(const fsys::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool path_exists(const fsys::path& p) {
  std::error_code ec;
  return fsys::exists(p, ec) && !ec;
}

}  // namespace

Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  uint64_t timeout_seconds) {
  return capture_ytdlp(tools, args, seconds_to_duration(timeout_seconds));
}

Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  std::chrono::steady_clock::duration timeout) {
  process::Command command;
  command.program = tools.ytdlp;
  command.args = args;
  command.env_set = {{"PYTHONUNBUFFERED", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  process::WaitOptions wait;
  wait.timeout = timeout;
  auto outcome = process::run(command, wait);
  if (!outcome) return std::move(outcome).error();
  if (outcome->ending != process::Ending::Exited)
    return AppError::message(std::string(kCaptureTimeoutText));
  return YtdlpOutput{text::lossy_utf8(outcome->out), text::lossy_utf8(outcome->err),
                     outcome->status};
}

std::optional<std::string> tool_version_line(const fsys::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::steady_clock::duration timeout) {
  process::Command command;
  command.program = program;
  command.args = args;
  process::WaitOptions wait;
  wait.timeout = timeout;
  auto outcome = process::run(command, wait);
  if (!outcome || outcome->ending != process::Ending::Exited) return std::nullopt;
  if (auto line = first_nonempty_line(text::lossy_utf8(outcome->out))) return line;
  return first_nonempty_line(text::lossy_utf8(outcome->err));
}

ToolStatus probe_ytdlp_status(const ToolContext& ctx, std::chrono::steady_clock::duration timeout) {
  auto found = resolve_ytdlp(ctx);
  if (!found) return ToolStatus{};
  ToolStatus status;
  status.installed = true;
  status.version = tool_version_line(*found, {"--version"}, timeout);
  status.path = fs::path_text(*found);
  return status;
}

std::optional<std::string> first_nonempty_line(std::string_view text) {
  for (auto line : text::lines(text)) {
    auto trimmed = text::trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

Result<json::Value> extract_json_object(std::string_view text) {
  auto start = text.find('{');
  auto end = text.rfind('}');
  if (start == std::string_view::npos || end == std::string_view::npos || end < start)
    return AppError::message(std::string(kNoVideoInfo));
  return json::parse(text.substr(start, end - start + 1), {json::Duplicates::LastWins});
}

std::vector<json::Value> parse_json_lines(std::string_view text) {
  std::vector<json::Value> values;
  for (auto line : text::lines(text)) {
    auto trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() != '{') continue;
    if (auto v = json::parse(trimmed, {json::Duplicates::LastWins}))
      values.push_back(std::move(*v));
  }
  if (values.empty()) {
    if (auto v = extract_json_object(text)) values.push_back(std::move(*v));
  }
  return values;
}

void kill_process_tree(uint32_t pid) {
  process::kill_group(static_cast<int64_t>(pid));
}

Status install_ytdlp_binary(const fsys::path& target, std::string_view bytes) {
  auto parent = target.parent_path();
  if (!parent.empty()) {
    if (auto st = fs::create_dirs(parent); !st) return st;
  }
  auto fresh = target;
  fresh += ".new";
  auto backup = target;
  backup += ".bak";

  // No failure leaves a partial ".new" behind.
  auto fail = [&](int e) -> Status {
    ::unlink(fresh.c_str());
    return AppError::io_code(e);
  };
  if (auto st = write_executable(fresh, bytes); !st) {
    ::unlink(fresh.c_str());
    return st;
  }
  struct stat info {};
  if (::stat(fresh.c_str(), &info) != 0) return fail(errno);
  if (static_cast<uint64_t>(info.st_size) < kMinYtdlpBinarySize) {
    ::unlink(fresh.c_str());
    return AppError::message(std::string(kShortDownload));
  }

  bool had_target = path_exists(target);
  if (had_target && ::rename(target.c_str(), backup.c_str()) != 0) return fail(errno);
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    int e = errno;
    // Only the backup made just now is put back, never a stale one.
    if (had_target) ::rename(backup.c_str(), target.c_str());
    return fail(e);
  }
  ::unlink(backup.c_str());
  sync_dir(parent);
  return {};
}

std::string path_to_forward_slashes(const fsys::path& path) {
  std::string text = fs::path_text(path);
#ifdef _WIN32
  for (auto& c : text)
    if (c == '\\') c = '/';
#endif
  return text;
}

}  // namespace halvexa
