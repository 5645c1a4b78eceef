#pragma once
// The download history: the latest ended downloads, newest first, kept in
// history.json in the application data folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "records/download_status.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

struct HistoryItem {
  std::string id;
  std::string title;
  std::string url;
  std::string date;
  DownloadStatus status = DownloadStatus::Completed;
  std::optional<std::string> file_path;
  std::optional<std::string> thumbnail;

  bool operator==(const HistoryItem&) const = default;
};

inline constexpr std::size_t kHistoryLimit = 200;

// history.json in the application data folder, which is created first.
Result<std::filesystem::path> history_path(const Env& env);

// The stored history in file order. Never fails: a missing, unreadable or
// invalid file reads as an empty list and is left as it is. For guesses
// only; what shows or reports the history uses read_history.
std::vector<HistoryItem> load_history(const Env& env);

// The same, but a file that is there and cannot be read (an I/O error, no
// descriptor left) fails with that Io error instead of reading as empty, so
// the user is never shown a lost history. Missing or invalid: empty.
Result<std::vector<HistoryItem>> read_history(const Env& env);

// Replaces the stored history with `items`, atomically, under the store's
// lock. A file that exists but does not read as a history is first moved
// aside (history.json.bad, or history.json.bad.N when that name is taken)
// so its entries can still be recovered; a file that cannot be read at all
// is left alone and its read error returned. The lock is waited for as
// `wait` says (lock_store).
Status save_history(const Env& env, const std::vector<HistoryItem>& items,
                    const StoreWait& wait = {});

// Adds an entry for a download that ended (completed, failed, cancelled or
// skipped) at the front, keeping at most kHistoryLimit entries; other
// statuses are ignored and succeed. Safe to call from several threads and
// processes at once: the read-modify-write holds the store's lock. A failed
// read or save is returned, and the file keeps its previous content.
Status record_history(const Env& env, std::string_view title, std::string_view url,
                      DownloadStatus status, std::optional<std::string> file_path,
                      std::optional<std::string> thumbnail, const StoreWait& wait = {});

}  // namespace halvexa

namespace halvexa::json {
template <>
struct RecordInfo<HistoryItem> {
  static constexpr std::string_view name = "HistoryItem";
  static constexpr auto fields = std::make_tuple(
      required("id", &HistoryItem::id), required("title", &HistoryItem::title),
      required("url", &HistoryItem::url), required("date", &HistoryItem::date),
      required("status", &HistoryItem::status), optional("filePath", &HistoryItem::file_path),
      optional("thumbnail", &HistoryItem::thumbnail));
};
}  // namespace halvexa::json
