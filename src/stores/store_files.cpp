#include "stores/store_files.hpp"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace halvexa {

namespace {

// One mutex per store file for the life of the process. The map only grows,
// by one entry per store file ever locked.
std::mutex& store_mutex(const std::filesystem::path& store_file) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(store_file, ec);
  if (ec) key = store_file;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

Result<StoreLock> lock_store(const std::filesystem::path& store_file) {
  StoreLock held;
  held.thread_lock = std::unique_lock(store_mutex(store_file));
  auto lock_path = store_file;
  lock_path += ".lock";
  auto process_lock = fs::lock_file(lock_path);
  if (!process_lock) return std::move(process_lock).error();
  held.process_lock = std::move(process_lock).value();
  return held;
}

Status keep_damaged_file(const std::filesystem::path& store_file) {
  constexpr int kMaxCopies = 100;
  for (int n = 1; n <= kMaxCopies; ++n) {
    auto aside = store_file;
    aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
    if (::rename(store_file.c_str(), aside.c_str()) != 0) return AppError::io_code(errno);
    return {};
  }
  auto aside = store_file;
  aside += ".bad." + std::to_string(kMaxCopies);
  if (::rename(store_file.c_str(), aside.c_str()) != 0) return AppError::io_code(errno);
  return {};
}

}  // namespace halvexa
