/*
 * Guards a store file with two nested locks, renames a damaged one, and clears leftover temporary
 * files. lock_store takes the in-process mutex first and the lock file second, both within one
 * deadline; StoreLock's members are destroyed in the reverse order. The clean-up first looks for
 * leftovers without a lock, and only when it finds some does it take the lock and look again.
 */
#include "stores/store_files.hpp"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace halvexa {

namespace {

// One mutex per store file for the life of the process. The map only grows,
// by one entry per store file ever locked.
std::timed_mutex& store_mutex(const std::filesystem::path& store_file) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> registry;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(store_file, ec);
  if (ec) key = store_file;
  std::lock_guard guard(registry_mutex);
  // Normalising lets "/d/x/../history.json" and "/d/history.json" share one mutex; symbolic links
  // are not resolved. Entries are never erased, so the returned reference stays valid after
  // registry_mutex is released.
  auto& slot = registry[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

bool is_temp_name_of(const std::string& name, const std::string& store_name) {
  // For "history.json" this accepts "history.json.tmp" and "history.json.tmp-7" but not
  // "history.json.tmpx".
  const std::string prefix = store_name + ".tmp";
  return name == prefix || name.starts_with(prefix + "-");
}

std::vector<std::filesystem::path> temp_files_of(const std::filesystem::path& store_file) {
  std::vector<std::filesystem::path> found;
  const std::string store_name = store_file.filename().native();
  std::error_code ec;
  std::filesystem::directory_iterator it(store_file.parent_path(), ec);
  if (ec) return found;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || type_ec) continue;
    if (is_temp_name_of(entry.path().filename().native(), store_name))
      found.push_back(entry.path());
  }
  return found;
}

}  // namespace

Result<StoreLock> lock_store(const std::filesystem::path& store_file, const StoreWait& wait) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + wait.limit;
  StoreLock held;
  held.thread_lock = std::unique_lock(store_mutex(store_file), std::defer_lock);
  // A mutex does not wake at a stop: it is tried in short steps.
  while (!held.thread_lock.try_lock_for(std::chrono::milliseconds(10))) {
    if (wait.stop.stop_requested()) return AppError::io_code(ECANCELED);
    if (clock::now() >= until) return AppError::io_code(EWOULDBLOCK);
  }
  auto lock_path = store_file;
  lock_path += ".lock";
  // The file lock gets only what the mutex left of the limit: after 4 of 10 seconds, 6 remain. The
  // mutex may also be won on a try that ends past the deadline, hence the floor of zero.
  const auto now = clock::now();
  auto process_lock =
      fs::lock_file(lock_path, {until > now ? until - now : clock::duration::zero(), wait.stop});
  if (!process_lock) return std::move(process_lock).error();
  held.process_lock = std::move(process_lock).value();
  if (wait.stop.stop_requested()) return AppError::io_code(ECANCELED);
  return held;
}

Status keep_damaged_file(const std::filesystem::path& store_file) {
  constexpr int kMaxCopies = 100;
  for (int n = 1; n <= kMaxCopies; ++n) {
    auto aside = store_file;
    aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a taken name and is not
    // replaced.
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
    if (::rename(store_file.c_str(), aside.c_str()) != 0) return AppError::io_code(errno);
    return {};
  }
  // Reached only when all 100 names are taken; the rename then replaces the last one.
  auto aside = store_file;
  aside += ".bad." + std::to_string(kMaxCopies);
  if (::rename(store_file.c_str(), aside.c_str()) != 0) return AppError::io_code(errno);
  return {};
}

std::size_t remove_stale_temp_files(const std::filesystem::path& store_file) {
  // Most start-ups find nothing, and then take no lock and make no lock file.
  if (temp_files_of(store_file).empty()) return 0;
  auto lock = lock_store(store_file);
  if (!lock) return 0;
  std::size_t removed = 0;
  // Listed again under the lock, since a save running during the first look may have renamed its
  // file by now.
  for (const auto& path : temp_files_of(store_file)) {
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) ++removed;
  }
  return removed;
}

std::size_t remove_stale_store_temp_files(const Env& env) {
  std::size_t removed = 0;
  if (auto config = app_config_dir(env))
    removed += remove_stale_temp_files(*config / "settings.json");
  if (auto data = app_data_dir(env)) {
    for (const char* name : {"history.json", "watched.json", "schedules.json"})
      removed += remove_stale_temp_files(*data / name);
  }
  return removed;
}

}  // namespace halvexa
