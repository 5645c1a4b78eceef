/*
 * Runs ffprobe and turns its JSON report into a summary of the file, a list of its streams or the
 * first keyframe in a time window. The probing functions check the path, locate ffprobe and share
 * one runner that applies the timeout and the stop request. The report then goes to parsers that
 * start no process and never fail: a missing or mistyped value just stays absent. Errors therefore
 * come from the path, the tool, the run or malformed JSON. A general probe leaves the keyframe
 * empty, as that search is a separate call.
 */
#include "media/ffmpeg/media_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/process.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

// A decimal number as ffprobe writes one; a single leading "+" is allowed.
std::optional<double> read_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without this test "+-5" would lose its plus sign and be read as -5.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  return text::parse_f64(s);
}

std::optional<uint64_t> read_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Insisting on digits refuses "N/A", "1.5" and a second sign, so a size that is not a plain
  // count of bytes stays absent.
  for (char c : s)
    if (!text::is_ascii_digit(c)) return std::nullopt;
  return text::parse_u64(s);
}

// The pointer leads into the JSON value, so it is valid only while the report lives. Results that
// must outlast the report go through copy_string.
const std::string* string_at(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::optional<std::string> copy_string(const json::Value& obj, std::string_view key) {
  if (const std::string* s = string_at(obj, key)) return *s;
  return std::nullopt;
}

// A non-negative JSON integer; only its low 32 bits count.
std::optional<uint32_t> low_u32(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  // Negative numbers, fractions and numbers written as strings have another type and count as
  // absent.
  if (!v || v->type() != json::Value::Type::UInt) return std::nullopt;
  return static_cast<uint32_t>(v->as_uint() & 0xFFFFFFFFu);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while directories, pipes and
  // devices do not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One ffprobe run that answers JSON: its report, or what the user is told.
Result<json::Value> run_ffprobe_json(const std::filesystem::path& ffprobe,
                                     std::vector<std::string> args,
                                     std::chrono::milliseconds timeout, std::stop_token stop) {
  process::Command command;
  command.program = ffprobe;
  command.args = std::move(args);
  process::WaitOptions wait;
  wait.timeout = timeout;
  wait.stop = std::move(stop);
  // The report is read from the collected output below, so collecting has to be switched on.
  wait.collect = true;
  auto outcome = process::run(command, wait);
  if (!outcome) return AppError::message("Failed to run ffprobe: " + outcome.error().detail);
  // Reached after a timeout and after a stop request alike. It must precede the status test, which
  // only means something for a process that exited by itself.
  if (outcome->ending != process::Ending::Exited) return AppError::message("ffprobe timed out");
  if (outcome->status != 0)
    return AppError::message("This file could not be read. Is it a media file?");
  // Bytes that are not valid UTF-8 are replaced first, so they do not make the JSON parser reject
  // the whole report.
  auto report = json::parse(text::lossy_utf8(outcome->out));
  if (!report) return AppError::json(report.error().detail);
  return std::move(*report);
}

}  // namespace

std::optional<std::string> frame_rate_text(std::string_view rate) {
  auto slash = rate.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = read_decimal(rate.substr(0, slash));
  auto den = read_decimal(rate.substr(slash + 1));
  // Written as a negated "greater than" so that NaN fails too. This also turns away "0/0", which
  // ffprobe writes when it knows no rate.
  if (!num || !den || !(*num > 0) || !(*den > 0)) return std::nullopt;
  double fps = *num / *den;
  if (!std::isfinite(fps)) return std::nullopt;
  // Large enough for any finite double: up to 309 digits before the point, the point and two
  // decimals.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, fps, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return std::nullopt;
  return std::string(buf, r.ptr);
}

// The match is exact and in lower case. Any codec not listed counts as a picture subtitle, also in
// the stream counts of parse_ffprobe_json.
bool is_text_subtitle(std::string_view codec) {
  for (std::string_view c :
       {"subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text", "microdvd", "subviewer"})
    if (codec == c) return true;
  return false;
}

MediaInfo parse_ffprobe_json(const json::Value& report) {
  MediaInfo info;
  if (const json::Value* format = report.find("format"); format && format->is_object()) {
    if (const std::string* d = string_at(*format, "duration")) info.duration = read_decimal(*d);
    info.bitrate = copy_string(*format, "bit_rate");
    info.format = copy_string(*format, "format_name");
    if (const std::string* s = string_at(*format, "size")) info.size = read_size(*s);
  }
  const json::Value* streams = report.find("streams");
  if (!streams || !streams->is_array()) return info;
  for (const auto& stream : streams->as_array()) {
    if (!stream.is_object()) continue;
    const std::string* type = string_at(stream, "codec_type");
    if (!type) continue;
    // Only the first video stream describes the file; a later one matches no branch and is
    // skipped. The same holds for audio, while subtitles are all counted.
    if (*type == "video" && !info.hasVideo) {
      info.hasVideo = true;
      info.width = low_u32(stream, "width");
      info.height = low_u32(stream, "height");
      info.codec = copy_string(stream, "codec_name");
      if (const std::string* rate = string_at(stream, "avg_frame_rate"))
        info.fps = frame_rate_text(*rate);
    } else if (*type == "audio" && !info.hasAudio) {
      info.hasAudio = true;
      info.audioCodec = copy_string(stream, "codec_name");
      info.sampleRate = copy_string(stream, "sample_rate");
      info.channels = low_u32(stream, "channels");
    } else if (*type == "subtitle") {
      const std::string* codec = string_at(stream, "codec_name");
      // A subtitle stream without a codec name is counted as a picture one.
      if (codec && is_text_subtitle(*codec))
        ++info.textSubtitles;
      else
        ++info.pictureSubtitles;
    }
  }
  return info;
}

// Keeps every typed stream, not just the first of each kind. The order matters: build_ffmpeg_args
// numbers the subtitles by their position here to write maps such as "0:s:1".
std::vector<MediaStream> parse_ffprobe_streams(const json::Value& report) {
  std::vector<MediaStream> out;
  const json::Value* streams = report.find("streams");
  if (!streams || !streams->is_array()) return out;
  for (const auto& stream : streams->as_array()) {
    if (!stream.is_object()) continue;
    const std::string* type = string_at(stream, "codec_type");
    if (!type) continue;
    const std::string* codec = string_at(stream, "codec_name");
    out.push_back({*type, codec ? *codec : std::string()});
  }
  return out;
}

std::string serialize_media_info(const MediaInfo& info) {
  return json::to_json(info);
}

Result<MediaProbe> probe_media(std::string_view path_text, const ToolContext& tools,
                               std::chrono::milliseconds timeout, std::stop_token stop) {
  // The system's calls would read the path only up to a NUL.
  if (path_text.find('\0') != std::string_view::npos)
    return AppError::message("Choose an existing file.");
  std::string path(text::trim(path_text));
  // Requiring a leading slash also keeps ffprobe from taking the text as an option or as a network
  // address.
  if (path.empty() || path.front() != '/' || !is_regular_file(path))
    return AppError::message("Choose an existing file.");

  auto ffprobe = resolve_ffprobe(tools);
  if (!ffprobe) return std::move(ffprobe).error();

  auto report = run_ffprobe_json(
      *ffprobe, {"-v", "error", "-show_entries", std::string(kFfprobeEntries), "-of", "json", path},
      timeout, std::move(stop));
  if (!report) return std::move(report).error();
  return MediaProbe{parse_ffprobe_json(*report), parse_ffprobe_streams(*report), std::nullopt};
}

// Packet times are in the file's own clock, while from and to count from its start. With a
// start_time of 1.4, a keyframe at 12.4 lies at 11.0 and fits a window of 10 to 20.
KeyframeSearch parse_keyframe_report(const json::Value& report, double from, double to) {
  KeyframeSearch out;
  const json::Value* streams = report.find("streams");
  // The report was limited to stream V:0, which excludes cover pictures, so any stream listed here
  // is a moving one.
  out.moving_video = streams && streams->is_array() && !streams->as_array().empty();
  double origin = 0;
  if (const json::Value* format = report.find("format"); format && format->is_object())
    if (const std::string* s = string_at(*format, "start_time"))
      origin = read_decimal(*s).value_or(0);
  const json::Value* packets = report.find("packets");
  if (!packets || !packets->is_array()) return out;
  // ffprobe writes times with six decimals; a keyframe that rounding puts a
  // hair before the start is still the one at the start.
  constexpr double kSlack = 0.0000015;
  for (const auto& packet : packets->as_array()) {
    if (!packet.is_object()) continue;
    const std::string* flags = string_at(packet, "flags");
    if (!flags || flags->empty() || flags->front() != 'K') continue;
    const std::string* pts_text = string_at(packet, "pts_time");
    auto pts = pts_text ? read_decimal(*pts_text) : std::nullopt;
    if (!pts) continue;
    double at = *pts - origin;
    // With from = 10, a keyframe at 9.999999 still passes, as the slack lifts it to 10.0000005;
    // one at 9.999998 does not. The end is exclusive.
    if (at + kSlack < from || at >= to) continue;
    out.pts = at;
    // The decode time is shifted by the same origin. When it is absent the keyframe still counts,
    // and build_ffmpeg_args falls back on a margin before pts.
    if (const std::string* dts_text = string_at(packet, "dts_time"))
      if (auto dts = read_decimal(*dts_text)) out.dts = *dts - origin;
    break;
  }
  return out;
}

Result<KeyframeSearch> find_keyframe(std::string_view path, const ToolContext& tools, double from,
                                     double to, std::chrono::milliseconds timeout,
                                     std::stop_token stop) {
  if (path.find('\0') != std::string_view::npos)
    return AppError::message("Choose an existing file.");
  auto ffprobe = resolve_ffprobe(tools);
  if (!ffprobe) return std::move(ffprobe).error();
  // ffprobe reads the window in the file's own time, which may not begin at 0.
  double origin = 0;
  // A failure here is not returned: the origin stays 0 and the second run reports its own error.
  // Each run has the full timeout, so both together may take twice as long. The stop token is
  // copied because the second run needs it too.
  if (auto report = run_ffprobe_json(*ffprobe,
                                     {"-v", "error", "-show_entries", "format=start_time", "-of",
                                      "json", std::string(text::trim(path))},
                                     timeout, stop))
    if (const json::Value* format = report->find("format"); format && format->is_object())
      if (const std::string* s = string_at(*format, "start_time"))
        origin = read_decimal(*s).value_or(0);
  // Fixed notation keeps exponents out of the interval text for very small values.
  auto seconds = [](double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
  };
  // With an origin of 1.4 and a window of 10 to 20 the interval is "10.400000%21.400000". A start
  // below one second is held at the origin.
  auto report = run_ffprobe_json(
      *ffprobe,
      {"-v", "error", "-select_streams", "V:0", "-show_entries",
       "packet=pts_time,dts_time,flags:stream=index:format=start_time", "-read_intervals",
       // A second early: the first packet after ffprobe's seek may
       // come without its decode time.
       seconds(origin + std::max(from - 1, 0.0)) + "%" + seconds(origin + to), "-of", "json",
       std::string(text::trim(path))},
      timeout, std::move(stop));
  if (!report) return std::move(report).error();
  // Takes the unshifted window, since the parser subtracts the origin itself; it also drops
  // keyframes from the extra second.
  return parse_keyframe_report(*report, from, to);
}

Result<MediaInfo> probe_media_info(std::string_view path, const ToolContext& tools,
                                   std::chrono::milliseconds timeout, std::stop_token stop) {
  auto probed = probe_media(path, tools, timeout, std::move(stop));
  if (!probed) return std::move(probed).error();
  return std::move(probed->info);
}

}  // namespace halvexa
