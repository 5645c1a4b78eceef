#pragma once
// What a media file holds, read with ffprobe: its length, the first video
// stream's size, codec and frame rate, the first audio stream's codec, rate
// and channels, and the container's bit rate, format names and size.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

struct MediaInfo {
  std::optional<double> duration;  // seconds
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> codec;
  std::optional<std::string> audioCodec;
  std::optional<std::string> fps;  // two decimals, "29.97"
  std::optional<std::string> sampleRate;
  std::optional<uint32_t> channels;
  std::optional<std::string> bitrate;
  std::optional<std::string> format;
  std::optional<uint64_t> size;  // bytes
  bool hasVideo = false;
  bool hasAudio = false;
  // Subtitle streams: text ones (which every video container takes in its
  // own text codec) and picture ones (which only Matroska takes).
  uint32_t textSubtitles = 0;
  uint32_t pictureSubtitles = 0;
  bool operator==(const MediaInfo&) const = default;
};

// One stream of the report, in file order: what the command lines need to
// know to tell whether a stream can be copied into another container.
struct MediaStream {
  std::string type;   // "video", "audio", "subtitle", "data", ...
  std::string codec;  // empty when the report names none
  bool operator==(const MediaStream&) const = default;
};

// Where a stream copy that should begin at some time can really begin: the
// first keyframe of the moving pictures at or after that time. Times are
// seconds from the file's start, as ffmpeg's -ss counts them.
struct KeyframeSearch {
  bool moving_video = false;  // a video stream that is no cover picture
  std::optional<double> pts;  // the keyframe, when there is one in the window
  std::optional<double> dts;  // its decode time (earlier with B-frames)
};

// A probe's summary and every stream it found.
struct MediaProbe {
  MediaInfo info;
  std::vector<MediaStream> streams;
  // Looked up only for a trim that copies the streams.
  std::optional<KeyframeSearch> keyframe;
};

// The arguments before the path.
inline constexpr std::string_view kFfprobeEntries =
    "format=duration,bit_rate,format_name,size:stream=codec_type,codec_name,width,height,"
    "avg_frame_rate,sample_rate,channels";

// A subtitle codec whose cues are text, which can become another container's
// text codec; the others are pictures.
bool is_text_subtitle(std::string_view codec);

// Never fails: whatever is missing or of another type stays absent.
MediaInfo parse_ffprobe_json(const json::Value& report);
// Every stream of the report that names its type, in order.
std::vector<MediaStream> parse_ffprobe_streams(const json::Value& report);
// The 13 keys of the summary in order, then the two subtitle counts; absent
// values and a non-finite duration as null.
std::string serialize_media_info(const MediaInfo& info);

// "30000/1001" as "29.97"; nothing unless both parts are positive numbers.
std::optional<std::string> frame_rate_text(std::string_view avg_frame_rate);

// The keyframe search from ffprobe's packet report of the first moving
// video stream (-select_streams V:0): the first keyframe at or after `from`
// and before `to`, both seconds from the file's start.
KeyframeSearch parse_keyframe_report(const json::Value& report, double from, double to);

// Runs ffprobe over the window [from, to) of the file's moving pictures and
// reads their keyframes, without decoding them.
Result<KeyframeSearch> find_keyframe(std::string_view path, const ToolContext& tools, double from,
                                     double to,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                     std::stop_token stop = {});

// Runs ffprobe on one local file. A probe past `timeout`, or asked to stop,
// is killed with its process group and reaped; a stopped probe answers
// "ffprobe timed out" as well, since it has no result either.
Result<MediaProbe> probe_media(std::string_view path, const ToolContext& tools,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30),
                               std::stop_token stop = {});
Result<MediaInfo> probe_media_info(std::string_view path, const ToolContext& tools,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                   std::stop_token stop = {});

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<MediaInfo> {
  static constexpr std::string_view name = "MediaInfo";
  static constexpr auto fields = std::make_tuple(
      optional("duration", &MediaInfo::duration), optional("width", &MediaInfo::width),
      optional("height", &MediaInfo::height), optional("codec", &MediaInfo::codec),
      optional("audioCodec", &MediaInfo::audioCodec), optional("fps", &MediaInfo::fps),
      optional("sampleRate", &MediaInfo::sampleRate), optional("channels", &MediaInfo::channels),
      optional("bitrate", &MediaInfo::bitrate), optional("format", &MediaInfo::format),
      optional("size", &MediaInfo::size), required("hasVideo", &MediaInfo::hasVideo),
      required("hasAudio", &MediaInfo::hasAudio),
      defaulted("textSubtitles", &MediaInfo::textSubtitles),
      defaulted("pictureSubtitles", &MediaInfo::pictureSubtitles));
};

}  // namespace halvexa::json
