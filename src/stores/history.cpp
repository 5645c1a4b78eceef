/*
 * Keeps the list of ended downloads in one JSON file that is read and rewritten whole. Both
 * writers take the store's lock, read the file, stop if it cannot be read, and then write through
 * write_history_locked. The two readers take no lock and differ only in what they do with a read
 * error: load_history drops it, read_history returns it.
 */
#include "stores/history.hpp"

#include <string>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "stores/app_dirs.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

namespace {

using StoredHistory = StoredList<HistoryItem>;

StoredHistory read_history_file(const std::filesystem::path& path) {
  // The reader refuses ill-formed UTF-8 itself.
  return read_stored_list<HistoryItem>(path, [](const std::string& text) {
    return json::from_text<std::vector<HistoryItem>>(text);
  });
}

// The caller holds the store's lock. When the damaged file cannot be moved aside, nothing is
// written, so its content is not lost.
Status write_history_locked(const std::filesystem::path& path,
                            const std::vector<HistoryItem>& items, bool damaged) {
  if (damaged) {
    if (auto st = keep_damaged_file(path); !st) return st;
  }
  return fs::atomic_write_file(path, json::to_json(items));
}

}  // namespace

Result<std::filesystem::path> history_path(const Env& env) {
  auto dir = ensure_app_data_dir(env);
  if (!dir) return dir;
  return *dir / "history.json";
}

std::vector<HistoryItem> load_history(const Env& env) {
  auto path = history_path(env);
  if (!path) return {};
  return read_history_file(*path).items;
}

Result<std::vector<HistoryItem>> read_history(const Env& env) {
  auto path = history_path(env);
  if (!path) return std::move(path).error();
  StoredHistory stored = read_history_file(*path);
  if (stored.read_error) return *stored.read_error;
  return std::move(stored.items);
}

Status save_history(const Env& env, const std::vector<HistoryItem>& items, const StoreWait& wait) {
  auto path = history_path(env);
  if (!path) return std::move(path).error();
  auto lock = lock_store(*path, wait);
  if (!lock) return std::move(lock).error();
  // Read only to learn the state of the file on disk; its entries are dropped in favour of
  // `items`.
  StoredHistory stored = read_history_file(*path);
  // What could not be read is unknown, not damaged: it stays as it is.
  if (stored.read_error) return *stored.read_error;
  return write_history_locked(*path, items, stored.damaged);
}

Status record_history(const Env& env, std::string_view title, std::string_view url,
                      DownloadStatus status, std::optional<std::string> file_path,
                      std::optional<std::string> thumbnail, const StoreWait& wait) {
  // Decided before the path is resolved, so an ignored status creates no folder and waits for no
  // lock.
  switch (status) {
    case DownloadStatus::Completed:
    case DownloadStatus::Failed:
    case DownloadStatus::Cancelled:
    case DownloadStatus::Skipped:
      break;
    default:
      return {};
  }
  auto path = history_path(env);
  if (!path) return std::move(path).error();
  // Taken before the read and held to the end. Otherwise two writers could start from the same
  // list, and the later one would erase the other's entry.
  auto lock = lock_store(*path, wait);
  if (!lock) return std::move(lock).error();
  StoredHistory stored = read_history_file(*path);
  if (stored.read_error) return *stored.read_error;
  HistoryItem entry;
  entry.id = new_uuid_v4();
  entry.title = std::string(title);
  entry.url = std::string(url);
  entry.date = now_time_text();
  entry.status = status;
  entry.file_path = std::move(file_path);
  entry.thumbnail = std::move(thumbnail);
  stored.items.insert(stored.items.begin(), std::move(entry));
  // The front is the newest, so the cut takes the oldest: with 200 stored, the insert makes 201
  // and the last one goes.
  if (stored.items.size() > kHistoryLimit) stored.items.resize(kHistoryLimit);
  return write_history_locked(*path, stored.items, stored.damaged);
}

}  // namespace halvexa
