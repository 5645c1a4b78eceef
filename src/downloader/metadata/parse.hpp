#pragma once
// yt-dlp's JSON to video records.
//
// Pure functions of the JSON value and a few arguments: they read no file,
// start no process and never fail. Every value that describes a video, however
// incomplete, gives a record; what is missing falls back to fixed texts, to
// links built from the video id, or to the link that was analysed (the source
// link). The only outside effect is drawing a random UUID for a record without
// an id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "records/video.hpp"

namespace halvexa {

inline constexpr std::string_view kUntitled = "Untitled";
inline constexpr std::string_view kPlaylistFallbackTitle = "Playlist";
inline constexpr std::string_view kWatchVideosPlaylistId = "watch_videos";

struct ParsedEntries {
  std::vector<VideoItem> videos;
  std::optional<PlaylistSummary> playlist;
};

// The YouTube thumbnail every video id has.
std::string default_thumbnail_url(std::string_view video_id);

// One YouTube entry: a flat playlist line, a video dump, or an entry of a
// playlist object (then the three playlist values are given together).
VideoItem parse_youtube_entry(const json::Value& value,
                              const std::optional<std::string>& playlist_id,
                              const std::optional<std::string>& playlist_title,
                              std::optional<int64_t> playlist_index, std::string_view source_link);

// A value that may be a playlist object ("_type" "playlist"): its entries and
// its summary; any other value: one entry and no summary.
ParsedEntries parse_playlist_json(const json::Value& value, std::string_view source_link);

// The output of a playlist or channel run: flat lines or playlist objects.
// Tabs of one channel that share a playlist id but number their entries from
// 1 again each are joined into one playlist with continuous positions.
ParsedEntries parse_ytdlp_entries(const std::vector<json::Value>& values,
                                  std::string_view source_link);

// The one value yt-dlp prints for a link of a site other than YouTube.
VideoItem parse_site_video(const json::Value& value, std::string_view source_link);

// Picture heights, ascending and without repeats. Formats without a picture
// (audio only, storyboards) offer no quality.
std::vector<uint32_t> available_qualities(const json::Value& value);

// The audio languages of a value's formats, ordered by their lower-cased code.
std::vector<AudioTrack> audio_languages(const json::Value& value);

// The record of a YouTube video id that no lookup could describe; the
// position is its place in a watch_videos link.
VideoItem fallback_video_item(std::string_view video_id, std::optional<int64_t> position);

}  // namespace halvexa
