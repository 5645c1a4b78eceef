#include "media/tools/ffmpeg_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace halvexa {

namespace {

// Request numbers are brought into these ranges before any arithmetic, so
// nothing overflows and no float becomes an out-of-range integer.
constexpr double kMaxSeconds = 1e9;  // about 31 years
constexpr double kMaxTargetMb = 1e9;
// ffmpeg keeps the rate-control buffer in a 32-bit count of bits, so twice
// the rate in bits must stay below 2^31.
constexpr uint64_t kMaxVideoKbps = 1'000'000;

const std::vector<std::string_view> kAudioSet = {"mp3", "m4a", "wav", "opus", "flac", "ogg"};

std::optional<double> seconds_option(const std::optional<double>& v) {
  if (!v || std::isnan(*v)) return std::nullopt;
  return std::clamp(*v, -kMaxSeconds, kMaxSeconds);
}

template <class I>
std::string int_text(I v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool is_audio_ext(std::string_view ext) {
  return std::find(kAudioSet.begin(), kAudioSet.end(), ext) != kAudioSet.end();
}

void append(std::vector<std::string>& out, const std::vector<std::string>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::vector<const MediaStream*> streams_of(const MediaProbe* probe, std::string_view type) {
  std::vector<const MediaStream*> out;
  if (!probe) return out;
  for (const auto& s : probe->streams)
    if (s.type == type) out.push_back(&s);
  return out;
}

// What a subtitle stream needs to go into the container: nothing (a copy
// fits), the name of the container's own text codec, or "" for a picture
// subtitle that has to be left out.
std::optional<std::string> subtitle_conversion(std::string_view ext, const MediaStream& sub) {
  if (copy_fits(ext, sub)) return std::nullopt;
  if (!is_text_subtitle(sub.codec)) return std::string();
  if (ext == "mkv") return std::string("srt");
  if (ext == "webm") return std::string("webvtt");
  return std::string("mov_text");
}

// The streams of a video output, each mapped by itself: the first moving
// picture (a cover picture is no part of a video) unless `video_map` names
// others, the first sound when `audio`, and every subtitle the container
// can hold, a text subtitle as the container's own text codec when it
// cannot be copied. A picture subtitle goes only where it can be copied.
void map_video_streams(std::vector<std::string>& a, std::string_view ext, const MediaProbe& probe,
                       std::string_view video_map, bool audio) {
  append(a, {"-map", std::string(video_map)});
  if (audio) append(a, {"-map", "0:a:0?"});
  auto subs = streams_of(&probe, "subtitle");
  for (size_t k = 0; k < subs.size(); ++k) {
    auto change = subtitle_conversion(ext, *subs[k]);
    if (change && change->empty()) continue;
    append(a, {"-map", "0:s:" + int_text(k)});
  }
}

// The codec of each subtitle that map_video_streams took.
void subtitle_codecs(std::vector<std::string>& a, std::string_view ext, const MediaProbe& probe) {
  size_t out = 0;
  for (const MediaStream* sub : streams_of(&probe, "subtitle")) {
    auto change = subtitle_conversion(ext, *sub);
    if (change && change->empty()) continue;
    append(a, {"-c:s:" + int_text(out++), change ? *change : std::string("copy")});
  }
}

// The first video and audio streams can both be copied into `ext`.
bool default_copy_fits(std::string_view ext, const MediaProbe* probe) {
  if (!probe) return true;
  auto video = streams_of(probe, "video");
  auto audio = streams_of(probe, "audio");
  // An audio file's picture is its cover, which the audio containers keep
  // or drop by themselves.
  if (!video.empty() && !is_audio_ext(ext) && !copy_fits(ext, *video.front())) return false;
  if (!audio.empty() && !copy_fits(ext, *audio.front())) return false;
  return true;
}

// H.264 in 4:2:0 takes only even sizes: an odd-sized input loses its last
// column or row.
void even_picture(std::vector<std::string>& a, std::string_view ext, const MediaProbe* probe) {
  if (!probe || ext == "webm") return;
  const auto& info = probe->info;
  bool odd = (info.width && *info.width % 2 == 1) || (info.height && *info.height % 2 == 1);
  if (odd) append(a, {"-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2"});
}

// The video part of the encoder arguments (up to the audio part).
std::vector<std::string> video_only_encoder_args(std::string_view ext) {
  auto enc = video_encoder_args(ext);
  enc.erase(std::find(enc.begin(), enc.end(), "-c:a"), enc.end());
  return enc;
}

}  // namespace

bool copy_fits(std::string_view ext, const MediaStream& s) {
  const std::string_view c = s.codec;
  if (s.type == "video") {
    if (ext == "mkv") return true;
    if (ext == "webm") return one_of(c, {"vp8", "vp9", "av1"});
    if (ext == "mp4")
      return one_of(
          c, {"h264", "hevc", "mpeg4", "av1", "vp9", "mpeg2video", "mpeg1video", "mjpeg", "png"});
    if (ext == "mov")
      return one_of(c, {"h264", "hevc", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg", "png",
                        "prores", "dnxhd"});
    // Audio files carry a picture only as their cover.
    return one_of(c, {"mjpeg", "png"});
  }
  if (s.type == "audio") {
    if (ext == "mkv") return true;
    if (ext == "webm") return one_of(c, {"opus", "vorbis"});
    if (ext == "mp4") return one_of(c, {"aac", "mp3", "ac3", "eac3", "alac", "opus"});
    if (ext == "mov")
      return one_of(c, {"aac", "mp3", "ac3", "eac3", "alac", "pcm_s16le", "pcm_s24le"});
    if (ext == "mp3") return c == "mp3";
    if (ext == "m4a") return one_of(c, {"aac", "alac"});
    if (ext == "wav") return c.starts_with("pcm_");
    if (ext == "opus") return c == "opus";
    if (ext == "flac") return c == "flac";
    if (ext == "ogg") return one_of(c, {"vorbis", "opus", "flac"});
    return false;
  }
  if (s.type == "subtitle") {
    if (ext == "mkv") return c != "mov_text";
    if (ext == "webm") return c == "webvtt";
    if (ext == "mp4" || ext == "mov") return c == "mov_text";
    return false;
  }
  // Data streams (timecodes and the like) go only where a container has a
  // place for them.
  return ext == "mp4" || ext == "mov";
}

std::string format_seconds(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  if (r.ec != std::errc()) return "0.000";
  return std::string(buf, r.ptr);
}

std::vector<std::string> video_encoder_args(std::string_view ext) {
  if (ext == "webm")
    return {"-c:v",    "libvpx-vp9", "-crf", "28",      "-b:v", "0",
            "-row-mt", "1",          "-c:a", "libopus", "-b:a", "128k"};
  return {"-c:v",     "libx264", "-preset", "veryfast", "-crf", "20",
          "-pix_fmt", "yuv420p", "-c:a",    "aac",      "-b:a", "160k"};
}

std::vector<std::string> audio_encoder_args(std::string_view ext) {
  if (ext == "mp3") return {"-c:a", "libmp3lame", "-q:a", "2"};
  if (ext == "m4a") return {"-c:a", "aac", "-b:a", "192k"};
  if (ext == "wav") return {"-c:a", "pcm_s16le"};
  if (ext == "ogg") return {"-c:a", "libvorbis", "-q:a", "5"};
  if (ext == "opus") return {"-c:a", "libopus", "-b:a", "128k"};
  if (ext == "flac") return {"-c:a", "flac"};
  return {"-c:a", "aac", "-b:a", "192k"};
}

std::optional<std::pair<double, double>> trim_copy_window(const ToolRequest& request,
                                                          const std::filesystem::path& output,
                                                          bool duration_known, double duration) {
  const ToolOptions& o = request.options;
  if (request.tool != "trim" || !o.fastCopy || is_audio_ext(lowercase_extension(output)))
    return std::nullopt;
  const bool known = duration_known && std::isfinite(duration) && duration > 0;
  auto start_opt = seconds_option(o.start);
  double start = start_opt && *start_opt > 0 ? *start_opt : 0;
  auto end_opt = seconds_option(o.end);
  if (!end_opt && !known) return std::nullopt;
  double end = end_opt ? *end_opt : duration;
  if (start >= end) return std::nullopt;
  return std::pair{start, end};
}

Result<ToolCommand> build_ffmpeg_args(const ToolRequest& request,
                                      const std::filesystem::path& input,
                                      const std::filesystem::path& output, bool duration_known,
                                      double duration, const MediaProbe* probe) {
  const ToolOptions& o = request.options;
  const std::string ext = lowercase_extension(output);
  const bool known = duration_known && std::isfinite(duration) && duration > 0;
  const std::string in = input.native();

  ToolCommand cmd;
  cmd.args = {"-hide_banner", "-nostdin",  "-y",     "-loglevel",
              "error",        "-progress", "pipe:1", "-nostats"};
  auto& a = cmd.args;
  cmd.durationKnown = known;
  cmd.duration = known ? duration : 0;

  const std::string& tool = request.tool;
  if (tool == "gif") {
    uint32_t fps = o.fps.value_or(12);
    fps = std::clamp<uint32_t>(fps, 1, 30);
    int32_t width = std::clamp<int32_t>(o.width.value_or(480), 64, 1920);
    double length = seconds_option(o.duration).value_or(5.0);
    length = std::clamp(length, 0.5, 60.0);
    auto start_opt = seconds_option(o.start);
    double start = start_opt && *start_opt > 0 ? *start_opt : 0;
    std::string filter = "fps=" + int_text(fps) + ",scale=" + int_text(width) +
                         ":-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
                         "[b][p]paletteuse=dither=bayer:bayer_scale=4";
    append(a, {"-ss", format_seconds(start), "-t", format_seconds(length), "-i", in, "-vf", filter,
               "-loop", "0"});
    cmd.durationKnown = true;
    cmd.duration = length;
  } else if (tool == "trim") {
    auto start_opt = seconds_option(o.start);
    double start = start_opt && *start_opt > 0 ? *start_opt : 0;
    auto end_opt = seconds_option(o.end);
    if (!end_opt && !known) return AppError::message("Set an end time.");
    double end = end_opt ? *end_opt : duration;
    if (start >= end) return AppError::message("The end time must be after the start time.");
    if (known && duration <= start)
      return AppError::message("The start time is after the end of the file.");
    cmd.durationKnown = true;
    cmd.duration = end - start;
    if (!probe || is_audio_ext(ext)) {
      append(a, {"-ss", format_seconds(start), "-i", in, "-t", format_seconds(end - start)});
      if (o.fastCopy && default_copy_fits(ext, probe)) {
        append(a, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
        // Ogg has no place for a cover picture, yet ffmpeg picks one for its
        // video slot.
        if (ext == "ogg") a.push_back("-vn");
      } else if (is_audio_ext(ext)) {
        // Also a fast copy whose streams the container cannot take.
        a.push_back("-vn");
        append(a, audio_encoder_args(ext));
      } else {
        append(a, video_encoder_args(ext));
      }
    } else if (o.fastCopy && default_copy_fits(ext, probe) && probe->keyframe &&
               (probe->keyframe->pts || !probe->keyframe->moving_video)) {
      // A copy can only begin at a keyframe. It begins at the first one at
      // or after the start, so the file holds nothing from before it; the
      // page says so beside the switch. Reading begins just before that
      // keyframe's decode time, and "-ss 0" on the output leaves out what
      // the seek brought from before: the earlier pictures, which cannot be
      // shown without their own keyframe, and sound and cues before it.
      const KeyframeSearch& key = *probe->keyframe;
      double from = start;
      // Without its decode time, a margin that covers the decode delay of
      // B-frames stands in for it.
      if (key.pts)
        from = std::max(0.0,
                        std::floor((key.dts ? *key.dts - 0.0005 : *key.pts - 0.25) * 1000) / 1000);
      if (key.pts && from <= 0) {
        // The first keyframe of the file: nothing lies before it.
        append(a, {"-ss", format_seconds(0), "-i", in, "-t", format_seconds(end)});
        cmd.duration = end;
      } else {
        append(a, {"-ss", format_seconds(from), "-i", in, "-ss", format_seconds(0), "-t",
                   format_seconds(end - from)});
        cmd.duration = end - from;
      }
      map_video_streams(a, ext, *probe, "0:V:0?", true);
      append(a, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
      subtitle_codecs(a, ext, *probe);
    } else {
      // Exact: the decoder starts at the keyframe before the start and
      // drops the pictures and sound before it; "-ss 0" on the output does
      // the same for subtitle cues, which no filter sees.
      append(a, {"-ss", format_seconds(start), "-i", in, "-ss", format_seconds(0), "-t",
                 format_seconds(end - start)});
      map_video_streams(a, ext, *probe, "0:V:0?", true);
      even_picture(a, ext, probe);
      append(a, video_encoder_args(ext));
      subtitle_codecs(a, ext, *probe);
    }
  } else if (tool == "resize") {
    int32_t w = o.width.value_or(-2);
    int32_t h = o.height.value_or(-2);
    auto fits = [](int32_t v) { return v == -2 || (v >= 16 && v <= 7680); };
    if (!fits(w) || !fits(h) || (w == -2 && h == -2))
      return AppError::message("Set a width or a height between 16 and 7680.");
    if (ext != "webm") {
      // H.264 in 4:2:0 takes only even sizes; -2 is even already.
      if (w != -2) w -= w % 2;
      if (h != -2) h -= h % 2;
    }
    append(a, {"-i", in});
    if (probe) map_video_streams(a, ext, *probe, "0:V:0?", true);
    append(a, {"-vf", "scale=" + int_text(w) + ":" + int_text(h) + ":flags=lanczos"});
    auto enc = video_encoder_args(ext);
    if (ext != "webm") {
      enc.erase(std::find(enc.begin(), enc.end(), "-c:a"), enc.end());
      append(enc, {"-c:a", "aac", "-b:a", "192k"});
    }
    append(a, enc);
    if (probe) subtitle_codecs(a, ext, *probe);
  } else if (tool == "compress") {
    append(a, {"-i", in});
    if (probe) map_video_streams(a, ext, *probe, "0:V:0?", true);
    even_picture(a, ext, probe);
    const bool webm = ext == "webm";
    std::optional<double> target;
    if (o.targetSizeMb && !std::isnan(*o.targetSizeMb)) target = *o.targetSizeMb;
    if (target && !known)
      return AppError::message(
          "Could not read the video length to hit a target size; pick a quality level instead.");
    if (target && *target > 0) {
      double mb = std::min(*target, kMaxTargetMb);
      double raw = std::max(mb * 8192.0 / duration - 128.0, 150.0);
      raw = std::round(raw);
      uint64_t v =
          raw < static_cast<double>(kMaxVideoKbps) ? static_cast<uint64_t>(raw) : kMaxVideoKbps;
      std::string rate = int_text(v) + "k";
      std::string maxrate = int_text(v * 3 / 2) + "k";
      std::string bufsize = int_text(v * 2) + "k";
      if (webm)
        append(a, {"-c:v", "libvpx-vp9", "-b:v", rate, "-maxrate", maxrate, "-bufsize", bufsize,
                   "-row-mt", "1", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k"});
      else
        append(a, {"-c:v", "libx264", "-preset", "medium", "-b:v", rate, "-maxrate", maxrate,
                   "-bufsize", bufsize, "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"});
    } else {
      int crf = 28;
      if (o.quality && *o.quality == "low") crf = 32;
      if (o.quality && *o.quality == "high") crf = 23;
      if (webm)
        // VP9's scale sits 8 above H.264's for a like result.
        append(a, {"-c:v", "libvpx-vp9", "-crf", int_text(crf + 8), "-b:v", "0", "-row-mt", "1",
                   "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k"});
      else
        append(a, {"-c:v", "libx264", "-preset", "medium", "-crf", int_text(crf), "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-b:a", "128k"});
    }
    if (probe) subtitle_codecs(a, ext, *probe);
    if (ext == "mp4" || ext == "mov") append(a, {"-movflags", "+faststart"});
  } else if (tool == "removeAudio") {
    auto video = streams_of(probe, "video");
    bool copies = std::all_of(video.begin(), video.end(),
                              [&](const MediaStream* v) { return copy_fits(ext, *v); });
    // WebM has no place for a cover picture, which would become a second
    // video track: only the moving pictures go ("V").
    const std::string map = ext == "webm" ? "0:V" : "0:v";
    append(a, {"-i", in});
    if (probe)
      map_video_streams(a, ext, *probe, map, false);
    else
      append(a, {"-map", map});
    if (copies) {
      append(a, {"-c:v", "copy", "-an"});
    } else {
      even_picture(a, ext, probe);
      append(a, video_only_encoder_args(ext));
      a.push_back("-an");
    }
    if (probe) subtitle_codecs(a, ext, *probe);
  } else if (tool == "extractAudio" || tool == "convertAudio") {
    append(a, {"-i", in, "-vn", "-map", "0:a:0?"});
    append(a, audio_encoder_args(ext));
  } else if (tool == "convertVideo") {
    if (ext == "mkv") {
      append(a, {"-i", in, "-map", "0"});
      if (!streams_of(probe, "data").empty()) append(a, {"-map", "-0:d"});
      append(a, {"-c", "copy"});
      auto subs = streams_of(probe, "subtitle");
      for (size_t k = 0; k < subs.size(); ++k) {
        auto change = subtitle_conversion(ext, *subs[k]);
        if (change && !change->empty()) append(a, {"-c:s:" + int_text(k), *change});
      }
    } else {
      append(a, {"-i", in});
      if (probe) map_video_streams(a, ext, *probe, "0:V:0?", true);
      even_picture(a, ext, probe);
      append(a, video_encoder_args(ext));
      if (probe) subtitle_codecs(a, ext, *probe);
      if (ext == "mp4" || ext == "mov") append(a, {"-movflags", "+faststart"});
    }
  } else {
    return AppError::message("Unknown tool");
  }

  a.push_back(output.native());
  return cmd;
}

}  // namespace halvexa
