#include "media/ffmpeg/media_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <stop_token>
#include <thread>

#include <filesystem>

#include "media/clips.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

using testing::clips;
using testing::media_tool_context;

// The text must be well-formed JSON: the check records a failure but does not stop, and the value
// is dereferenced right after it.
MediaInfo parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return parse_ffprobe_json(*v);
}

// The first video and the first audio stream describe the file. The 300x300 mjpeg and the 8000 Hz
// opus come later and must not replace the h264 and aac values.
TEST(ParseFfprobeJson, FullReport) {
  auto info = parse(R"({"streams":[
      {"codec_name":"h264","codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30000/1001"},
      {"codec_name":"aac","codec_type":"audio","sample_rate":"48000","channels":2},
      {"codec_name":"mjpeg","codec_type":"video","width":300,"height":300,"avg_frame_rate":"0/0"},
      {"codec_name":"opus","codec_type":"audio","sample_rate":"8000","channels":1}],
    "format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"60.022000","size":"1234567","bit_rate":"164543"}})");
  MediaInfo want;
  // Duration and size arrive as text and become numbers, while sample rate, bit rate and frame
  // rate stay text. The rate is worked out first: 30000/1001 is 29.97003, written with two
  // decimals as 29.97.
  want.duration = 60.022;
  want.width = 1920;
  want.height = 1080;
  want.codec = "h264";
  want.audioCodec = "aac";
  want.fps = "29.97";
  want.sampleRate = "48000";
  want.channels = 2;
  want.bitrate = "164543";
  want.format = "mov,mp4,m4a,3gp,3g2,mj2";
  want.size = 1234567;
  want.hasVideo = true;
  want.hasAudio = true;
  EXPECT_EQ(info, want);
  // Comparing the whole string pins the order of the keys and the form of the numbers: the
  // duration is written as 60.022, without the zeros the report had.
  EXPECT_EQ(
      serialize_media_info(info),
      R"({"duration":60.022,"width":1920,"height":1080,"codec":"h264","audioCodec":"aac",)"
      R"("fps":"29.97","sampleRate":"48000","channels":2,"bitrate":"164543",)"
      R"("format":"mov,mp4,m4a,3gp,3g2,mj2","size":1234567,"hasVideo":true,"hasAudio":true,"textSubtitles":0,"pictureSubtitles":0})");
}

// A value that is absent or of the wrong type becomes null, while the two flags and the two
// subtitle counts are written in each case. In the mistyped reports a duration given as the number
// 60 is null too, because that field is read from a string, and a stream with nothing usable but
// its codec_type still sets hasVideo.
TEST(ParseFfprobeJson, Shapes) {
  struct Case {
    const char* report;
    // The complete expected output, so a key that goes missing or moves fails the case.
    const char* json;
  } cases[] = {
      // Audio only.
      {R"({"streams":[{"codec_type":"audio","codec_name":"mp3","sample_rate":"44100","channels":1}],"format":{"duration":"3.5"}})",
       R"({"duration":3.5,"width":null,"height":null,"codec":null,"audioCodec":"mp3","fps":null,"sampleRate":"44100","channels":1,"bitrate":null,"format":null,"size":null,"hasVideo":false,"hasAudio":true,"textSubtitles":0,"pictureSubtitles":0})"},
      // No streams list, no duration.
      {R"({"format":{"format_name":"wav"}})",
       R"({"duration":null,"width":null,"height":null,"codec":null,"audioCodec":null,"fps":null,"sampleRate":null,"channels":null,"bitrate":null,"format":"wav","size":null,"hasVideo":false,"hasAudio":false,"textSubtitles":0,"pictureSubtitles":0})"},
      // Mistyped containers and values.
      {R"({"streams":{"codec_type":"video"},"format":["x"]})",
       R"({"duration":null,"width":null,"height":null,"codec":null,"audioCodec":null,"fps":null,"sampleRate":null,"channels":null,"bitrate":null,"format":null,"size":null,"hasVideo":false,"hasAudio":false,"textSubtitles":0,"pictureSubtitles":0})"},
      {R"({"streams":[1,{"codec_type":"video","width":-5,"height":1.5,"codec_name":7,"avg_frame_rate":25}],"format":{"duration":60,"size":12,"bit_rate":5}})",
       R"({"duration":null,"width":null,"height":null,"codec":null,"audioCodec":null,"fps":null,"sampleRate":null,"channels":null,"bitrate":null,"format":null,"size":null,"hasVideo":true,"hasAudio":false,"textSubtitles":0,"pictureSubtitles":0})"},
      // Huge numbers: only the low 32 bits of a size count; the largest 64-bit size fits.
      {R"({"streams":[{"codec_type":"video","width":4294967297,"height":18446744073709551615},{"codec_type":"audio","channels":4294967296}],"format":{"size":"18446744073709551615","duration":"1e400"}})",
       R"({"duration":null,"width":1,"height":4294967295,"codec":null,"audioCodec":null,"fps":null,"sampleRate":null,"channels":0,"bitrate":null,"format":null,"size":18446744073709551615,"hasVideo":true,"hasAudio":true,"textSubtitles":0,"pictureSubtitles":0})"},
  };
  // In the last case 4294967297 is 2^32 + 1 and keeps 1, 2^64 - 1 keeps 4294967295, and 4294967296
  // channels keep 0, which is written as 0 and not as null. The duration 1e400 is beyond a double
  // and gives null.
  for (const auto& c : cases) EXPECT_EQ(serialize_media_info(parse(c.report)), c.json) << c.report;
}

