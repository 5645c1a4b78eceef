/*
 * Pins the ffmpeg command line that each tool request turns into, argument by argument, since
 * order matters to ffmpeg. A test fills in ToolOptions, wraps them with request(), and build()
 * hands them to build_ffmpeg_args with an output path and the length of the input. middle() then
 * checks the shared prefix and strips it and the output path, which leaves the part that differs
 * by tool. Most tests pass no probe; the large table passes one, to show how streams, picture size
 * and keyframes change the recipe. The extension of the output path selects the container and the
 * codecs.
 */
#include "media/tools/ffmpeg_args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvexa {
namespace {

using Args = std::vector<std::string>;

// These eight entries open each command, and middle() relies on that number. Progress goes to
// standard output, errors alone are logged, and ffmpeg neither reads standard input nor asks
// before it overwrites.
const Args kPrefix = {"-hide_banner", "-nostdin",  "-y",     "-loglevel",
                      "error",        "-progress", "pipe:1", "-nostats"};
// Shared by trim and convertVideo for mp4, mov and mkv. Resize uses 192k sound, and compress
// another preset and 128k, so those tests spell out their own lists.
const Args kH264 = {"-c:v",     "libx264", "-preset", "veryfast", "-crf", "20",
                    "-pix_fmt", "yuv420p", "-c:a",    "aac",      "-b:a", "160k"};
// For libvpx-vp9 the bit rate of 0 belongs to the CRF: it selects constant quality, where another
// value would act as a limit on the rate.
const Args kVp9 = {"-c:v",    "libvpx-vp9", "-crf", "28",      "-b:v", "0",
                   "-row-mt", "1",          "-c:a", "libopus", "-b:a", "128k"};

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The input path is the same as the one build() passes, so the expected lists can name it
// literally.
ToolRequest request(std::string tool, ToolOptions options = {}) {
  ToolRequest r;
  r.tool = std::move(tool);
  r.inputPath = "/in/movie.mp4";
  r.options = std::move(options);
  return r;
}

// The tool's own part: without the fixed prefix and the output path.
Args middle(const ToolCommand& cmd) {
  // At least the prefix and an output path must be there, or the iterator ranges below would run
  // outside the list.
  EXPECT_GE(cmd.args.size(), kPrefix.size() + 1);
  // Checked on each call, so a test that compares just the middle still covers the prefix.
  EXPECT_EQ(Args(cmd.args.begin(), cmd.args.begin() + 8), kPrefix);
  return Args(cmd.args.begin() + 8, cmd.args.end() - 1);
}

// Defaults to a known length of 60 s and passes no probe. Tests that need the length to be unknown
// give false or a duration of 0.
Result<ToolCommand> build(const ToolRequest& r, std::string output, bool known = true,
                          double duration = 60) {
  return build_ffmpeg_args(r, "/in/movie.mp4", output, known, duration);
}

TEST(FfmpegArgs, SecondsText) {
  EXPECT_EQ(format_seconds(5), "5.000");
  EXPECT_EQ(format_seconds(7.25), "7.250");
  EXPECT_EQ(format_seconds(0.5), "0.500");
  EXPECT_EQ(format_seconds(1.0005), "1.000");  // 1.0005 is just below in binary
  // Rounded to three decimals, not cut off after them.
  EXPECT_EQ(format_seconds(2.0006), "2.001");
}

// The option -t takes a length, not an end time: 12.25 - 5 gives 7.250. The same figure is
// returned as the duration of the output.
TEST(FfmpegArgs, TrimFullList) {
  ToolOptions o;
  o.start = 5;
  o.end = 12.25;
  auto cmd = build(request("trim", o), "/out/out.mp4");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->args, concat({kPrefix,
                               {"-ss", "5.000", "-i", "/in/movie.mp4", "-t", "7.250"},
                               kH264,
                               {"/out/out.mp4"}}));
  EXPECT_TRUE(cmd->durationKnown);
  EXPECT_EQ(cmd->duration, 7.25);
}

