#pragma once
// File helpers whose failures come back as Io errors.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace halvexa::fs {

// Writes all of `data` to `fd`, retrying short writes and EINTR; false with
// errno set on failure.
bool write_all(int fd, std::string_view data);

// Makes renames and new entries in the folder durable. Failures are ignored:
// the data itself has already been synced.
void sync_dir(const std::filesystem::path& dir);

// Whether anything (a file, a folder, a link's target) exists at the path; a
// failed query counts as a miss.
bool path_exists(const std::filesystem::path& path);

// Writes the whole file through a temporary file in the same folder, synced
// and then renamed over the target, so a reader sees the old or the new file,
// never half of one. The folder is created when missing. `mode` applies to
// the new file.
Status atomic_write_file(const std::filesystem::path& path, std::string_view data,
                         unsigned mode = 0644);

// Writes the whole file in place: created or truncated, then written. A
// failure can leave it partly written; stores use atomic_write_file instead.
Status write_file(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// The whole file; a missing file is an Io error with ENOENT.
Result<std::string> read_file(const std::filesystem::path& path);
// The whole file, or nothing when it does not exist; other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

Status create_dirs(const std::filesystem::path& path);

// A test seam for read failures that no file system gives on demand (EIO,
// EMFILE): while set, read_file and read_file_if_exists ask it first, and a
// non-zero answer is the errno that read fails with. Empty by default; set
// an empty function to remove it.
using ReadFault = std::function<int(const std::filesystem::path&)>;
void set_read_fault(ReadFault fault);

// How long a lock is waited for, and what ends the wait early.
struct LockWait {
  // None waits without limit.
  std::optional<std::chrono::steady_clock::duration> limit;
  std::stop_token stop;
};

// An exclusive advisory lock (flock) on a lock file, held until the object
// is destroyed or reset. It keeps other processes out; threads of one process
// that share a lock should hold a mutex around it as well.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  void reset();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  friend Result<FileLock> lock_file(const std::filesystem::path& lock_path, const LockWait& wait);
};

// Opens (creating it when missing) and locks `lock_path`, waiting for another
// holder to let go. The lock file itself is never removed: a process that
// removed it could lock a new file while another still holds the old one.
// A wait that reaches its limit fails with Io EWOULDBLOCK, one that is
// stopped with Io ECANCELED; nothing is held then.
Result<FileLock> lock_file(const std::filesystem::path& lock_path, const LockWait& wait = {});

// Native path bytes as UTF-8 text for JSON and the page (lossy).
std::string path_text(const std::filesystem::path& path);

}  // namespace halvexa::fs