// The page tells before a job which subtitles an output cannot hold, from
// these counts.
TEST(ParseFfprobeJson, CountsTextAndPictureSubtitles) {
  // The text ones are mov_text, subrip and webvtt. A subtitle without a codec name counts as a
  // picture one, beside the PGS stream, and the data stream counts as neither.
  auto info = parse(R"({"streams":[{"codec_type":"video","codec_name":"h264"},
      {"codec_type":"subtitle","codec_name":"mov_text"},{"codec_type":"subtitle","codec_name":"subrip"},
      {"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"},{"codec_type":"subtitle"},
      {"codec_type":"subtitle","codec_name":"webvtt"},{"codec_type":"data"}]})");
  EXPECT_EQ(info.textSubtitles, 3u);
  EXPECT_EQ(info.pictureSubtitles, 2u);
  EXPECT_NE(serialize_media_info(info).find(R"("textSubtitles":3,"pictureSubtitles":2})"),
            std::string::npos);
}

// Packet times are absolute, while the window and the results count from the file's start. With a
// start_time of 1.456778, the packet at 5.456778 is at 4.0 and its decode time 5.376778 is at
// 3.92.
TEST(ParseKeyframeReport, FirstKeyframeInTheWindowFromTheFilesStart) {
  const char* report = R"({"packets":[
      {"pts_time":"5.456778","dts_time":"5.376778","flags":"K_"},
      {"pts_time":"5.496778","dts_time":"5.416778","flags":"__"},
      {"pts_time":"9.456778","dts_time":"9.376778","flags":"K_"},
      {"pts_time":"13.456778","flags":"K_"}],
    "streams":[{"index":0}],"format":{"start_time":"1.456778"}})";
  struct Case {
    // Seconds from the file's start, so the start_time must be taken off a packet's time before it
    // is compared with them.
    double from, to;
    std::optional<double> pts, dts;
  } cases[] = {
      {4, 12, 4.0, 3.92},     // a keyframe exactly at the start counts
      {4.5, 12, 8.0, 7.92},   // the one before the start does not
      {8.5, 12.5, 12.0, {}},  // no decode time given
      {8.5, 11.9, {}, {}},    // none before the end
  };
  for (const auto& c : cases) {
    auto got = parse_keyframe_report(*json::parse(report), c.from, c.to);
    // True even for the window that holds no keyframe. A caller can thus tell "no keyframe here"
    // from "no moving pictures at all", which the report with an empty streams list stands for
    // below.
    EXPECT_TRUE(got.moving_video);
    // Stops the test when one side has a value and the other has none, so the dereference below is
    // reached only with both present.
    ASSERT_EQ(got.pts.has_value(), c.pts.has_value()) << c.from;
    if (c.pts) {
      // Taking the start time off leaves a rounding error, so exact equality would be too strict.
      EXPECT_NEAR(*got.pts, *c.pts, 1e-9) << c.from;
    }
    ASSERT_EQ(got.dts.has_value(), c.dts.has_value()) << c.from;
    if (c.dts) {
      EXPECT_NEAR(*got.dts, *c.dts, 1e-9) << c.from;
    }
  }
  auto audio_only =
      parse_keyframe_report(*json::parse(R"({"packets":[],"streams":[],"format":{}})"), 0, 5);
  EXPECT_FALSE(audio_only.moving_video);
  EXPECT_FALSE(audio_only.pts);
}

