/*
 * Reads, changes and writes back the one file of watched playlists. An operation that takes the
 * lock keeps a Locked value until it returns, reads the store into memory, changes that copy and
 * writes it out; an error before the write returns early and leaves the file as it was. Small
 * changes pass a function to update_watch_store, while the operations that answer playlists spell
 * out the same steps, since they also fill in absent folders and return data.
 */
#include "watch/watch_store.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/url.hpp"
#include "downloader/download/output_names.hpp"
#include "sites/url_rules.hpp"
#include "stores/app_dirs.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

namespace {

// The path and its lock, for one operation.
struct Locked {
  // The read and the write both use this path, so they work on the very file that was locked.
  std::filesystem::path path;
  StoreLock lock;
};

// The path comes first because the lock is taken for that path, and building it also creates the
// folder.
Result<Locked> lock_watch_store(const Env& env, const StoreWait& wait) {
  auto path = watch_store_path(env);
  if (!path) return std::move(path).error();
  auto lock = lock_store(*path, wait);
  if (!lock) return std::move(lock).error();
  return Locked{std::move(path).value(), std::move(lock).value()};
}

// Failure has two levels here: an error when the file could not be read, and an empty optional
// when there is none. A file that exists goes to the parser even with no text in it.
Result<WatchStore> read_store_file(const std::filesystem::path& path) {
  auto content = fs::read_file_if_exists(path);
  if (!content) return std::move(content).error();
  if (!content->has_value()) return WatchStore{};
  return read_saved_watches(**content);
}

// Writes the object form whatever was read, so a file in the older array form changes over at its
// first save.
Status write_store_file(const std::filesystem::path& path, const WatchStore& store) {
  return fs::atomic_write_file(path, serialize_watch_store_pretty(store));
}

bool lacks_folder(const WatchedPlaylist& item) {
  return !item.outputDir || text::trim(*item.outputDir).empty();
}

// The pointer leads into store.items, so adding or erasing items makes it invalid. Of several
// items with one id it finds only the first.
WatchedPlaylist* first_with_id(WatchStore& store, std::string_view id) {
  auto it = std::find_if(store.items.begin(), store.items.end(),
                         [&](const WatchedPlaylist& p) { return p.id == id; });
  return it == store.items.end() ? nullptr : &*it;
}

// The folder of the first queued job of this playlist, else of the newest
// history entry of one of its videos that names a file.
std::optional<std::string> infer_folder(const Env& env, const AppSettings& settings,
                                        const WatchPlaylistRequest& request,
                                        const std::vector<DownloadJob>& jobs) {
  for (const auto& job : jobs) {
    if (job.playlistId && *job.playlistId == request.id)
      return fs::path_text(job_output_dir(settings, job));
  }
  if (request.videoIds.empty()) return std::nullopt;
  const std::unordered_set<std::string> ids(request.videoIds.begin(), request.videoIds.end());
  for (const auto& entry : load_history(env)) {
    // History entries hold links while the request holds video ids, so each link is reduced to its
    // id before the lookup. Entries that give no YouTube id are passed over.
    auto link = url::parse(text::trim(entry.url));
    if (!link) continue;
    auto video_id = youtube_video_id(*link);
    if (!video_id) continue;
    if (!ids.contains(*video_id)) continue;
    if (!entry.file_path) continue;
    auto parent = std::filesystem::path(*entry.file_path).parent_path();
    // A bare file name such as clip.mp4 has an empty parent path; the search then goes on to the
    // next entry instead of answering an empty folder.
    if (parent.empty()) continue;
    return fs::path_text(parent);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> watch_store_path(const Env& env) {
  auto dir = ensure_app_data_dir(env);
  if (!dir) return dir;
  return *dir / kWatchStoreFileName;
}

Result<WatchStore> load_watch_store(const Env& env) {
  auto path = watch_store_path(env);
  if (!path) return std::move(path).error();
  return read_store_file(*path);
}

Status save_watch_store(const Env& env, const WatchStore& store) {
  auto path = watch_store_path(env);
  if (!path) return std::move(path).error();
  return write_store_file(*path, store);
}

Status update_watch_store(const Env& env, const std::function<void(WatchStore&)>& change,
                          const StoreWait& wait) {
  auto locked = lock_watch_store(env, wait);
  if (!locked) return std::move(locked).error();
  auto store = read_store_file(locked->path);
  if (!store) return std::move(store).error();
  // The change runs with the lock held, so others wait for it, and it has finished before this
  // function returns. That is why the callers below can capture their arguments by reference.
  change(*store);
  return write_store_file(locked->path, *store);
}

std::string default_watch_folder(std::string_view download_dir, std::string_view title,
                                 std::string_view id) {
  // A title that yields the folder name Mix under /media gives /media/Mix. The id is used only
  // when the title yields no name at all.
  auto name = playlist_folder_name(std::string(title));
  std::string folder = name ? *name : sanitize_file_name(id, "playlist", id);
  return fs::path_text(std::filesystem::path(std::string(download_dir)) / folder);
}

Status fill_watch_output_dirs(const Env& env, WatchStore& store) {
  // With no folder to fill, the settings are not read, so an unreadable settings file does not
  // stop callers in that case.
  if (std::none_of(store.items.begin(), store.items.end(), lacks_folder)) return {};
  // Folders made from default settings would be stored for good.
  auto settings = read_settings(env);
  if (!settings) return std::move(settings).error();
  for (auto& item : store.items) {
    if (lacks_folder(item))
      item.outputDir = default_watch_folder(settings->downloadDirectory, item.title, item.id);
  }
  return {};
}

Result<std::vector<WatchedPlaylist>> read_watched_playlists(const Env& env, const StoreWait& wait) {
  auto locked = lock_watch_store(env, wait);
  if (!locked) return std::move(locked).error();
  auto store = read_store_file(locked->path);
  if (!store) return std::move(store).error();
  if (auto filled = fill_watch_output_dirs(env, *store); !filled) return filled.error();
  if (auto saved = write_store_file(locked->path, *store); !saved) return saved.error();
  // The items are moved out only after the save, which needs them in the store.
  return std::move(store->items);
}

std::vector<WatchedPlaylist> load_watched_playlists(const Env& env) {
  auto items = read_watched_playlists(env);
  // A caller cannot tell a failure from an empty list here; read_watched_playlists keeps the
  // error.
  if (!items) return {};
  return std::move(items).value();
}

std::unordered_map<std::string, std::string> watched_playlist_folders(const Env& env) {
  std::unordered_map<std::string, std::string> out;
  // emplace keeps the first entry for an id, so with duplicate ids the folder matches the item
  // that first_with_id would find.
  for (auto& item : load_watched_playlists(env))
    if (item.outputDir) out.emplace(std::move(item.id), std::move(*item.outputDir));
  return out;
}

Result<std::vector<WatchedPlaylist>> load_watch_check_items(const Env& env) {
  auto locked = lock_watch_store(env, {});
  if (!locked) return std::move(locked).error();
  auto store = read_store_file(locked->path);
  if (!store) return std::move(store).error();
  if (auto filled = fill_watch_output_dirs(env, *store); !filled) return filled.error();
  std::vector<WatchedPlaylist> items;
  // The items are copied, not moved, because the whole store is still to be written; moving them
  // would save an empty list. Only the store's own pause is looked at, so playlists paused one by
  // one are still in the answer.
  if (!store->paused) items = store->items;
  if (auto saved = write_store_file(locked->path, *store); !saved) return std::move(saved).error();
  return items;
}

Result<WatchedPlaylist> add_watched_playlist(const Env& env, const WatchPlaylistRequest& request,
                                             const std::vector<DownloadJob>& jobs,
                                             const StoreWait& wait) {
  // The queue, the settings and the history are read before the lock; a
  // playlist added meanwhile by another caller is merged into below.
  auto read = read_settings(env);
  if (!read) return std::move(read).error();
  const AppSettings settings = std::move(read).value();
  // Worked out even when the playlist turns out to be stored already; its folder is then left
  // alone and this value goes unused.
  const auto inferred = infer_folder(env, settings, request, jobs);

  auto locked = lock_watch_store(env, wait);
  if (!locked) return std::move(locked).error();
  auto store = read_store_file(locked->path);
  if (!store) return std::move(store).error();
  if (auto filled = fill_watch_output_dirs(env, *store); !filled) return filled.error();

  WatchedPlaylist stored;
  if (WatchedPlaylist* item = first_with_id(*store, request.id)) {
    // A set keeps the merge linear for playlists of thousands of videos.
    std::unordered_set<std::string> seen(item->seenIds.begin(), item->seenIds.end());
    // Ids are only ever added: seen ids a, b and a request with b, c, c give a, b, c. An id
    // missing from the request stays seen.
    for (const auto& id : request.videoIds) {
      if (seen.insert(id).second) item->seenIds.push_back(id);
    }
    // The request replaces these fields, while the folder, the pause and the last check time stay
    // as they were.
    item->title = request.title;
    item->url = request.url;
    item->autoDownload = request.autoDownload;
    item->format = request.format;
    item->quality = request.quality;
    stored = *item;
  } else {
    WatchedPlaylist added;
    added.id = request.id;
    added.title = request.title;
    added.url = request.url;
    // Every video in the request counts as seen from the start, so a later check reports only what
    // is not among them.
    added.seenIds = request.videoIds;
    added.autoDownload = request.autoDownload;
    added.format = request.format;
    added.quality = request.quality;
    // The moment of adding stands as the last check time, although no check has run.
    added.lastChecked = now_time_text();
    added.outputDir =
        inferred ? *inferred
                 : default_watch_folder(settings.downloadDirectory, request.title, request.id);
    added.paused = false;
    // Pushed as a copy, since the same record is moved into the answer next.
    store->items.push_back(added);
    stored = std::move(added);
  }
  if (auto saved = write_store_file(locked->path, *store); !saved) return std::move(saved).error();
  return stored;
}

Status unwatch_playlist_entry(const Env& env, std::string_view id, const StoreWait& wait) {
  return update_watch_store(
      env,
      [&](WatchStore& store) {
        // Removes every item with the id, unlike the setters below, which change only the first.
        std::erase_if(store.items, [&](const WatchedPlaylist& p) { return p.id == id; });
      },
      wait);
}

Status set_watch_playlist_paused(const Env& env, std::string_view id, bool paused,
                                 const StoreWait& wait) {
  return update_watch_store(
      env,
      [&](WatchStore& store) {
        if (WatchedPlaylist* item = first_with_id(store, id)) item->paused = paused;
      },
      wait);
}

Status set_watch_playlist_auto_download(const Env& env, std::string_view id, bool enabled,
                                        const StoreWait& wait) {
  return update_watch_store(
      env,
      [&](WatchStore& store) {
        if (WatchedPlaylist* item = first_with_id(store, id)) item->autoDownload = enabled;
      },
      wait);
}

Status set_watch_store_paused(const Env& env, bool paused, const StoreWait& wait) {
  // Touches only the store's flag, so playlists paused on their own are still paused once the
  // store resumes.
  return update_watch_store(
      env, [&](WatchStore& store) { store.paused = paused; }, wait);
}

Result<bool> get_watch_store_paused(const Env& env, const StoreWait& wait) {
  auto locked = lock_watch_store(env, wait);
  if (!locked) return std::move(locked).error();
  auto store = read_store_file(locked->path);
  if (!store) return std::move(store).error();
  // With no file yet the answer is false, from the default store.
  return store->paused;
}

}  // namespace halvexa
