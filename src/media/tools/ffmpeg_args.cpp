#include "media/tools/ffmpeg_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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

}  // namespace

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

Result<ToolCommand> build_ffmpeg_args(const ToolRequest& request,
                                      const std::filesystem::path& input,
                                      const std::filesystem::path& output, bool duration_known,
                                      double duration) {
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
    append(a, {"-ss", format_seconds(start), "-i", in, "-t", format_seconds(end - start)});
    if (o.fastCopy) {
      append(a, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
    } else if (is_audio_ext(ext)) {
      a.push_back("-vn");
      append(a, audio_encoder_args(ext));
    } else {
      append(a, video_encoder_args(ext));
    }
    cmd.durationKnown = true;
    cmd.duration = end - start;
  } else if (tool == "resize") {
    int32_t w = o.width.value_or(-2);
    int32_t h = o.height.value_or(-2);
    auto fits = [](int32_t v) { return v == -2 || (v >= 16 && v <= 7680); };
    if (!fits(w) || !fits(h) || (w == -2 && h == -2))
      return AppError::message("Set a width or a height between 16 and 7680.");
    append(a, {"-i", in, "-vf", "scale=" + int_text(w) + ":" + int_text(h) + ":flags=lanczos"});
    auto enc = video_encoder_args(ext);
    if (ext != "webm") {
      enc.erase(std::find(enc.begin(), enc.end(), "-c:a"), enc.end());
      append(enc, {"-c:a", "aac", "-b:a", "192k"});
    }
    append(a, enc);
  } else if (tool == "compress") {
    append(a, {"-i", in});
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
    if (ext == "mp4" || ext == "mov") append(a, {"-movflags", "+faststart"});
  } else if (tool == "removeAudio") {
    append(a, {"-i", in, "-map", "0:v", "-c:v", "copy", "-an"});
  } else if (tool == "extractAudio" || tool == "convertAudio") {
    append(a, {"-i", in, "-vn", "-map", "0:a:0?"});
    append(a, audio_encoder_args(ext));
  } else if (tool == "convertVideo") {
    if (ext == "mkv") {
      append(a, {"-i", in, "-map", "0", "-c", "copy"});
    } else {
      append(a, {"-i", in});
      append(a, video_encoder_args(ext));
      if (ext == "mp4" || ext == "mov") append(a, {"-movflags", "+faststart"});
    }
  } else {
    return AppError::message("Unknown tool");
  }

  a.push_back(output.native());
  return cmd;
}

}  // namespace halvexa