// One leading plus is accepted, but blanks, a second sign, hex and trailing characters are not.
// The last size is 2^64, one more than 64 bits hold, and gives no value instead of wrapping to 0.
TEST(ParseFfprobeJson, NumberTexts) {
  struct Size {
    const char* text;
    std::optional<uint64_t> size;
  } sizes[] = {{"0", 0},    {"+12", 12}, {"-5", {}}, {"+", {}},    {"", {}},
               {"++1", {}}, {"1.5", {}}, {" 1", {}}, {"0x10", {}}, {"18446744073709551616", {}}};
  for (const auto& s : sizes) {
    // The text is pasted between quotes as it is, so a new case must not hold characters that JSON
    // needs escaped.
    auto info = parse(std::string(R"({"format":{"size":")") + s.text + "\"}}");
    EXPECT_EQ(info.size, s.size) << s.text;
  }
  struct Duration {
    const char* text;
    std::optional<double> value;
  } durations[] = {{"5", 5.0}, {"0.250000", 0.25}, {"+2", 2.0}, {"N/A", {}}, {"", {}}, {"1,5", {}}};
  for (const auto& d : durations) {
    auto info = parse(std::string(R"({"format":{"duration":")") + d.text + "\"}}");
    EXPECT_EQ(info.duration, d.value) << d.text;
  }
  struct Rate {
    const char* text;
    std::optional<std::string> fps;
  } rates[] = {{"30000/1001", "29.97"}, {"25/1", "25.00"},    {"0/0", {}},     {"25", {}},
               {"24000/1001", "23.98"}, {"1/0", {}},          {"-25/1", {}},   {"x/1", {}},
               {"50/2/1", {}},          {"1e308/1e-308", {}}, {"15/2", "7.50"}};
  // A rate needs exactly one slash and a finite, positive result: 24000/1001 is 23.976 and rounds
  // to 23.98, while 1e308/1e-308 overflows and gives nothing. The plain "25" is refused for want
  // of a slash.
  for (const auto& r : rates) EXPECT_EQ(frame_rate_text(r.text), r.fps) << r.text;
}

// JSON has no way to write infinity, so the writer has to check for it even though the parser does
// not produce one from a report.
TEST(ParseFfprobeJson, NonFiniteDurationIsWrittenAsNull) {
  MediaInfo info;
  info.duration = std::numeric_limits<double>::infinity();
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(serialize_media_info(info).rfind(R"({"duration":null,)", 0), 0u);
}

TEST(ProbeMediaInfo, ReadsRealClips) {
  auto ctx = media_tool_context();
  // The blanks in front and the tab behind must be trimmed, or no such file would be found.
  auto av = probe_media_info("  " + clips().av().string() + "\t", ctx);
  ASSERT_TRUE(av) << app_error_message(av.error());
  EXPECT_TRUE(av->hasVideo);
  EXPECT_TRUE(av->hasAudio);
  EXPECT_EQ(av->width, 160u);
  EXPECT_EQ(av->height, 120u);
  EXPECT_EQ(av->codec, "h264");
  EXPECT_EQ(av->audioCodec, "aac");
  EXPECT_EQ(av->fps, "10.00");
  EXPECT_EQ(av->sampleRate, "44100");
  EXPECT_EQ(av->channels, 1u);
  ASSERT_TRUE(av->duration);
  // The container's length may differ a little from the nominal second, as sound is stored in
  // whole frames.
  EXPECT_NEAR(*av->duration, 1.0, 0.1);
  EXPECT_EQ(av->size, std::filesystem::file_size(clips().av()));
  ASSERT_TRUE(av->format);
  // ffprobe names a family of formats, such as "mov,mp4,m4a,3gp,3g2,mj2", so the name is searched
  // for and not compared.
  EXPECT_NE(av->format->find("mp4"), std::string::npos);

  auto sound = probe_media_info(clips().sound().string(), ctx);
  ASSERT_TRUE(sound);
  EXPECT_FALSE(sound->hasVideo);
  EXPECT_TRUE(sound->hasAudio);
  // Without a video stream the picture fields stay empty and do not become 0.
  EXPECT_FALSE(sound->width);
  EXPECT_FALSE(sound->fps);
  EXPECT_EQ(sound->audioCodec, "pcm_s16le");
}

