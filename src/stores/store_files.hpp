#pragma once
// What the store files share: the lock around each read-modify-write, the
// copy kept of a damaged file, and the clean-up of temporary files that an
// interrupted save left behind.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace halvexa {

// Held for the whole read-modify-write of one store file: a mutex of this
// process for that file, and a flock on "<file>.lock" beside it, so that
// neither another thread nor another process (a second launch, say) can
// write in between and lose an entry.
struct StoreLock {
  std::unique_lock<std::timed_mutex> thread_lock;
  fs::FileLock process_lock;
};

// The longest a store's lock is waited for: a store held longer (a hung
// drive, another process stuck in its write) fails the one operation.
inline constexpr std::chrono::milliseconds kStoreLockLimit{10'000};

// How an operation on a store waits for its lock: until the limit, or until
// `stop` (the close of the application, or of the command) is requested.
struct StoreWait {
  std::stop_token stop;
  std::chrono::steady_clock::duration limit = kStoreLockLimit;
};

// Waits for and takes the lock of `store_file`; its folder must exist. Fails
// with Io when the lock file cannot be opened or locked, with Io
// EWOULDBLOCK when the limit passes and with Io ECANCELED when the stop is
// requested, before the lock is taken or once it is (nothing is held then),
// so that nothing is written after the stop. A thread must not take the
// same store's lock twice.
Result<StoreLock> lock_store(const std::filesystem::path& store_file, const StoreWait& wait = {});

// Moves a damaged store file aside under the first free name,
// "<file>.bad", then "<file>.bad.2" and on; when all are taken, the newest
// damaged file replaces "<file>.bad.100".
Status keep_damaged_file(const std::filesystem::path& store_file);

// Removes what a save killed before its rename leaves beside `store_file`
// ("<file>.tmp-..." and "<file>.tmp"), under the store's lock so that no
// save that is still running loses its file. Returns how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& store_file);

// The same for every store (settings, history, watched playlists,
// schedules); meant for start-up. Folders that do not exist are left alone.
std::size_t remove_stale_store_temp_files(const Env& env);

// A list store as read from its file. A missing or blank file is an empty
// list; a file that does not read as the list is damaged, and its content
// must be kept aside before a save replaces it.
template <class T>
struct StoredList {
  std::vector<T> items;
  bool damaged = false;
  // Set when the file is there but could not be read (permission, I/O
  // error, no descriptor left): its content is unknown, not damaged, so
  // nothing may be written over it or set aside, and the caller fails with
  // this error.
  std::optional<AppError> read_error;
};

// `read` turns the file's text into a Result<std::vector<T>>.
template <class T, class Read>
StoredList<T> read_stored_list(const std::filesystem::path& path, Read read) {
  StoredList<T> out;
  auto content = fs::read_file_if_exists(path);
  if (!content) {
    out.read_error = content.error();
    return out;
  }
  if (!content->has_value()) return out;
  const std::string& text = **content;
  if (text::trim_ascii(text).empty()) return out;
  auto items = read(text);
  if (!items) {
    out.damaged = true;
    return out;
  }
  out.items = std::move(items).value();
  return out;
}

}  // namespace halvexa