TEST(FfmpegArgs, TrimVariants) {
  ToolOptions to_end;
  to_end.start = 10;
  // Without an end the trim runs to the end of the file: 60 - 10 gives 50.000. The mp3 output also
  // drops the pictures with -vn.
  auto whole = build(request("trim", to_end), "/o.mp3", true, 60);
  EXPECT_EQ(middle(*whole), concat({{"-ss", "10.000", "-i", "/in/movie.mp4", "-t", "50.000", "-vn",
                                     "-c:a", "libmp3lame", "-q:a", "2"}}));

  ToolOptions copy;
  // A negative start is raised to 0 before the length is worked out, so an end of 4 gives 4.000
  // and not 7.000.
  copy.start = -3;
  copy.end = 4;
  copy.fastCopy = true;
  // Video and audio containers get the same copy when there is no probe to say that something does
  // not fit.
  for (const char* out : {"/o.mkv", "/o.flac"}) {
    auto c = build(request("trim", copy), out);
    EXPECT_EQ(middle(*c), concat({{"-ss", "0.000", "-i", "/in/movie.mp4", "-t", "4.000", "-c",
                                   "copy", "-avoid_negative_ts", "make_zero"}}));
  }

  ToolOptions webm;
  webm.end = 2;
  EXPECT_EQ(middle(*build(request("trim", webm), "/o.webm")),
            concat({{"-ss", "0.000", "-i", "/in/movie.mp4", "-t", "2.000"}, kVp9}));

  // An end beyond the file is kept.
  ToolOptions past;
  past.end = 80;
  // The returned duration follows the request, 80, and not the 60 s of the file.
  EXPECT_EQ(build(request("trim", past), "/o.mp4", true, 60)->duration, 80);
}

TEST(FfmpegArgs, Refusals) {
  struct Case {
    const char* tool;
    ToolOptions options;
    bool known;
    double duration;
    const char* error;
  };
  // Builds options from a small setter, so a row of the table names just the fields that matter to
  // it.
  auto opt = [](auto set) {
    ToolOptions o;
    set(o);
    return o;
  };
  // With a start of 70 and no end, the end becomes the file's 60 and lies before the start; with
  // an end of 80 the range is in order, but the start is past the file, hence the other message.
  // Sizes of 15 and 7681 are just outside the limits. One bad dimension refuses the request even
  // beside a good one, and ffmpeg's own -2 is not accepted. A negative target size still counts as
  // a target, so it needs a length.
  Case cases[] = {
      {"trim", {}, false, 0, "Set an end time."},
      {"trim", {}, true, 0, "Set an end time."},  // a length of 0 counts as unknown
      {"trim", opt([](auto& o) { o.start = 70; }), true, 60,
       "The end time must be after the start time."},
      {"trim", opt([](auto& o) { o.start = 70, o.end = 80; }), true, 60,
       "The start time is after the end of the file."},
      {"trim", opt([](auto& o) { o.start = 5, o.end = 5; }), false, 0,
       "The end time must be after the start time."},
      {"resize", {}, true, 60, "Set a width or a height between 16 and 7680."},
      {"resize", opt([](auto& o) { o.width = 15; }), true, 60,
       "Set a width or a height between 16 and 7680."},
      {"resize", opt([](auto& o) { o.width = 7681; }), true, 60,
       "Set a width or a height between 16 and 7680."},
      {"resize", opt([](auto& o) { o.width = -2, o.height = -2; }), true, 60,
       "Set a width or a height between 16 and 7680."},
      {"resize", opt([](auto& o) { o.width = 640, o.height = -1; }), true, 60,
       "Set a width or a height between 16 and 7680."},
      {"compress", opt([](auto& o) { o.targetSizeMb = 10; }), false, 0,
       "Could not read the video length to hit a target size; pick a quality level instead."},
      {"compress", opt([](auto& o) { o.targetSizeMb = -1; }), true, 0,
       "Could not read the video length to hit a target size; pick a quality level instead."},
      {"info", {}, true, 60, "Unknown tool"},
  };
  for (const auto& c : cases) {
    auto cmd = build(request(c.tool, c.options), "/o.mp4", c.known, c.duration);
    ASSERT_FALSE(cmd) << c.tool << " " << c.error;
    // Compares the whole error, not just its text, so it must be of the kind that
    // AppError::message makes.
    EXPECT_EQ(cmd.error(), AppError::message(c.error));
  }
}