// Keyframes every 4 s; with B-frames each is decoded two frames early. In
// MPEG-TS the file's time begins at 1.4 s, which -ss does not count.
TEST(FindKeyframe, RealClips) {
  auto ts = clips().cued("mp4").parent_path() / "cued.ts";
  // Made once beside the mp4 and reused when it is already there. The streams are copied, not
  // encoded again, so the keyframes are those of the mp4.
  if (!std::filesystem::exists(ts)) {
    process::Command c;
    c.program = testing::kRealFfmpeg;
    c.args = {"-hide_banner",
              "-loglevel",
              "error",
              "-nostdin",
              "-y",
              "-i",
              clips().cued("mp4").string(),
              "-map",
              "0:v",
              "-map",
              "0:a",
              "-c",
              "copy",
              ts.string()};
    auto r = process::run(c, {});
    ASSERT_TRUE(r && r->status == 0);
  }
  // Keyframes lie at 0, 4, 8 and so on: from 5 the next is 8, from 8 it is 8 itself, and between
  // 8.5 and 11.9 there is none. The FLAC's cover is a video stream for ffprobe but must not count
  // as moving video.
  struct Case {
    std::filesystem::path file;
    double from, to;
    std::optional<double> pts;
    bool moving;
  } cases[] = {
      {clips().cued("mp4"), 5, 15, 8.0, true},      {clips().cued("mp4"), 8, 15, 8.0, true},
      {clips().cued("mp4"), 8.5, 11.9, {}, true},   {ts, 5, 15, 8.0, true},
      {clips().cued("mkv"), 0, 3, 0.0, true},       {clips().sound(), 0, 1, {}, false},
      {clips().flac_with_cover(), 0, 1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string() + " from " + std::to_string(c.from));
    auto got = find_keyframe(c.file.string(), media_tool_context(), c.from, c.to);
    // A search that finds nothing is still a success with an empty pts; an error would mean that
    // the probe itself failed.
    ASSERT_TRUE(got) << app_error_message(got.error());
    EXPECT_EQ(got->moving_video, c.moving);
    ASSERT_EQ(got->pts.has_value(), c.pts.has_value());
    if (c.pts) {
      // The sound's priming may put the file's start a little before the
      // first picture.
      EXPECT_NEAR(*got->pts, *c.pts, 0.03);
      if (got->dts) {
        // A picture cannot be shown before it is decoded, so the decode time is at most the
        // display time.
        EXPECT_LE(*got->dts, *got->pts);
        EXPECT_GE(*got->dts, *got->pts - 0.2);
      }
      // Past the file's start the report carries the decode time.
      if (*c.pts > 0) {
        EXPECT_TRUE(got->dts);
      }
    }
  }
}

TEST(ProbeMediaInfo, RefusesWhatIsNotAFileBeforeLookingForFfprobe) {
  testing::TempDir dir;
  // No ffprobe to be found: the path checks come first.
  auto ctx = media_tool_context("/nonexistent/ffmpeg", "/nonexistent/ffprobe");
  // A bare relative name, a directory, a missing file, an empty path and one of blanks get the
  // same message.
  for (std::string path : {std::string("av.mp4"), dir.path().string(),
                           (dir / "missing.mp4").string(), std::string(""), std::string("   ")}) {
    auto r = probe_media_info(path, ctx);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(app_error_message(r.error()), "Choose an existing file.") << path;
  }
  // The counterpart of the loop: a real file with the same context passes the path checks and
  // fails at the tool. That shows the message tells the two steps apart.
  auto missing = probe_media_info(clips().av().string(), ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(app_error_message(missing.error()), "FFprobe is missing or unavailable");
}

TEST(ProbeMediaInfo, NotMediaIsReported) {
  auto r = probe_media_info(clips().text().string(), media_tool_context());
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_message(r.error()), "This file could not be read. Is it a media file?");
}

// Output that is no JSON, or no output, is one error and a probe that dies is another. In the last
// case the printed "{}" would parse, but the signal decides, so how the process ended has to be
// looked at before what it wrote.
TEST(ProbeMediaInfo, StandInOutputs) {
  testing::TempDir dir;
  struct Case {
    const char* scenario;
    const char* error;
  } cases[] = {
      {R"({"steps":[{"stdout":"not json"}]})", "Could not read video information."},
      {R"({"steps":[]})", "Could not read video information."},
      {R"({"steps":[{"stdout":"{}"}],"signal":9})",
       "This file could not be read. Is it a media file?"},
  };
  for (const auto& c : cases) {
    auto fake = testing::install_fake_ytdlp(dir.path(), c.scenario, "ffprobe");
    auto r = probe_media_info(clips().av().string(), media_tool_context("/x", fake));
    ASSERT_FALSE(r) << c.scenario;
    EXPECT_EQ(app_error_message(r.error()), c.error);
  }
}

