#pragma once
// Tiny media clips made with Debian's ffmpeg from its test sources, once per
// test program, and the tool context that finds the real ffmpeg/ffprobe.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa::testing {

inline const std::filesystem::path kRealFfmpeg = "/usr/bin/ffmpeg";
inline const std::filesystem::path kRealFfprobe = "/usr/bin/ffprobe";

// Finds exactly the given programs and nothing else.
inline ToolContext media_tool_context(const std::filesystem::path& ffmpeg = kRealFfmpeg,
                                      const std::filesystem::path& ffprobe = kRealFfprobe) {
  ToolContext ctx;
  ctx.env = env_from_map({{"FFMPEG_PATH", ffmpeg.string()}, {"FFPROBE_PATH", ffprobe.string()}});
  ctx.system_bin_dirs = {};
  return ctx;
}

namespace detail {

inline void make_clip(const std::vector<std::string>& args) {
  process::Command c;
  c.program = kRealFfmpeg;
  c.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process::run(c, {});
  if (!r || r->status != 0) throw std::runtime_error("cannot make a test clip");
}

inline const std::filesystem::path& clip_dir() {
  static TempDir dir;
  return dir.path();
}

// H.264 video from the test pattern, with a sine tone unless `sound` is off.
inline std::filesystem::path make_video(const std::string& name, const std::string& size, int rate,
                                        int seconds, bool sound) {
  auto out = clip_dir() / name;
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                                    ":duration=" + std::to_string(seconds)};
  if (sound)
    a.insert(a.end(), {"-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (sound) a.insert(a.end(), {"-c:a", "aac", "-shortest"});
  a.push_back(out.string());
  make_clip(a);
  return out;
}

// Two cues of SubRip text.
inline const std::filesystem::path& subtitle_file() {
  static auto p = [] {
    auto out = clip_dir() / "cues.srt";
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write a test file");
    std::fputs(
        "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,500 --> "
        "00:00:01,000\nWorld\n",
        f);
    std::fclose(f);
    return out;
  }();
  return p;
}

// A 32x32 PNG picture.
inline const std::filesystem::path& cover_picture() {
  static auto p = [] {
    auto out = clip_dir() / "cover.png";
    make_clip({"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", out.string()});
    return out;
  }();
  return p;
}

// Twenty one-line cues of SubRip text: "cue N" from N.1 s to N.9 s.
inline const std::filesystem::path& counted_cues() {
  static auto p = [] {
    auto out = clip_dir() / "counted.srt";
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write a test file");
    for (int i = 0; i < 20; ++i)
      std::fprintf(f, "%d\n00:00:%02d,100 --> 00:00:%02d,900\ncue %d\n\n", i + 1, i, i, i);
    std::fclose(f);
    return out;
  }();
  return p;
}

}  // namespace detail

// Each clip is made at its first use.
struct Clips {
  // 160x120 H.264 + AAC, 1 s at 10 fps
  static const std::filesystem::path& av() {
    static auto p = detail::make_video("av.mp4", "160x120", 10, 1, true);
    return p;
  }
  // 160x120 H.264 without sound
  static const std::filesystem::path& video() {
    static auto p = detail::make_video("video.mp4", "160x120", 10, 1, false);
    return p;
  }
  // 90x160 H.264 + AAC
  static const std::filesystem::path& portrait() {
    static auto p = detail::make_video("portrait.mp4", "90x160", 10, 1, true);
    return p;
  }
  // 3 minutes at 5 fps: its compression takes seconds even on a quiet
  // machine, so a busy one still cancels it while it is being worked on
  static const std::filesystem::path& longer() {
    static auto p = detail::make_video("longer.mp4", "160x120", 5, 180, true);
    return p;
  }
  // mono 16-bit WAV, 1 s
  static const std::filesystem::path& sound() {
    static auto p = [] {
      auto out = detail::clip_dir() / "sound.wav";
      detail::make_clip({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                         "-c:a", "pcm_s16le", out.string()});
      return out;
    }();
    return p;
  }
  // 160x120 H.264 + AAC with a mov_text subtitle track: what a download
  // with embedded subtitles is.
  static const std::filesystem::path& subtitled() {
    static auto p = [] {
      auto out = detail::clip_dir() / "subtitled.mp4";
      detail::make_clip({"-i", av().string(), "-i", detail::subtitle_file().string(), "-map", "0",
                         "-map", "1", "-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text",
                         out.string()});
      return out;
    }();
    return p;
  }
  // The same in Matroska with a SubRip track.
  static const std::filesystem::path& subtitled_mkv() {
    static auto p = [] {
      auto out = detail::clip_dir() / "subtitled.mkv";
      detail::make_clip({"-i", av().string(), "-i", detail::subtitle_file().string(), "-map", "0",
                         "-map", "1", "-c:v", "copy", "-c:a", "copy", "-c:s", "srt", out.string()});
      return out;
    }();
    return p;
  }
  // FLAC with its cover picture (PNG, an attached picture), as rips are.
  static const std::filesystem::path& flac_with_cover() {
    static auto p = [] {
      auto out = detail::clip_dir() / "covered.flac";
      detail::make_clip({"-i", sound().string(), "-i", detail::cover_picture().string(), "-map",
                         "0", "-map", "1", "-c:a", "flac", "-c:v", "png", "-disposition:v",
                         "attached_pic", out.string()});
      return out;
    }();
    return p;
  }
  // av() with a cover picture, as some downloads carry one.
  static const std::filesystem::path& av_with_cover() {
    static auto p = [] {
      auto out = detail::clip_dir() / "covered.mp4";
      detail::make_clip({"-i", av().string(), "-i", detail::cover_picture().string(), "-map", "0",
                         "-map", "1", "-c", "copy", "-c:v:1", "png", "-disposition:v:1",
                         "attached_pic", out.string()});
      return out;
    }();
    return p;
  }
  // An MP4 with a timecode data track, as cameras and phones write them.
  static const std::filesystem::path& timecoded() {
    static auto p = [] {
      auto out = detail::clip_dir() / "timecoded.mp4";
      detail::make_clip({"-i", subtitled().string(), "-map", "0", "-c", "copy", "-timecode",
                         "00:00:00:00", out.string()});
      return out;
    }();
    return p;
  }
  // 161x121 (odd both ways) H.264 in 4:4:4 + AAC, as screen recordings are.
  static const std::filesystem::path& odd() {
    static auto p = [] {
      auto out = detail::clip_dir() / "odd.mp4";
      detail::make_clip({"-f", "lavfi", "-i", "testsrc=size=161x121:rate=10:duration=1", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac",
                         "-shortest", out.string()});
      return out;
    }();
    return p;
  }
  // H.264 + AAC in MPEG-TS, which ffmpeg reads from a pipe.
  static const std::filesystem::path& stream() {
    static auto p = [] {
      auto out = detail::clip_dir() / "stream.ts";
      detail::make_clip({"-i", av().string(), "-c", "copy", "-f", "mpegts", out.string()});
      return out;
    }();
    return p;
  }
  // 20 s at 25 fps with a keyframe every 4 s (0, 4, 8, 12, 16), sound and
  // counted_cues as the container's text subtitle: "mp4" H.264 with
  // B-frames, AAC and mov_text; "mkv" the same with SubRip; "webm" VP9,
  // Opus and WebVTT. The picture is 161x121 when `odd`.
  static std::filesystem::path cued(const std::string& ext, bool odd = false) {
    static std::map<std::string, std::filesystem::path> made;
    static std::mutex mu;
    std::lock_guard lock(mu);
    const std::string key = ext + (odd ? "-odd" : "");
    if (auto it = made.find(key); it != made.end()) return it->second;
    auto out = detail::clip_dir() / ("cued" + std::string(odd ? "-odd." : ".") + ext);
    std::vector<std::string> a = {
        "-f",
        "lavfi",
        "-i",
        std::string("testsrc=size=") + (odd ? "161x121" : "160x120") + ":rate=25:duration=20",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=48000:duration=20",
        "-i",
        detail::counted_cues().string(),
        "-map",
        "0",
        "-map",
        "1",
        "-map",
        "2",
        "-g",
        "100",
        "-keyint_min",
        "100"};
    if (ext == "webm")
      a.insert(a.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v",
                         "200k", "-c:a", "libopus", "-c:s", "webvtt"});
    else
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-sc_threshold", "0",
                         "-pix_fmt", odd ? "yuv444p" : "yuv420p", "-c:a", "aac", "-c:s",
                         ext == "mkv" ? "srt" : "mov_text"});
    a.push_back(out.string());
    detail::make_clip(a);
    made[key] = out;
    return out;
  }
  // Not media at all, under a media name.
  static const std::filesystem::path& text() {
    static auto p = [] {
      auto out = detail::clip_dir() / "notes.mp4";
      FILE* f = std::fopen(out.c_str(), "w");
      if (!f) throw std::runtime_error("cannot write a test file");
      std::fputs("this is not a video\n", f);
      std::fclose(f);
      return out;
    }();
    return p;
  }
};

inline Clips clips() {
  return {};
}

}  // namespace halvexa::testing
