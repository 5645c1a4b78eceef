#pragma once
// The watched-playlist store: watched.json in the application data folder.
// Every operation reads the whole file and, where it says so, writes the
// whole file back atomically; each holds the store's lock from before its
// read until after its write, so the commands, the check and the download
// queue never lose one another's changes. A file that does not read as a
// store is never written over: every saving operation fails with the Json
// error until it is mended or removed.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "records/download.hpp"
#include "stores/store_files.hpp"
#include "watch/watch_records.hpp"

namespace halvexa {

inline constexpr std::string_view kWatchStoreFileName = "watched.json";

// watched.json in the application data folder, which is created first.
Result<std::filesystem::path> watch_store_path(const Env& env);

// Inside the caller's lock. A missing file is an empty, unpaused store.
Result<WatchStore> load_watch_store(const Env& env);
// Inside the caller's lock; pretty JSON, written atomically.
Status save_watch_store(const Env& env, const WatchStore& store);

// Under the lock: loads, runs `change` on the store and saves it (also when
// nothing changed). A load failure is returned before anything is written.
// Every operation that takes the lock waits for it as `wait` says.
Status update_watch_store(const Env& env, const std::function<void(WatchStore&)>& change,
                          const StoreWait& wait = {});

// The download folder joined with the playlist's folder name: the title's,
// else the id made safe as one folder name.
std::string default_watch_folder(std::string_view download_dir, std::string_view title,
                                 std::string_view id);
// Gives every item without a folder (absent, empty or blank) its default
// folder; reads the settings once, and fails, changing nothing, when the
// settings file cannot be read. Inside the caller's lock.
Status fill_watch_output_dirs(const Env& env, WatchStore& store);

// The playlists with their folders filled, written back. A store that cannot
// be read (Io), does not parse (Json) or cannot be written back fails.
Result<std::vector<WatchedPlaylist>> read_watched_playlists(const Env& env,
                                                            const StoreWait& wait = {});
// The same; any failure gives an empty list.
std::vector<WatchedPlaylist> load_watched_playlists(const Env& env);
// Their folders by playlist id, for the download queue; any failure gives
// none.
std::unordered_map<std::string, std::string> watched_playlist_folders(const Env& env);
// The same for a check: none while the store is paused; failures returned.
Result<std::vector<WatchedPlaylist>> load_watch_check_items(const Env& env);

// Merges into the playlist with the request's id, or appends a new one whose
// folder is inferred from the queued jobs (in queue order), then the
// history, else the default folder. Answers the stored playlist.
Result<WatchedPlaylist> add_watched_playlist(const Env& env, const WatchPlaylistRequest& request,
                                             const std::vector<DownloadJob>& jobs,
                                             const StoreWait& wait = {});

// Each saves, also when no playlist has the id.
Status unwatch_playlist_entry(const Env& env, std::string_view id, const StoreWait& wait = {});
Status set_watch_playlist_paused(const Env& env, std::string_view id, bool paused,
                                 const StoreWait& wait = {});
Status set_watch_playlist_auto_download(const Env& env, std::string_view id, bool enabled,
                                        const StoreWait& wait = {});
Status set_watch_store_paused(const Env& env, bool paused, const StoreWait& wait = {});
// Reads only.
Result<bool> get_watch_store_paused(const Env& env, const StoreWait& wait = {});

}  // namespace halvexa
