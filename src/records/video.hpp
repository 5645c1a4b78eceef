#pragma once
// What the link analysis finds and what the user orders from it.
//
// The records check nothing beyond the JSON shape: empty texts, a selected but
// unavailable video, repeated qualities and a selectedAudio that matches no
// track are all kept as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace halvexa {

// One audio language of a video.
struct AudioTrack {
  std::string code;
  std::string name;
  bool operator==(const AudioTrack&) const = default;
};

// One analysed video, with its playlist membership and the user's choices.
struct VideoItem {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> thumbnail;
  std::optional<double> duration;  // seconds
  std::optional<std::string> uploader;
  std::string webpageUrl;
  std::optional<std::string> playlistId;
  std::optional<std::string> playlistTitle;
  std::optional<int64_t> playlistIndex;      // counted from 1
  std::vector<uint32_t> availableQualities;  // picture heights
  bool available = false;                    // the queue takes only available videos
  std::optional<std::string> unavailableReason;
  bool selected = false;
  std::vector<AudioTrack> audioLanguages;
  std::optional<std::string> selectedAudio;  // a `code` of audioLanguages
  bool operator==(const VideoItem&) const = default;
};

// A download order: the argument `payload` of start_downloads.
struct StartDownloadsRequest {
  std::vector<VideoItem> videos;
  std::string format;
  std::string quality;
  bool operator==(const StartDownloadsRequest&) const = default;
};

// One playlist found by an analysis.
struct PlaylistSummary {
  std::string id;
  std::string title;
  uint64_t videoCount = 0;
  bool operator==(const PlaylistSummary&) const = default;
};

// The answer of analyze_urls.
struct AnalyzeResult {
  std::vector<VideoItem> videos;
  std::vector<PlaylistSummary> playlists;
  std::vector<std::string> invalidUrls;
  std::vector<std::string> warnings;
  bool operator==(const AnalyzeResult&) const = default;
};

// One item of the probe_audio_languages answer.
struct AudioProbeResult {
  std::string id;
  std::vector<AudioTrack> audioLanguages;
  bool operator==(const AudioProbeResult&) const = default;
};

// Reads the parsed `payload` argument of start_downloads. The error is a Json
// AppError carrying the reader's message.
Result<StartDownloadsRequest> visit_start_downloads_request(const json::Value& value);

// Reads a JSON array of videos; the first element that fails fails the list.
// From text a repeated key is refused.
Result<std::vector<VideoItem>> deserialize_video_item(const json::Value& value);
Result<std::vector<VideoItem>> deserialize_video_item_text(std::string_view text);

std::string serialize_video_item(const VideoItem& video);
std::string serialize_video_item_pretty(const VideoItem& video);
std::string serialize_analyze_result(const AnalyzeResult& result);
// The answer of probe_audio_languages: a compact array.
std::string serialize_audio_probe_results(const std::vector<AudioProbeResult>& results);

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<AudioTrack> {
  static constexpr std::string_view name = "AudioTrack";
  static constexpr auto fields =
      std::make_tuple(required("code", &AudioTrack::code), required("name", &AudioTrack::name));
};

// `audioLanguages` and `selectedAudio` may be left off the end of the array
// form; the other optional values must stand in it.
template <>
struct RecordInfo<VideoItem> {
  static constexpr std::string_view name = "VideoItem";
  static constexpr auto fields = std::make_tuple(
      required("id", &VideoItem::id), required("url", &VideoItem::url),
      required("title", &VideoItem::title), optional("thumbnail", &VideoItem::thumbnail),
      optional("duration", &VideoItem::duration), optional("uploader", &VideoItem::uploader),
      required("webpageUrl", &VideoItem::webpageUrl),
      optional("playlistId", &VideoItem::playlistId),
      optional("playlistTitle", &VideoItem::playlistTitle),
      optional("playlistIndex", &VideoItem::playlistIndex),
      required("availableQualities", &VideoItem::availableQualities),
      required("available", &VideoItem::available),
      optional("unavailableReason", &VideoItem::unavailableReason),
      required("selected", &VideoItem::selected),
      defaulted("audioLanguages", &VideoItem::audioLanguages),
      defaulted("selectedAudio", &VideoItem::selectedAudio));
};

template <>
struct RecordInfo<StartDownloadsRequest> {
  static constexpr std::string_view name = "StartDownloadsRequest";
  static constexpr auto fields =
      std::make_tuple(required("videos", &StartDownloadsRequest::videos),
                      required("format", &StartDownloadsRequest::format),
                      required("quality", &StartDownloadsRequest::quality));
};

template <>
struct RecordInfo<PlaylistSummary> {
  static constexpr std::string_view name = "PlaylistSummary";
  static constexpr auto fields = std::make_tuple(
      required("id", &PlaylistSummary::id), required("title", &PlaylistSummary::title),
      required("videoCount", &PlaylistSummary::videoCount));
};

template <>
struct RecordInfo<AnalyzeResult> {
  static constexpr std::string_view name = "AnalyzeResult";
  static constexpr auto fields = std::make_tuple(
      required("videos", &AnalyzeResult::videos), required("playlists", &AnalyzeResult::playlists),
      required("invalidUrls", &AnalyzeResult::invalidUrls),
      required("warnings", &AnalyzeResult::warnings));
};

template <>
struct RecordInfo<AudioProbeResult> {
  static constexpr std::string_view name = "AudioProbeResult";
  static constexpr auto fields =
      std::make_tuple(required("id", &AudioProbeResult::id),
                      required("audioLanguages", &AudioProbeResult::audioLanguages));
};

}  // namespace halvexa::json
