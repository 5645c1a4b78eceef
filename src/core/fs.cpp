/*
 * Wraps POSIX file calls so that failures come back as values carrying the errno. Whole-file
 * writes go either through a synced temporary file and a rename or straight into the target. Both
 * readers share one loop, which first asks an optional injected fault. Locks are flock locks owned
 * by a movable object that closes its descriptor when it is reset or destroyed.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace halvexa::fs {

namespace {

// Call it before any cleanup: close and unlink can overwrite errno, which is why the callers save
// the error first.
AppError errno_error() {
  return AppError::io_code(errno);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // May take fewer bytes than asked: if 4096 of 10000 are written, the next round offers the
    // remaining 5904. Empty data succeeds without a call.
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
  // An empty folder is what parent_path gives for a bare file name, and stands for the current
  // directory.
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

// Leaves -1 behind, so only one object ever closes the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this test, moving a lock onto itself would release it.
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

Result<FileLock> lock_file(const std::filesystem::path& lock_path, const LockWait& wait) {
  using clock = std::chrono::steady_clock;
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error();
  // With no limit and no stop that could ever come, the kernel can do the waiting and no polling
  // is needed.
  if (!wait.limit && !wait.stop.stop_possible()) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      AppError err = errno_error();
      ::close(fd);
      return err;
    }
    return FileLock(fd);
  }
  // flock has no time-out of its own: it is tried without blocking, with
  // naps between the tries that grow to 50 ms and end at once at the stop.
  std::optional<clock::time_point> until;
  if (wait.limit) until = clock::now() + *wait.limit;
  std::mutex mu;
  std::condition_variable_any woken;
  auto nap = std::chrono::milliseconds(1);
  while (true) {
    // The lock is tried before the stop and the limit are looked at, so a free lock is taken even
    // with a limit of zero or a stop already requested.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      AppError err = errno_error();
      ::close(fd);
      return err;
    }
    if (wait.stop.stop_requested()) {
      ::close(fd);
      return AppError::io_code(ECANCELED);
    }
    const auto now = clock::now();
    if (until && now >= *until) {
      ::close(fd);
      return AppError::io_code(EWOULDBLOCK);
    }
    // The last nap is cut to the time left: with 20 ms to go and a nap of 32 ms, it sleeps 20 ms.
    auto step = until ? std::min<clock::duration>(nap, *until - now) : clock::duration(nap);
    std::unique_lock lock(mu);
    // Nothing notifies this condition variable and the predicate stays false, so the wait ends
    // only when the step is over or a stop is requested. The mutex is local and guards no data.
    woken.wait_for(lock, wait.stop, step, [] { return false; });
    // Gives naps of 1, 2, 4, 8, 16, 32 and then 50 ms.
    nap = std::min(nap * 2, std::chrono::milliseconds(50));
  }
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
  // The temporary file sits beside the target because rename cannot cross file systems. With
  // O_EXCL, a name already taken is an error instead of an overwrite.
  auto tmp = path;
  tmp += ".tmp-" + new_uuid_v4().substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  // Synced before the rename; otherwise a crash could leave the new name pointing at data that
  // never reached the disk.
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

// Neither creates the parent folder nor syncs, unlike atomic_write_file.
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

struct ReadFaultSlot {
  std::atomic<bool> set{false};  // keeps reads off the mutex while unused
  std::mutex mu;
  ReadFault fault;
};

ReadFaultSlot& read_fault_slot() {
  static ReadFaultSlot* slot = new ReadFaultSlot;  // used until the very end
  return *slot;
}

// The function is copied under the mutex but called outside it, so a fault may itself call
// set_read_fault without deadlock.
int injected_read_fault(const std::filesystem::path& path) {
  auto& slot = read_fault_slot();
  if (!slot.set.load(std::memory_order_acquire)) return 0;
  ReadFault fault;
  {
    std::lock_guard lock(slot.mu);
    fault = slot.fault;
  }
  return fault ? fault(path) : 0;
}

// The whole file into `out`; 0 or the errno of the failure.
int read_all(const std::filesystem::path& path, std::string& out) {
  if (int injected = injected_read_fault(path)) return injected;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  // The size is only a hint for the reservation. Reading goes on until read returns 0, so a file
  // that grows or reports size 0 is still read to its end.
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

void set_read_fault(ReadFault fault) {
  auto& slot = read_fault_slot();
  std::lock_guard lock(slot.mu);
  // The flag changes before the function does, but under the mutex: a reader that sees it set
  // waits for the lock and then finds the new function. One that saw the old flag during a removal
  // finds an empty function, which counts as no fault.
  slot.set.store(static_cast<bool>(fault), std::memory_order_release);
  slot.fault = std::move(fault);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (int err = read_all(path, out)) return AppError::io_code(err);
  return out;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::string out;
  int err = read_all(path, out);
  // Only ENOENT means absent. An empty file gives an empty string, which callers can tell from
  // nothing.
  if (err == ENOENT) return std::optional<std::string>();
  if (err) return AppError::io_code(err);
  return std::optional<std::string>(std::move(out));
}

std::string path_text(const std::filesystem::path& path) {
  return text::lossy_utf8(path.native());
}

}  // namespace halvexa::fs