TEST(FfmpegArgs, GifClamps) {
  // A GIF needs no known input length: it starts at 0 and takes 5 s unless told otherwise, so the
  // output's duration is known all the same.
  auto plain = build(request("gif"), "/o.gif", false, 0);
  ASSERT_TRUE(plain);
  // Here -t stands before -i and limits what is read. The filter splits the scaled frames in two:
  // one copy yields the palette, the other is drawn with it.
  EXPECT_EQ(middle(*plain),
            (Args{"-ss", "0.000", "-t", "5.000", "-i", "/in/movie.mp4", "-vf",
                  "fps=12,scale=480:-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
                  "[b][p]paletteuse=dither=bayer:bayer_scale=4",
                  "-loop", "0"}));
  EXPECT_TRUE(plain->durationKnown);
  EXPECT_EQ(plain->duration, 5);

  // Values out of range are pulled to the nearest limit and not refused: fps to 1 to 30, width to
  // 64 to 1920, length to 0.5 to 60 s. A start of -3 becomes 0 and one of 1e300 becomes
  // 1000000000, which keeps the printed number short.
  struct Case {
    std::optional<uint32_t> fps;
    std::optional<int32_t> width;
    std::optional<double> length, start;
    const char *filter_head, *t, *ss;
  } cases[] = {
      {0, 10, 0.1, -3, "fps=1,scale=64:", "0.500", "0.000"},
      {100, 4000, 120, 2.5, "fps=30,scale=1920:", "60.000", "2.500"},
      {UINT32_MAX, INT32_MIN, 1e300, 1e300, "fps=30,scale=64:", "60.000", "1000000000.000"},
  };
  for (const auto& c : cases) {
    ToolOptions o;
    o.fps = c.fps;
    o.width = c.width;
    o.duration = c.length;
    o.start = c.start;
    auto m = middle(*build(request("gif", o), "/o.gif"));
    // By position in the middle part: 1 is the value of -ss, 3 that of -t, and 7 the filter text
    // after -vf. An option put in front of them would shift these.
    EXPECT_EQ(m[1], c.ss);
    EXPECT_EQ(m[3], c.t);
    EXPECT_EQ(m[7].rfind(c.filter_head, 0), 0u) << m[7];
  }
}

