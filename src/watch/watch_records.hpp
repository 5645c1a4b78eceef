#pragma once
// The records of watched playlists and their JSON forms; the store that keeps
// them in watched.json builds on these.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "records/video.hpp"

namespace halvexa {

// One watched playlist with the ids of the videos it has already seen.
struct WatchedPlaylist {
  std::string id;
  std::string title;
  std::string url;
  std::vector<std::string> seenIds;  // in the order they were added
  bool autoDownload = false;
  std::string format;
  std::string quality;
  std::optional<std::string> lastChecked;  // time text of the last check
  std::optional<std::string> outputDir;
  bool paused = false;  // left out of checks
  bool operator==(const WatchedPlaylist&) const = default;
};

// The root of watched.json.
struct WatchStore {
  bool paused = false;  // every check is on standby
  std::vector<WatchedPlaylist> items;
  bool operator==(const WatchStore&) const = default;
};

// The argument `payload` of watch_playlist.
struct WatchPlaylistRequest {
  std::string id;
  std::string title;
  std::string url;
  std::vector<std::string> videoIds;
  bool autoDownload = false;
  std::string format;
  std::string quality;
  bool operator==(const WatchPlaylistRequest&) const = default;
};

// The payload of watch://new, and an item of the check_watched_playlists
// answer.
struct WatchNewPayload {
  WatchedPlaylist playlist;  // after the check
  std::vector<VideoItem> videos;
  bool autoQueued = false;
  bool operator==(const WatchNewPayload&) const = default;
};

inline constexpr std::string_view kSavedWatchesMismatch =
    "data did not match any variant of untagged enum SavedWatches";

// Reads watched.json: a bare array of playlists (the older form, read as an
// unpaused store) or a WatchStore object. Fails with a Json error.
Result<WatchStore> read_saved_watches(std::string_view text);

// The file form: pretty, always the WatchStore object.
std::string serialize_watch_store_pretty(const WatchStore& store);
// Command answers: one playlist, or the list.
std::string serialize_watched_playlist(const WatchedPlaylist& playlist);
std::string serialize_watched_playlists(const std::vector<WatchedPlaylist>& playlists);

Result<WatchPlaylistRequest> visit_watch_playlist_request(const json::Value& value);

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<WatchedPlaylist> {
  static constexpr std::string_view name = "WatchedPlaylist";
  static constexpr auto fields = std::make_tuple(
      required("id", &WatchedPlaylist::id), required("title", &WatchedPlaylist::title),
      required("url", &WatchedPlaylist::url), defaulted("seenIds", &WatchedPlaylist::seenIds),
      required("autoDownload", &WatchedPlaylist::autoDownload),
      required("format", &WatchedPlaylist::format), required("quality", &WatchedPlaylist::quality),
      optional("lastChecked", &WatchedPlaylist::lastChecked),
      optional("outputDir", &WatchedPlaylist::outputDir),
      defaulted("paused", &WatchedPlaylist::paused));
};

template <>
struct RecordInfo<WatchStore> {
  static constexpr std::string_view name = "WatchStore";
  static constexpr auto fields = std::make_tuple(defaulted("paused", &WatchStore::paused),
                                                 defaulted("items", &WatchStore::items));
};

template <>
struct RecordInfo<WatchPlaylistRequest> {
  static constexpr std::string_view name = "WatchPlaylistRequest";
  static constexpr auto fields = std::make_tuple(
      required("id", &WatchPlaylistRequest::id), required("title", &WatchPlaylistRequest::title),
      required("url", &WatchPlaylistRequest::url),
      required("videoIds", &WatchPlaylistRequest::videoIds),
      required("autoDownload", &WatchPlaylistRequest::autoDownload),
      required("format", &WatchPlaylistRequest::format),
      required("quality", &WatchPlaylistRequest::quality));
};

template <>
struct RecordInfo<WatchNewPayload> {
  static constexpr std::string_view name = "WatchNewPayload";
  static constexpr auto fields =
      std::make_tuple(required("playlist", &WatchNewPayload::playlist),
                      required("videos", &WatchNewPayload::videos),
                      required("autoQueued", &WatchNewPayload::autoQueued));
};

}  // namespace halvexa::json
