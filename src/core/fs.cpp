#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace halvexa::fs {

namespace {

AppError errno_error() {
  return AppError::io_code(errno);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void sync_dir(const std::filesystem::path& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  reset();
}

void FileLock::reset() {
  // Closing the only descriptor of the open file releases its flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<FileLock> lock_file(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    AppError err = errno_error();
    ::close(fd);
    return err;
  }
  return FileLock(fd);
}

Status create_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return AppError::io_code(ec.value());
  return {};
}

Status atomic_write_file(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  auto dir = path.parent_path();
  if (!dir.empty()) {
    if (auto st = create_dirs(dir); !st) return st;
  }
  auto tmp = path;
  tmp += ".tmp-" + new_uuid_v4().substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    AppError err = errno_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::close(fd) != 0) {
    AppError err = errno_error();
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    AppError err = errno_error();
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  sync_dir(dir);
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  if (!write_all(fd, data)) {
    AppError err = errno_error();
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return errno_error();
  return {};
}

namespace {

// The whole file into `out`; 0 or the errno of the failure.
int read_all(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (int err = read_all(path, out)) return AppError::io_code(err);
  return out;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::string out;
  int err = read_all(path, out);
  if (err == ENOENT) return std::optional<std::string>();
  if (err) return AppError::io_code(err);
  return std::optional<std::string>(std::move(out));
}

std::string path_text(const std::filesystem::path& path) {
  return text::lossy_utf8(path.native());
}

}  // namespace halvexa::fs
