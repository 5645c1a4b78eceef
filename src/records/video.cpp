/*
 * Gives the video records plain functions over the JSON record templates. Reading starts from
 * parsed JSON or from raw text and hands a failure back in the Result, while writing returns the
 * text directly.
 */
#include "records/video.hpp"

namespace halvexa {

Result<StartDownloadsRequest> visit_start_downloads_request(const json::Value& value) {
  return json::from_value<StartDownloadsRequest>(value);
}

// Reads a whole list, despite the singular name.
Result<std::vector<VideoItem>> deserialize_video_item(const json::Value& value) {
  return json::from_value<std::vector<VideoItem>>(value);
}

// Same list as above, but parses the text first.
Result<std::vector<VideoItem>> deserialize_video_item_text(std::string_view text) {
  return json::from_text<std::vector<VideoItem>>(text);
}

std::string serialize_video_item(const VideoItem& video) {
  return json::to_json(video);
}

std::string serialize_video_item_pretty(const VideoItem& video) {
  return json::to_json_pretty(video);
}

std::string serialize_analyze_result(const AnalyzeResult& result) {
  return json::to_json(result);
}

std::string serialize_audio_probe_results(const std::vector<AudioProbeResult>& results) {
  return json::to_json(results);
}

}  // namespace halvexa