TEST(FfmpegArgs, Resize) {
  ToolOptions w;
  // With the width alone, the height is passed as -2: ffmpeg derives it from the aspect ratio and
  // makes it divisible by 2.
  w.width = 1280;
  auto mp4 = build(request("resize", w), "/o.mp4");
  EXPECT_EQ(middle(*mp4), concat({{"-i", "/in/movie.mp4", "-vf", "scale=1280:-2:flags=lanczos"},
                                  {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"}}));
  EXPECT_TRUE(mp4->durationKnown);
  EXPECT_EQ(mp4->duration, 60);

  ToolOptions h;
  h.height = 720;
  // A length of 0 counts as unknown even though the flag says known. Resize does not need it, so
  // the command is still built and only durationKnown turns false.
  auto webm = build(request("resize", h), "/o.webm", true, 0);
  EXPECT_EQ(middle(*webm),
            concat({{"-i", "/in/movie.mp4", "-vf", "scale=-2:720:flags=lanczos"}, kVp9}));
  EXPECT_FALSE(webm->durationKnown);
}

// Leaves the keyframe search unset, which stands for "not known". The default size is even on both
// sides, so no crop is expected unless a test asks for an odd one.
MediaProbe probe_of(std::vector<MediaStream> streams, uint32_t width = 160, uint32_t height = 120) {
  MediaProbe p;
  p.streams = std::move(streams);
  p.info.width = width;
  p.info.height = height;
  return p;
}

// The probe of a fast-copy trim, with what the keyframe search found.
MediaProbe keyed(MediaProbe p, std::optional<double> pts, std::optional<double> dts,
                 bool moving = true) {
  // Both times may be empty: with moving true that means no keyframe in the part, with moving
  // false that there is no moving video to look for one in.
  p.keyframe = KeyframeSearch{moving, pts, dts};
  return p;
}

// The lines that change for what the probe found; everything else of each
// recipe stays as it is.
TEST(FfmpegArgs, FittedToTheProbedStreams) {
  // One sample for each way a stream can be treated. Text subtitles are converted to the
  // container's own format or copied if they have it already. The PGS pictures are copied into mkv
  // and left out of mp4.
  const MediaStream h264{"video", "h264"}, aac{"audio", "aac"}, mov_text{"subtitle", "mov_text"},
      srt{"subtitle", "subrip"}, pgs{"subtitle", "hdmv_pgs_subtitle"}, tmcd{"data", ""},
      vp9{"video", "vp9"}, opus{"audio", "opus"}, vp8{"video", "vp8"}, vorbis{"audio", "vorbis"},
      flac{"audio", "flac"}, png{"video", "png"}, vtt{"subtitle", "webvtt"};
  const Args kCopy = {"-c", "copy", "-avoid_negative_ts", "make_zero"};
  // The video half of kH264, for removeAudio, where -an takes the place of the sound options.
  const Args kH264Video = {"-c:v", "libx264", "-preset",  "veryfast",
                           "-crf", "20",      "-pix_fmt", "yuv420p"};
  const Args kVp9Video = {"-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-row-mt", "1"};
  // With yuv420p the colour planes have half the width and height, so libx264 needs even sizes.
  // The crop rounds down: 161x121 becomes 160x120.
  const Args kEven = {"-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2"};
  const Args kTrimHead = {"-ss", "0.000", "-i", "/in/movie.mp4", "-t", "1.000"};
  // An exact trim leaves out, on the output side, what the seek brought
  // from before the start.
  const Args kExactHead = {"-ss", "0.000", "-i", "/in/movie.mp4", "-ss", "0.000", "-t", "1.000"};
  // The capital V skips cover pictures, and the question mark lets ffmpeg go on when there is no
  // such stream.
  const Args kAV = {"-map", "0:V:0?", "-map", "0:a:0?"};
  // No question mark here: the probe has shown that the subtitle exists. The map counts the
  // input's subtitles and -c:s counts the output's, so when a PGS stream is left out, "0:s:1" goes
  // with "-c:s:0".
  const Args kAVS = concat({kAV, {"-map", "0:s:0"}});
  const Args kIn = {"-i", "/in/movie.mp4"};
  // Asks for a copy, but gets one only if the codecs fit the container and a keyframe is known.
  // H.264 into webm, or VP9 into mov, is encoded again in spite of it.
  ToolOptions fast;
  fast.end = 1;
  fast.fastCopy = true;
  ToolOptions cut;
  cut.end = 1;
  ToolOptions odd_w;
  // For libx264 the width of 641 goes down to 640. VP9 in webm takes odd sizes, so there 641:361
  // stays as asked.
  odd_w.width = 641;
  ToolOptions odd_both;
  odd_both.width = 641;
  odd_both.height = 361;
  // The copy seeks to just before the keyframe's decode time: 7.92 - 0.001 gives 7.919, and up to
  // the end at 12 that leaves 4.081. Without a decode time it steps back 0.25 s from the display
  // time: 8 - 0.25 gives 7.750 and a length of 4.250. Sound alone needs no keyframe and starts at
  // 5.
  ToolOptions later;
  later.start = 5;
  later.end = 12;
  later.fastCopy = true;
  // The file's first keyframe, decoded two frames before it is shown.
  auto first_key = [&](std::vector<MediaStream> streams, uint32_t w = 160, uint32_t h = 120) {
    // A keyframe at 0 leaves nothing to step back to, so these copies expect the plain head,
    // without a second -ss.
    return keyed(probe_of(std::move(streams), w, h), 0.0, -0.08);
  };
  struct Case {
    // Printed when a check fails, to tell the rows apart.
    const char* what;
    ToolRequest request;
    std::string output;
    // Streams are listed in file order, which fixes the subtitle numbers: with SubRip first and
    // mov_text second, the conversion for mkv has to name "-c:s:1".
    MediaProbe probe;
    // The middle part in full. A crop comes before the codec options, and subtitle codecs come
    // after the general copy or encoder options, so that they take precedence over "-c copy" for
    // their stream.
    Args expect;
    // Trims have to state theirs, since a copy that begins at a later keyframe is shorter than the
    // range asked for.
    double duration = 0;  // of the output, when not the probed 60 s
  } cases[] = {
      {"mkv copy turns mov_text into SubRip",
       request("convertVideo"),
       "/o.mkv",
       probe_of({h264, aac, srt, mov_text}),
       {"-i", "/in/movie.mp4", "-map", "0", "-c", "copy", "-c:s:1", "srt"}},
      {"mkv copy leaves data streams out",
       request("convertVideo"),
       "/o.mkv",
       probe_of({h264, aac, tmcd}),
       {"-i", "/in/movie.mp4", "-map", "0", "-map", "-0:d", "-c", "copy"}},
      {"mkv copy of what it takes",
       request("convertVideo"),
       "/o.mkv",
       probe_of({h264, aac, pgs}),
       {"-i", "/in/movie.mp4", "-map", "0", "-c", "copy"}},
      // Fast trims begin at the first keyframe at or after the start.
      {"fast trim into mkv", request("trim", fast), "/o.mkv", first_key({h264, aac, mov_text}),
       concat({kTrimHead, kAVS, kCopy, {"-c:s:0", "srt"}}), 1},
      {"fast trim into mp4", request("trim", fast), "/o.mp4", first_key({h264, aac, srt}),
       concat({kTrimHead, kAVS, kCopy, {"-c:s:0", "mov_text"}}), 1},
      {"fast trim of mov_text into mp4", request("trim", fast), "/o.mp4",
       first_key({h264, aac, mov_text}), concat({kTrimHead, kAVS, kCopy, {"-c:s:0", "copy"}}), 1},
      {"fast trim leaves out a picture subtitle mp4 has no codec for", request("trim", fast),
       "/o.mp4", first_key({h264, aac, pgs, srt}),
       concat({kTrimHead, kAV, {"-map", "0:s:1"}, kCopy, {"-c:s:0", "mov_text"}}), 1},
      {"fast trim that fits", request("trim", fast), "/o.mov", first_key({h264, aac}),
       concat({kTrimHead, kAV, kCopy}), 1},
      {"fast trim from a later keyframe", request("trim", later), "/o.mp4",
       keyed(probe_of({h264, aac, mov_text}), 8.0, 7.92),
       concat({{"-ss", "7.919", "-i", "/in/movie.mp4", "-ss", "0.000", "-t", "4.081"},
               kAVS,
               kCopy,
               {"-c:s:0", "copy"}}),
       4.081},
      {"fast trim from a keyframe without its decode time", request("trim", later), "/o.mkv",
       keyed(probe_of({h264, aac}), 8.0, std::nullopt),
       concat({{"-ss", "7.750", "-i", "/in/movie.mp4", "-ss", "0.000", "-t", "4.250"}, kAV, kCopy}),
       4.25},
      {"fast trim of sound alone in a video container", request("trim", later), "/o.mp4",
       keyed(probe_of({aac}), std::nullopt, std::nullopt, false),
       concat({{"-ss", "5.000", "-i", "/in/movie.mp4", "-ss", "0.000", "-t", "7.000"}, kAV, kCopy}),
       7},
      // Without a keyframe inside the part, or without knowing, it is exact.
      {"fast trim with no keyframe in the part", request("trim", later), "/o.mp4",
       keyed(probe_of({h264, aac}), std::nullopt, std::nullopt),
       concat({{"-ss", "5.000", "-i", "/in/movie.mp4", "-ss", "0.000", "-t", "7.000"}, kAV, kH264}),
       7},
      {"fast trim whose keyframes are unknown", request("trim", fast), "/o.mp4",
       probe_of({h264, aac}), concat({kExactHead, kAV, kH264}), 1},
      {"fast trim into webm re-encodes", request("trim", fast), "/o.webm",
       first_key({h264, aac, mov_text}), concat({kExactHead, kAVS, kVp9, {"-c:s:0", "webvtt"}}), 1},
      {"fast trim of VP9, Opus and WebVTT into webm copies", request("trim", fast), "/o.webm",
       first_key({vp9, opus, vtt}), concat({kTrimHead, kAVS, kCopy, {"-c:s:0", "copy"}}), 1},
      {"fast trim of VP8 and Vorbis into mp4, odd-sized", request("trim", fast), "/o.mp4",
       first_key({vp8, vorbis}, 161, 121), concat({kExactHead, kAV, kEven, kH264}), 1},
      {"fast trim of VP9 into mov", request("trim", fast), "/o.mov", first_key({vp9, opus}),
       concat({kExactHead, kAV, kH264}), 1},
      {"trim of an odd size", request("trim", cut), "/o.mp4", probe_of({h264, aac}, 161, 120),
       concat({kExactHead, kAV, kEven, kH264}), 1},
      {"trim into mp4 with text subtitles", request("trim", cut), "/o.mp4",
       probe_of({h264, aac, mov_text}), concat({kExactHead, kAVS, kH264, {"-c:s:0", "copy"}}), 1},
      {"trim into mkv with every kind of subtitle", request("trim", cut), "/o.mkv",
       probe_of({h264, aac, mov_text, pgs}),
       concat({kExactHead, kAVS, {"-map", "0:s:1"}, kH264, {"-c:s:0", "srt", "-c:s:1", "copy"}}),
       1},
      {"removeAudio into webm re-encodes the moving pictures only", request("removeAudio"),
       "/o.webm", probe_of({h264, aac, png}), concat({kIn, {"-map", "0:V"}, kVp9Video, {"-an"}})},
      {"removeAudio of an odd VP8 into mp4", request("removeAudio"), "/o.mp4",
       probe_of({vp8, vorbis}, 160, 121),
       concat({kIn, {"-map", "0:v"}, kEven, kH264Video, {"-an"}})},
      {"removeAudio that fits",
       request("removeAudio"),
       "/o.mkv",
       probe_of({vp9, opus}),
       {"-i", "/in/movie.mp4", "-map", "0:v", "-c:v", "copy", "-an"}},
      {"removeAudio keeps the subtitles", request("removeAudio"), "/o.mp4",
       probe_of({h264, aac, srt}),
       concat(
           {kIn, {"-map", "0:v", "-map", "0:s:0", "-c:v", "copy", "-an", "-c:s:0", "mov_text"}})},
      {"resize to an odd width", request("resize", odd_w), "/o.mp4", probe_of({h264, aac}),
       concat({kIn,
               kAV,
               {"-vf", "scale=640:-2:flags=lanczos", "-c:v", "libx264", "-preset", "veryfast",
                "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"}})},
      {"resize to odd sizes into webm stays exact", request("resize", odd_both), "/o.webm",
       probe_of({h264, aac}), concat({kIn, kAV, {"-vf", "scale=641:361:flags=lanczos"}, kVp9})},
      {"compress of an odd size", request("compress"), "/o.mkv", probe_of({h264, aac}, 161, 121),
       concat({kIn,
               kAV,
               kEven,
               {"-c:v", "libx264", "-preset", "medium", "-crf", "28", "-pix_fmt", "yuv420p", "-c:a",
                "aac", "-b:a", "128k"}})},
      {"convertVideo of an odd size", request("convertVideo"), "/o.mov",
       probe_of({h264, aac}, 161, 121),
       concat({kIn, kAV, kEven, kH264, {"-movflags", "+faststart"}})},
      // Ogg takes no picture; the other audio containers keep the cover.
      {"fast trim of FLAC with a cover into ogg", request("trim", fast), "/o.ogg",
       probe_of({flac, png}), concat({kTrimHead, kCopy, {"-vn"}}), 1},
      {"fast trim of FLAC with a cover into flac", request("trim", fast), "/o.flac",
       probe_of({flac, png}), concat({kTrimHead, kCopy}), 1},
      // Text subtitles into every video container, each as it can go.
      {"convertVideo into mov with text subtitles", request("convertVideo"), "/o.mov",
       probe_of({h264, aac, srt}),
       concat({kIn, kAVS, kH264, {"-c:s:0", "mov_text", "-movflags", "+faststart"}})},
      {"convertVideo into webm with text subtitles", request("convertVideo"), "/o.webm",
       probe_of({h264, aac, srt, mov_text}),
       concat({kIn, kAVS, {"-map", "0:s:1"}, kVp9, {"-c:s:0", "webvtt", "-c:s:1", "webvtt"}})},
      {"compress into mp4 with a picture subtitle first", request("compress"), "/o.mp4",
       probe_of({h264, aac, pgs, srt}),
       concat({kIn,
               kAV,
               {"-map", "0:s:1"},
               {"-c:v", "libx264", "-preset", "medium", "-crf", "28", "-pix_fmt", "yuv420p", "-c:a",
                "aac", "-b:a", "128k", "-c:s:0", "mov_text", "-movflags", "+faststart"}})},
      {"compress into mkv with text subtitles", request("compress"), "/o.mkv",
       probe_of({h264, aac, srt}),
       concat({kIn,
               kAVS,
               {"-c:v", "libx264", "-preset", "medium", "-crf", "28", "-pix_fmt", "yuv420p", "-c:a",
                "aac", "-b:a", "128k", "-c:s:0", "copy"}})},
      {"resize into mp4 with text subtitles", request("resize", odd_w), "/o.mp4",
       probe_of({h264, aac, srt}),
       concat(
           {kIn,
            kAVS,
            {"-vf", "scale=640:-2:flags=lanczos", "-c:v", "libx264", "-preset", "veryfast", "-crf",
             "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-c:s:0", "mov_text"}})},
  };
  for (const auto& c : cases) {
    // The probe is passed by pointer and the argument may be left out, which is how build() gets
    // the unfitted recipes.
    auto cmd = build_ffmpeg_args(c.request, "/in/movie.mp4", c.output, true, 60, &c.probe);
    ASSERT_TRUE(cmd) << c.what;
    EXPECT_EQ(middle(*cmd), c.expect) << c.what;
    // A 0 in the table stands for the full 60 s. The tolerance allows for sums such as 12 - 7.919,
    // which are not exact in binary.
    EXPECT_NEAR(cmd->duration, c.duration ? c.duration : 60, 1e-9) << c.what;
  }
  // Without a probe, and for an even size, the recipes stand as they are.
  EXPECT_EQ(middle(*build(request("convertVideo"), "/o.mkv")),
            (Args{"-i", "/in/movie.mp4", "-map", "0", "-c", "copy"}));
  // The same request that encodes an H.264 file again when probed is a plain copy here, because
  // nothing is known against it.
  EXPECT_EQ(middle(*build(request("trim", fast), "/o.webm")), concat({kTrimHead, kCopy}));
  EXPECT_EQ(middle(*build(request("removeAudio"), "/o.webm")),
            (Args{"-i", "/in/movie.mp4", "-map", "0:V", "-c:v", "copy", "-an"}));
  auto even = probe_of({h264, aac});
  // Entry 6 follows "-i", the path and the two maps. For an odd size "-vf" would stand there, so
  // this shows that no crop was added.
  EXPECT_EQ(middle(*build_ffmpeg_args(request("compress"), "/in/movie.mp4", "/o.mp4", true, 60,
                                      &even))[6],
            "-c:v");
}

// Where the job start looks for the keyframe a copy begins at.
TEST(FfmpegArgs, TrimCopyWindow) {
  ToolOptions o;
  o.start = 5;
  o.end = 15;
  o.fastCopy = true;
  using Window = std::optional<std::pair<double, double>>;
  // The extension is matched without regard to case. The window is the requested range itself, in
  // seconds from the start of the file.
  EXPECT_EQ(trim_copy_window(request("trim", o), "/o.MP4", true, 60), (Window{{5.0, 15.0}}));
  // An mp3 output holds no moving pictures to begin at a keyframe, so there is nothing to search
  // for.
  EXPECT_EQ(trim_copy_window(request("trim", o), "/o.mp3", true, 60), Window{});
  EXPECT_EQ(trim_copy_window(request("compress", o), "/o.mp4", true, 60), Window{});
  ToolOptions to_end = o;
  to_end.end.reset();
  // An open end is filled in with the file's length; when that is unknown too, as in the next
  // check, there is no window.
  EXPECT_EQ(trim_copy_window(request("trim", to_end), "/o.mkv", true, 60), (Window{{5.0, 60.0}}));
  EXPECT_EQ(trim_copy_window(request("trim", to_end), "/o.mkv", false, 0), Window{});
  ToolOptions exact = o;
  exact.fastCopy = false;
  // An exact trim encodes again and can begin anywhere, so it does not need the search.
  EXPECT_EQ(trim_copy_window(request("trim", exact), "/o.mkv", true, 60), Window{});
}

// The rate is what the size allows, less 128 for the sound: 10 MB over 60 s is 10 * 8192 / 60 =
// 1365, and minus 128 that leaves 1237k. For 1 MB over 600 s it would be negative, so the floor of
// 150k applies, and the output may then be larger than asked.
TEST(FfmpegArgs, CompressByTargetSize) {
  struct Case {
    double mb, duration;
    const char* out;
    // Target, maximum and buffer size. The last two are 1.5 and 2 times the first after it was cut
    // to a whole number: 1237 gives 1855 and 2474.
    Args rates;
    bool faststart;
  } cases[] = {
      {10, 60, "/o.mp4", {"1237k", "1855k", "2474k"}, true},
      {1, 600, "/o.mov", {"150k", "225k", "300k"}, true},
      {1, 600, "/o.mkv", {"150k", "225k", "300k"}, false},
      // Absurd requests stay within what ffmpeg can take, without overflow.
      {1e300, 1e-9, "/o.mkv", {"1000000k", "1500000k", "2000000k"}, false},
  };
  for (const auto& c : cases) {
    ToolOptions o;
    o.targetSizeMb = c.mb;
    auto m = middle(*build(request("compress", o), c.out, true, c.duration));
    Args want = {"-i",       "/in/movie.mp4", "-c:v",     "libx264",  "-preset",  "medium",
                 "-b:v",     c.rates[0],      "-maxrate", c.rates[1], "-bufsize", c.rates[2],
                 "-pix_fmt", "yuv420p",       "-c:a",     "aac",      "-b:a",     "128k"};
    // The option moves the index to the front of the file. It belongs to mp4 and mov, so the mkv
    // rows go without.
    if (c.faststart) want.insert(want.end(), {"-movflags", "+faststart"});
    EXPECT_EQ(m, want) << c.out;
  }
}

// The words are matched exactly: "High" is not "high" and falls back to the medium value of 28, as
// does a missing quality. A target size of 0 counts as none, so the quality next to it still
// decides.
TEST(FfmpegArgs, CompressByQuality) {
  struct Case {
    std::optional<std::string> quality;
    std::optional<double> target;
    const char* crf;
  } cases[] = {
      {"low", {}, "32"},  {"high", {}, "23"}, {"medium", {}, "28"},
      {"High", {}, "28"}, {{}, {}, "28"},     {"high", 0.0, "23"},
  };
  for (const auto& c : cases) {
    ToolOptions o;
    o.quality = c.quality;
    o.targetSizeMb = c.target;
    auto m = middle(*build(request("compress", o), "/o.mkv"));
    EXPECT_EQ(m, (Args{"-i", "/in/movie.mp4", "-c:v", "libx264", "-preset", "medium", "-crf", c.crf,
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"}));
  }
}

// VP9 has its own CRF scale, so high is 31 here and 23 for H.264. A target size gives the same
// three rates as for mp4, and then neither a CRF nor the zero bit rate appears.
TEST(FfmpegArgs, CompressIntoWebmUsesVp9AndOpus) {
  ToolOptions high;
  high.quality = "high";
  EXPECT_EQ(middle(*build(request("compress", high), "/o.webm")),
            (Args{"-i", "/in/movie.mp4", "-c:v", "libvpx-vp9", "-crf", "31", "-b:v", "0", "-row-mt",
                  "1", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k"}));
  ToolOptions target;
  target.targetSizeMb = 10;
  EXPECT_EQ(middle(*build(request("compress", target), "/o.webm")),
            (Args{"-i", "/in/movie.mp4", "-c:v", "libvpx-vp9", "-b:v", "1237k", "-maxrate", "1855k",
                  "-bufsize", "2474k", "-row-mt", "1", "-pix_fmt", "yuv420p", "-c:a", "libopus",
                  "-b:a", "128k"}));
}

// Into mkv convertVideo copies all streams, while mov and webm are encoded. The sound tools take
// the first audio track, and its question mark keeps the map itself from failing on a file without
// one.
TEST(FfmpegArgs, OtherTools) {
  struct Case {
    const char* tool;
    const char* out;
    Args want;
  } cases[] = {
      {"removeAudio", "/o.mp4", {"-i", "/in/movie.mp4", "-map", "0:v", "-c:v", "copy", "-an"}},
      {"extractAudio",
       "/o.wav",
       {"-i", "/in/movie.mp4", "-vn", "-map", "0:a:0?", "-c:a", "pcm_s16le"}},
      {"convertAudio",
       "/o.ogg",
       {"-i", "/in/movie.mp4", "-vn", "-map", "0:a:0?", "-c:a", "libvorbis", "-q:a", "5"}},
      {"extractAudio",
       "/o.m4a",
       {"-i", "/in/movie.mp4", "-vn", "-map", "0:a:0?", "-c:a", "aac", "-b:a", "192k"}},
      {"extractAudio",
       "/o.opus",
       {"-i", "/in/movie.mp4", "-vn", "-map", "0:a:0?", "-c:a", "libopus", "-b:a", "128k"}},
      {"extractAudio", "/o.FLAC", {"-i", "/in/movie.mp4", "-vn", "-map", "0:a:0?", "-c:a", "flac"}},
      {"convertVideo", "/o.mkv", {"-i", "/in/movie.mp4", "-map", "0", "-c", "copy"}},
      {"convertVideo", "/o.mov",
       concat({{"-i", "/in/movie.mp4"}, kH264, {"-movflags", "+faststart"}})},
      {"convertVideo", "/o.webm", concat({{"-i", "/in/movie.mp4"}, kVp9})},
  };
  for (const auto& c : cases) {
    auto cmd = build(request(c.tool), c.out);
    ASSERT_TRUE(cmd) << c.tool;
    EXPECT_EQ(middle(*cmd), c.want) << c.tool << " " << c.out;
    // The output path is passed on as given: "/o.FLAC" selects the encoder by its extension but
    // keeps its capitals.
    EXPECT_EQ(cmd->args.back(), c.out);
    EXPECT_TRUE(cmd->durationKnown);
  }
  // The flag alone is not believed: a length of 0, or an infinite one, is reported as unknown, so
  // that nobody works out progress from it.
  EXPECT_FALSE(build(request("removeAudio"), "/o.mp4", true, 0)->durationKnown);
  EXPECT_FALSE(
      build(request("removeAudio"), "/o.mp4", true, std::numeric_limits<double>::infinity())
          ->durationKnown);
  EXPECT_EQ(audio_encoder_args("aac"), (Args{"-c:a", "aac", "-b:a", "192k"}));
}

}  // namespace
}  // namespace halvexa
