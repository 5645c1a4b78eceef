/*
 * Turns watched.json text into a WatchStore and the records back into JSON text, with the header's
 * RecordInfo field lists deciding what is read and written.
 */
#include "watch/watch_records.hpp"

namespace halvexa {

Result<WatchStore> read_saved_watches(std::string_view text) {
  auto parsed = json::parse(text, {json::Duplicates::Keep});
  if (!parsed) return std::move(parsed).error();
  if (auto older = json::from_value<std::vector<WatchedPlaylist>>(*parsed))
    return WatchStore{false, std::move(older).value()};
  if (auto store = json::from_value<WatchStore>(*parsed)) return store;
  // The reasons why either form failed are dropped, so one bad playlist gives the same text as a
  // wrong root.
  return AppError::json(std::string(kSavedWatchesMismatch));
}

std::string serialize_watch_store_pretty(const WatchStore& store) {
  return json::to_json_pretty(store);
}

std::string serialize_watched_playlist(const WatchedPlaylist& playlist) {
  return json::to_json(playlist);
}

std::string serialize_watched_playlists(const std::vector<WatchedPlaylist>& playlists) {
  return json::to_json(playlists);
}

Result<WatchPlaylistRequest> visit_watch_playlist_request(const json::Value& value) {
  return json::from_value<WatchPlaylistRequest>(value);
}

}  // namespace halvexa