TEST(ProbeMediaInfo, HangingProbeTimesOutAndIsKilled) {
  testing::TempDir dir;
  auto record = dir / "record.jsonl";
  auto fake = testing::install_fake_ytdlp(
      dir.path(), R"({"record":")" + record.string() + R"(","steps":[{"hang":true}]})", "ffprobe");
  // Long enough for the stand-in to start and write its record on a busy
  // machine: killed before that, it would leave no pid to check.
  auto r = probe_media_info(clips().av().string(), media_tool_context("/x", fake),
                            std::chrono::seconds(3));
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_message(r.error()), "ffprobe timed out");
  auto line = testing::read_text(record);
  // The record holds one JSON object per line; the first line describes the run under test.
  auto parsed = json::parse(line.substr(0, line.find('\n')));
  ASSERT_TRUE(parsed);
  auto pid = static_cast<pid_t>(parsed->find("pid")->as_uint());
  // Returning the timeout error is not enough: the child must be gone too, or each timeout would
  // leave a hanging process behind.
  EXPECT_TRUE(testing::process_gone(pid));
  // The path is the last argument, trimmed.
  const auto& argv = parsed->find("argv")->as_array();
  EXPECT_EQ(argv.back().as_string(), clips().av().string());
  // Pins the length of the recorded command line, so an option added to the probe has to be added
  // here as well.
  EXPECT_EQ(argv.size(), 7u);
}

TEST(ProbeMediaInfo, AStopEndsARealProbeThatWaitsForEver) {
  // Real ffprobe on a concat list whose file is a FIFO waits for a writer.
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "feed.ts").c_str(), 0600), 0);
  // The temporary stream is closed at the end of this statement, so the list is complete on disk
  // before the probe starts.
  std::ofstream(dir / "clip.ffconcat") << "ffconcat version 1.0\nfile feed.ts\n";
  std::stop_source stop;
  // Written by the probe thread and read after the join, which is what makes it usable without a
  // lock.
  std::optional<Result<MediaInfo>> result;
  std::jthread probe([&] {
    // With a limit of one hour, the stop request is what ends the wait within the test's time.
    result = probe_media_info((dir / "clip.ffconcat").string(), media_tool_context(),
                              std::chrono::hours(1), stop.get_token());
  });
  // May arrive before ffprobe has started or while it waits. Both must end the call, and both give
  // the message that a timeout gives.
  stop.request_stop();
  probe.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(app_error_message(result->error()), "ffprobe timed out");
}

TEST(ProbeMediaInfo, RefusesAPathWithANulAndWhatIsNoRegularFile) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  // As a C string the first path would end at the NUL and name the existing clip, so the check has
  // to see the whole string. The FIFO and /dev/zero do exist but are no regular files, and reading
  // them could block or never end.
  for (std::string path : {clips().av().string() + std::string(1, '\0') + "x",
                           (dir / "pipe.mp4").string(), std::string("/dev/zero")}) {
    // The ffprobe path leads nowhere, so a path that slipped through the checks would show up as a
    // different message.
    auto r = probe_media_info(path, media_tool_context("/x", "/nonexistent/ffprobe"));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(app_error_message(r.error()), "Choose an existing file.");
  }
}

// A stream without a codec type is dropped, and one without a codec name is kept with an empty
// name. Five entries therefore give four, in the order of the report.
TEST(ProbeMedia, ListsEveryStreamInOrder) {
  auto report = json::parse(R"({"streams":[{"codec_type":"video","codec_name":"h264"},
      {"codec_type":"audio"},{"codec_name":"x"},{"codec_type":"subtitle","codec_name":"mov_text"},
      {"codec_type":"video","codec_name":"mjpeg"}]})");
  ASSERT_TRUE(report);
  EXPECT_EQ(parse_ffprobe_streams(*report),
            (std::vector<MediaStream>{
                {"video", "h264"}, {"audio", ""}, {"subtitle", "mov_text"}, {"video", "mjpeg"}}));
}

}  // namespace
}  // namespace halvexa
