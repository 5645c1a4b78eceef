#include "media/tools/tool_jobs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <chrono>
#include <filesystem>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "media/clips.hpp"
#include "media/ffmpeg/media_probe.hpp"
#include "records/events.hpp"
#include "support/fake_tools.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::clips;
using testing::media_tool_context;
using testing::RecordingHost;
using testing::TempDir;

// --- pure parts --------------------------------------------------------------

TEST(ParseFfmpegProgress, Lines) {
  // Both the _us and the _ms key are expected to count microseconds, so 500 is 0.0005 s under
  // either. Clock text is hours, minutes and seconds: 00:01:30.500000 is 60 + 30.5 = 90.5. A bare
  // number such as 95 is taken as seconds, while a clock of two parts gives nothing. Blanks and a
  // carriage return around the value are dropped, though not around the key.
  struct Case {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {
      {"out_time_us=500", 0.0005},
      {"out_time_ms=500", 0.0005},
      {"out_time=00:00:00.000500", 0.0005},
      {"out_time=00:01:30.500000", 90.5},
      {"  out_time = 01:00:00.000000 ", std::nullopt},  // the key is taken as written
      {"out_time= 01:00:00 \r", 3600.0},
      {"out_time=95", 95.0},
      {"out_time=1:2", std::nullopt},
      {"out_time=N/A", std::nullopt},
      {"out_time_us=N/A", std::nullopt},
      {"frame=120", std::nullopt},
      {"progress=continue", std::nullopt},
      {"no equals sign", std::nullopt},
      {"", std::nullopt},
  };
  // The optionals are compared exactly, not within a tolerance, so a parser that gets a time by
  // another sequence of roundings can fail here although it is right to many digits.
  for (const auto& c : cases) EXPECT_EQ(parse_ffmpeg_progress(c.line), c.seconds) << c.line;
}

TEST(FfmpegFailureMessage, TakesTheLastLine) {
  // A newline that ends the text does not count as a further line, so "second\n" still reports
  // "second". A last line made of blanks does count: it trims to nothing and gives the general
  // message, without going back to the line before it.
  struct Case {
    const char* tail;
    const char* message;
  } cases[] = {
      {"first\n  second error  ", "FFmpeg could not process this file: second error"},
      {"first\nsecond\n", "FFmpeg could not process this file: second"},
      {"only\r\n", "FFmpeg could not process this file: only"},
      {"", "FFmpeg could not process this file."},
      {"something\n   ", "FFmpeg could not process this file."},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_failure_message(c.tail), c.message) << c.tail;
}

TEST(ToolJobRecord, JsonFormAndOrder) {
  ToolJob job;
  job.id = "0b7e4c3a-1111-4222-8333-444455556666";
  job.tool = "trim";
  job.status = ToolJobStatus::Failed;
  job.progress = 12.5f;
  job.inputPath = "/in/a.mp4";
  job.outputPath = "/out/a-trimmed.mp4";
  job.error = "FFmpeg could not process this file.";
  job.startedAt = "2026-03-01T14:05:09.250+01:00";
  EXPECT_EQ(
      serialize_tool_job(job),
      R"({"id":"0b7e4c3a-1111-4222-8333-444455556666","tool":"trim","status":"failed",)"
      R"("progress":12.5,"inputPath":"/in/a.mp4","outputPath":"/out/a-trimmed.mp4",)"
      R"("error":"FFmpeg could not process this file.","startedAt":"2026-03-01T14:05:09.250+01:00"})");
  // JSON has no way to write NaN, so the number must become null to keep the text parseable. A
  // missing error is written as null as well, which keeps the key present for readers.
  job.progress = std::numeric_limits<float>::quiet_NaN();
  job.error.reset();
  EXPECT_NE(serialize_tool_job(job).find(R"("progress":null,)"), std::string::npos);
  EXPECT_NE(serialize_tool_job(job).find(R"("error":null,)"), std::string::npos);

  std::vector<ToolJob> jobs(4);
  // The order is newest first. Comparing the texts is enough with one UTC offset throughout: at
  // the first difference "10:00:01" beats "10:00:00", and "." is above "+" in ASCII, so
  // "10:00:00.5+01:00" ranks above "10:00:00+01:00". Entries 0 and 2 are identical and show that
  // the sort is stable.
  const char* times[] = {"2026-01-01T10:00:00+01:00", "2026-01-01T10:00:01+01:00",
                         "2026-01-01T10:00:00+01:00", "2026-01-01T10:00:00.5+01:00"};
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].id = std::to_string(i);
    jobs[i].startedAt = times[i];
  }
  sort_tool_jobs(jobs);
  EXPECT_EQ(jobs[0].id, "1");
  EXPECT_EQ(jobs[1].id, "3");
  EXPECT_EQ(jobs[2].id, "0");  // equal texts keep their order
  EXPECT_EQ(jobs[3].id, "2");
}

TEST(ToolTempOutput, HiddenBesideTheOutputWithItsExtension) {
  // The temporary file sits in the output's own folder, so that it can be renamed into place
  // without copying data between file systems. The extension keeps its case in the name, and
  // lowercase_extension makes it comparable.
  auto temp = tool_temp_output("/out/dir/movie-trimmed.MKV", "abc");
  EXPECT_EQ(temp, "/out/dir/.halvexa-abc.MKV");
  EXPECT_EQ(lowercase_extension(temp), "mkv");
}

// --- the manager ---------------------------------------------------------------

std::vector<ToolJob> events_of(const RecordingHost& host, const std::string& id) {
  // Parses the payloads back into jobs, so callers can compare an event with a job record as a
  // whole. A payload that does not parse is reported as a test failure and skipped, so the result
  // can be shorter than the number of events sent.
  std::vector<ToolJob> out;
  for (const auto& e : host.events_named(kEventToolsJob)) {
    auto job = json::from_text<ToolJob>(e.payload);
    EXPECT_TRUE(job) << e.payload;
    if (job && job->id == id) out.push_back(*job);
  }
  return out;
}

// Goes through the public list and returns a copy, a snapshot that does not follow later changes
// of the job. The result is empty for an id that is unknown or was removed.
std::optional<ToolJob> find_job(const ToolsManager& m, const std::string& id) {
  for (auto& j : m.list_jobs())
    if (j.id == id) return j;
  return std::nullopt;
}

// Polls the list every 5 ms until the job is no longer active. Both ways to fail are non-fatal, so
// the caller goes on: a job that left the list comes back as a default ToolJob, and one that is
// still running at the limit comes back as it stands. Callers therefore check the status
// themselves.
ToolJob wait_ended(const ToolsManager& m, const std::string& id,
                   std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto job = find_job(m, id);
    if (!job) ADD_FAILURE() << "job " << id << " left the list";
    // This test comes before the one for the deadline, so a job that ended just as the time ran
    // out is still returned as ended.
    if (!job || !is_active_tool_status(job->status)) return job.value_or(ToolJob{});
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "job " << id << " did not end";
      return *job;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// No file of a job's temporary kind anywhere in `dir`.
bool no_temp_files(const stdfs::path& dir) {
  // A backward search that starts at position 0 can match nowhere else, which makes this a test
  // for the prefix. The walk goes into subfolders too.
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.path().filename().native().rfind(".halvexa-", 0) == 0) return false;
  return true;
}

// Processes whose command line mentions `text`.
int processes_mentioning(const std::string& text) {
  int count = 0;
  std::error_code ec;
  // The error code overload keeps a failure to open /proc from throwing; the count is then 0.
  for (const auto& entry : stdfs::directory_iterator("/proc", ec)) {
    // The arguments in cmdline are separated by NUL bytes, so the text must lie within one
    // argument to be found. Entries without such a file, and processes that vanish during the
    // scan, read as empty text and do not match.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(text) != std::string::npos &&
        !testing::process_gone(static_cast<pid_t>(std::atoi(entry.path().filename().c_str()))))
      ++count;
  }
  return count;
}

// An empty output asks for an automatic name beside the input, such as av-muted.mp4 for av.mp4,
// and an empty format leaves the container to the tool.
ToolRequest req(std::string tool, const stdfs::path& input, std::string output = "",
                std::string format = "", ToolOptions options = {}) {
  ToolRequest r;
  r.tool = std::move(tool);
  r.inputPath = input.string();
  r.outputPath = std::move(output);
  r.format = std::move(format);
  r.options = std::move(options);
  return r;
}

// A folder with copies of the clips, so outputs land beside them.
class ToolJobsTest : public ::testing::Test {
 protected:
  // Repeated calls for a clip return the same path, so several requests in one table share an
  // input and their automatic output names compete. Copies are told apart by file name alone: two
  // clips of the same name would both yield the first one's copy.
  stdfs::path copy(const stdfs::path& clip) {
    auto to = work / clip.filename();
    if (!stdfs::exists(to)) stdfs::copy_file(clip, to);
    return to;
  }
  // A stand-in ffmpeg (or ffprobe) in a folder of its own with its scenario.
  stdfs::path fake(const std::string& name, const std::string& scenario) {
    auto dir = fakes / std::to_string(fake_count++);
    return testing::install_fake_ytdlp(dir, scenario, name);
  }

  TempDir work;
  TempDir fakes;
  int fake_count = 0;
  RecordingHost host;
};

// Empty width and height are compared like any other value and mean that the probe must report
// none. An empty duration means that the length is not checked.
struct Expect {
  const char* codec;  // of the first video stream, or of the audio when there is none
  std::optional<uint32_t> width, height;
  bool has_audio;
  std::optional<double> duration;  // approximately
};

TEST_F(ToolJobsTest, EveryToolProducesAReadableFile) {
  ToolsManager m(host.host(), media_tool_context());
  // Lets a table entry set a few options inside one expression; whatever the passed function does
  // not touch keeps its default.
  auto opt = [](auto set) {
    ToolOptions o;
    set(o);
    return o;
  };
  // Where one side is given, the other follows the 160x120 source: height 60 gives width 60 * 160
  // / 120 = 80, and a gif of width 64 gets height 64 * 120 / 160 = 48. The fast copy has no
  // expected duration, as a copy without encoding can begin only at a keyframe and so need not
  // match the requested length.
  struct Case {
    ToolRequest request;
    Expect expect;
  } cases[] = {
      {req("trim", copy(clips().av()), "", "", opt([](auto& o) { o.start = 0.2, o.end = 0.7; })),
       {"h264", 160, 120, true, 0.5}},
      {req("trim", copy(clips().av()), "", "mkv",
           opt([](auto& o) { o.end = 0.5, o.fastCopy = true; })),
       {"h264", 160, 120, true, {}}},
      {req("trim", copy(clips().sound()), "", "", opt([](auto& o) { o.end = 0.5; })),
       {"pcm_s16le", {}, {}, true, 0.5}},
      {req("resize", copy(clips().portrait()), "", "", opt([](auto& o) { o.width = 48; })),
       {"h264", 48, 86, true, 1.0}},
      {req("resize", copy(clips().av()), "", "webm", opt([](auto& o) { o.height = 60; })),
       {"vp9", 80, 60, true, 1.0}},
      {req("convertVideo", copy(clips().av()), "", "mkv"), {"h264", 160, 120, true, 1.0}},
      {req("convertVideo", copy(clips().av()), "", "mov"), {"h264", 160, 120, true, 1.0}},
      {req("convertVideo", copy(clips().video()), "", "webm"), {"vp9", 160, 120, false, 1.0}},
      {req("extractAudio", copy(clips().av())), {"mp3", {}, {}, true, 1.0}},
      {req("convertAudio", copy(clips().sound()), "", "flac"), {"flac", {}, {}, true, 1.0}},
      {req("convertAudio", copy(clips().sound()), "", "ogg"), {"vorbis", {}, {}, true, 1.0}},
      {req("convertAudio", copy(clips().sound()), "", "opus"), {"opus", {}, {}, true, 1.0}},
      {req("convertAudio", copy(clips().sound()), "", "m4a"), {"aac", {}, {}, true, 1.0}},
      {req("compress", copy(clips().av()), "", "", opt([](auto& o) { o.quality = "high"; })),
       {"h264", 160, 120, true, 1.0}},
      {req("compress", copy(clips().av()), "", "mkv", opt([](auto& o) { o.targetSizeMb = 1; })),
       {"h264", 160, 120, true, 1.0}},
      {req("compress", copy(clips().av()), "", "webm"), {"vp9", 160, 120, true, 1.0}},
      {req("removeAudio", copy(clips().av())), {"h264", 160, 120, false, 1.0}},
      {req("gif", copy(clips().av()), "", "",
           opt([](auto& o) { o.fps = 5, o.width = 64, o.duration = 0.6; })),
       {"gif", 64, 48, false, {}}},
  };

  // Started side by side, as the page may: each start probes its input.
  const size_t n = std::size(cases);
  // The vector has its full size before the threads start, so each thread writes a slot of its own
  // and no lock is needed. The optional lets a slot exist before there is a result to put in it.
  std::vector<std::optional<Result<ToolJob>>> results(n);
  {
    // A jthread joins in its destructor, so the end of this block is the point from which all
    // slots can be read. Taking the vector out of its block would let the code below read results
    // that are still being written.
    std::vector<std::jthread> starters;
    for (size_t i = 0; i < n; ++i)
      starters.emplace_back([&, i] { results[i] = m.start_job(cases[i].request); });
  }
  std::vector<ToolJob> started;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(*results[i]) << cases[i].request.tool << ": "
                             << app_error_message(results[i]->error());
    started.push_back(results[i]->value());
  }
  std::vector<ToolJob> ended(n);
  std::vector<std::optional<Result<MediaInfo>>> infos(n);
  {
    // Waiting and probing happen in threads, but the outcomes are only stored here and judged
    // afterwards in the test's own thread, where SCOPED_TRACE applies and ASSERT can leave the
    // test. The 60 s limit of each wait counts from here and includes the time a job spends
    // competing with the others.
    std::vector<std::jthread> checkers;
    for (size_t i = 0; i < n; ++i)
      checkers.emplace_back([&, i] {
        ended[i] = wait_ended(m, started[i].id);
        infos[i] = probe_media_info(ended[i].outputPath.value_or(""), media_tool_context());
      });
  }
  // Simultaneous jobs of one tool on one input get outputs of their own.
  std::set<std::string> outputs;
  for (const auto& j : started) outputs.insert(*j.outputPath);
  EXPECT_EQ(outputs.size(), started.size());

  for (size_t i = 0; i < started.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.request.tool + " -> " + *started[i].outputPath);
    // A failure ends the test at once, as the probe result checked below says nothing useful about
    // an output that was not made.
    ASSERT_EQ(ended[i].status, ToolJobStatus::Completed) << ended[i].error.value_or("");
    EXPECT_EQ(ended[i].progress, 100.0f);
    EXPECT_FALSE(ended[i].error);

    const auto& info = *infos[i];
    ASSERT_TRUE(info) << app_error_message(info.error());
    EXPECT_EQ(info->hasVideo ? info->codec : info->audioCodec, c.expect.codec);
    EXPECT_EQ(info->width, c.expect.width);
    EXPECT_EQ(info->height, c.expect.height);
    EXPECT_EQ(info->hasAudio, c.expect.has_audio);
    if (c.expect.duration) {
      ASSERT_TRUE(info->duration);
      // Lengths come out in whole frames and audio packets, so they are compared loosely: a trim
      // to 0.5 s may read as 0.35 to 0.65 s.
      EXPECT_NEAR(*info->duration, *c.expect.duration, 0.15);
    }

    // Events: made at 0, rising, never past 99.5 while running, 100 at the end.
    auto evs = events_of(host, started[i].id);
    ASSERT_GE(evs.size(), 2u);
    EXPECT_EQ(evs.front().status, ToolJobStatus::Running);
    EXPECT_EQ(evs.front().progress, 0.0f);
    // The first and last events are left out because they have rules of their own. With just those
    // two, as a quick job may have, the loop body does not run.
    for (size_t k = 1; k + 1 < evs.size(); ++k) {
      EXPECT_EQ(evs[k].status, ToolJobStatus::Running);
      EXPECT_GE(evs[k].progress, evs[k - 1].progress);
      EXPECT_LE(evs[k].progress, 99.5f);
    }
    // The whole record is compared, so the final event must carry the same path, error and
    // progress as the job in the list.
    EXPECT_EQ(evs.back(), ended[i]);
  }
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, ProgressIsThrottled) {
  ToolsManagerOptions options;
  // Traced against the steps below: 0.1 s is reported right after the start event, within 600 ms
  // of it, and is held back. After the 0.7 s sleep 0.3 s goes out as about 30 percent. N/A gives
  // no time, 0.4 s follows too soon, and the negative time sends nothing. With the start and the
  // end that makes three events.
  options.publish_interval = 600ms;
  // Real ffprobe reads the 1 s clip; the stand-in ffmpeg reports.
  auto ffmpeg = fake("ffmpeg", R"({"steps":[
      {"stdout":"out_time_us=100000\nprogress=continue\n"},
      {"sleep":0.7},
      {"stdout":"frame=3\nout_time=00:00:00.300000\nout_time=N/A\nout_time_us=400000\n"},
      {"stdout":"out_time_ms=-5\n"}]})");
  ToolsManager m(host.host(), media_tool_context(ffmpeg), options);
  auto job = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(job) << app_error_message(job.error());
  auto ended = wait_ended(m, job->id);
  EXPECT_EQ(ended.status, ToolJobStatus::Completed);

  auto evs = events_of(host, job->id);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[1].status, ToolJobStatus::Running);
  EXPECT_NEAR(evs[1].progress, 30.0, 2.0);  // 0.3 s of a 1 s clip
  EXPECT_EQ(evs[2].progress, 100.0f);
  // The output is the stand-in's (empty) file, renamed into place.
  EXPECT_TRUE(stdfs::exists(*ended.outputPath));
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, WithoutExpectedDurationOnlyStartAndEndAreSent) {
  // The failed probe leaves the manager without a total length, so a reported time cannot be
  // turned into a percentage. This conversion needs no length for its recipe and therefore still
  // starts.
  auto ffprobe = fake("ffprobe", R"({"exit":1})");
  auto ffmpeg = fake("ffmpeg", R"({"steps":[{"stdout":"out_time_us=100000\n"},{"sleep":0.1},
      {"stdout":"out_time_us=200000\n"}]})");
  ToolsManagerOptions options;
  // An interval of zero rules out throttling as the reason why no event appears between the start
  // and the end.
  options.publish_interval = 0ms;
  ToolsManager m(host.host(), media_tool_context(ffmpeg, ffprobe), options);
  auto job = m.start_job(req("convertVideo", copy(clips().av())));
  ASSERT_TRUE(job);
  EXPECT_EQ(wait_ended(m, job->id).status, ToolJobStatus::Completed);
  auto evs = events_of(host, job->id);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].progress, 0.0f);
  EXPECT_EQ(evs[1].progress, 100.0f);
}

TEST_F(ToolJobsTest, FailuresKeepAnExistingOutput) {
  // An exit code other than zero and death by a signal both end as Failed. The message comes from
  // the last line on stderr, and without such a line the general sentence is used; progress on
  // stdout plays no part in it.
  struct Case {
    const char* scenario;
    const char* error;
  } cases[] = {
      {R"({"steps":[{"stderr":"first error\n  second error  \r\n"}],"exit":1})",
       "FFmpeg could not process this file: second error"},
      {R"({"exit":1})", "FFmpeg could not process this file."},
      // A crash half-way through.
      {R"({"steps":[{"stdout":"out_time_us=300000\n"},{"stderr":"working\n"}],"signal":9})",
       "FFmpeg could not process this file: working"},
  };
  auto input = copy(clips().av());
  auto keep = work / "keep.mp4";
  for (const auto& c : cases) {
    // Written anew for each round, so a round does not depend on what the one before it left. The
    // text shows whether the job wrote to the output directly: an output may be replaced only once
    // ffmpeg has succeeded.
    std::ofstream(keep) << "precious";
    ToolsManager m(host.host(), media_tool_context(fake("ffmpeg", c.scenario)));
    auto job = m.start_job(req("convertVideo", input, keep.string()));
    ASSERT_TRUE(job);
    auto ended = wait_ended(m, job->id);
    EXPECT_EQ(ended.status, ToolJobStatus::Failed) << c.scenario;
    EXPECT_EQ(ended.error, c.error);
    EXPECT_EQ(testing::read_text(keep), "precious");
    EXPECT_TRUE(no_temp_files(work.path()));
    EXPECT_EQ(events_of(host, job->id).back(), ended);
  }

  // Real ffmpeg on something that is not media.
  ToolsManager m(host.host(), media_tool_context());
  auto job = m.start_job(req("compress", copy(clips().text()), keep.string()));
  ASSERT_TRUE(job);
  auto ended = wait_ended(m, job->id);
  EXPECT_EQ(ended.status, ToolJobStatus::Failed);
  // The wording of the real ffmpeg differs between builds, so just the beginning is compared. The
  // colon and space at its end prove that some line of ffmpeg's own was added.
  EXPECT_EQ(ended.error->rfind("FFmpeg could not process this file: ", 0), 0u) << *ended.error;
  EXPECT_EQ(testing::read_text(keep), "precious");
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, FfmpegThatCannotStart) {
  // A new file has no execute permission, so it exists but cannot be run. That gets the request
  // past the check that turns away a missing ffmpeg, and the failure shows up in the job instead
  // of in the result of start_job.
  auto broken = work / "not-executable";
  std::ofstream(broken) << "#!/bin/sh\n";
  ToolsManager m(host.host(), media_tool_context(broken));
  auto job = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(job);
  auto ended = wait_ended(m, job->id);
  EXPECT_EQ(ended.status, ToolJobStatus::Failed);
  EXPECT_EQ(ended.error->rfind("Could not start FFmpeg: ", 0), 0u) << *ended.error;
  // The record still names the output that was planned, although no file was made there.
  EXPECT_FALSE(stdfs::exists(*ended.outputPath));
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, CancelMidWayLeavesNothing) {
  ToolsManagerOptions options;
  // Without throttling the first progress above zero is published as soon as ffmpeg reports it,
  // which leaves the most time to cancel before the encoding is over.
  options.publish_interval = 0ms;
  ToolsManager m(host.host(), media_tool_context(), options);
  auto job = m.start_job(req("compress", copy(clips().longer()), "", "webm"));
  ASSERT_TRUE(job) << app_error_message(job.error());
  // Wait for the first progress above 0, then cancel.
  auto moved = [&] {
    // The start event has progress 0 and does not count, so a match proves that ffmpeg was already
    // encoding.
    for (const auto& e : events_of(host, job->id))
      if (e.progress > 0) return true;
    return false;
  };
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!moved() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(moved());
  // Finding exactly one process here also shows that the search works; without that, the count of
  // 0 after the cancel would prove little.
  EXPECT_EQ(processes_mentioning(work.path().string()), 1);
  m.cancel_job(job->id);
  m.cancel_job(job->id);  // a second signal is one signal

  auto ended = wait_ended(m, job->id);
  EXPECT_EQ(ended.status, ToolJobStatus::Cancelled);
  EXPECT_FALSE(ended.error);
  auto evs = events_of(host, job->id);
  EXPECT_EQ(evs.back(), ended);
  // Cancelling leaves the progress where it was, neither reset to 0 nor raised to 100. The entry
  // before the last exists, because moved() has already seen an event that precedes the cancelled
  // one.
  EXPECT_EQ(ended.progress, evs[evs.size() - 2].progress);  // the last published value
  EXPECT_FALSE(stdfs::exists(*ended.outputPath));
  EXPECT_TRUE(no_temp_files(work.path()));
  // Checked without any further wait: once a job is listed as cancelled, its process must already
  // be gone.
  EXPECT_EQ(processes_mentioning(work.path().string()), 0);

  // Cancelling an ended job or an unknown id changes nothing.
  auto count = host.events().size();
  m.cancel_job(job->id);
  m.cancel_job("no-such-job");
  EXPECT_EQ(find_job(m, job->id), ended);
  EXPECT_EQ(host.events().size(), count);
}

TEST_F(ToolJobsTest, CancelKillsTheWholeGroup) {
  auto grandchild = work / "grandchild.pid";
  auto record = work / "record.jsonl";
  auto ffmpeg =
      fake("ffmpeg", R"({"record":")" + record.string() + R"(","steps":[{"grandchild":")" +
                         grandchild.string() + R"("},{"hang":true}]})");
  ToolsManager m(host.host(), media_tool_context(ffmpeg));
  auto job = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(job);
  auto pid_text = testing::wait_for_text(grandchild);
  ASSERT_TRUE(pid_text);
  auto rec = testing::wait_for_text(record);
  ASSERT_TRUE(rec);
  auto pid =
      static_cast<pid_t>(json::parse(rec->substr(0, rec->find('\n')))->find("pid")->as_uint());
  m.cancel_job(job->id);
  EXPECT_EQ(wait_ended(m, job->id).status, ToolJobStatus::Cancelled);
  // The direct child must be gone as soon as the job has ended, so one look is enough. The
  // grandchild is not a child of this process and may take a moment longer to disappear, so its
  // end is polled for.
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(std::stoi(*pid_text))));
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, StartFailuresMakeNoJob) {
  auto input = copy(clips().av());
  auto failing_probe = fake("ffprobe", R"({"exit":1})");
  // These requests are refused by start_job itself. A trim without an end needs the probed length
  // to know where to stop, and a target size needs it to work out a bit rate, so both are refused
  // when the probe fails.
  struct Case {
    ToolContext tools;
    ToolRequest request;
    const char* error;
  } cases[] = {
      {media_tool_context(), req("info", input), "Unknown tool"},
      {media_tool_context(), req("trim", work / "missing.mp4"), "Choose an existing input file."},
      {media_tool_context("/nonexistent/ffmpeg"), req("trim", input),
       "FFmpeg is missing or unavailable"},
      {media_tool_context(testing::kRealFfmpeg, failing_probe), req("trim", input),
       "Set an end time."},
      {media_tool_context(testing::kRealFfmpeg, failing_probe),
       req("compress", input, "", "",
           [] {
             ToolOptions o;
             o.targetSizeMb = 5;
             return o;
           }()),
       "Could not read the video length to hit a target size; pick a quality level instead."},
  };
  for (const auto& c : cases) {
    ToolsManager m(host.host(), c.tools);
    auto job = m.start_job(c.request);
    ASSERT_FALSE(job) << c.error;
    EXPECT_EQ(app_error_message(job.error()), c.error);
    EXPECT_TRUE(m.list_jobs().empty());
  }
  // The host is shared by all rounds, so this one check covers every refused request above.
  EXPECT_TRUE(host.events().empty());

  // A failed probe leaves a gif its own length.
  ToolsManager m(host.host(), media_tool_context(fake("ffmpeg", "{}"), failing_probe));
  EXPECT_TRUE(m.start_job(req("gif", input)));
}

TEST_F(ToolJobsTest, ActiveJobsNeverShareAFile) {
  ToolsManager m(host.host(), media_tool_context(fake("ffmpeg", R"({"steps":[{"hang":true}]})")));
  auto input = copy(clips().av());
  auto first = m.start_job(req("removeAudio", input));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->outputPath, (work / "av-muted.mp4").string());
  // The first output is not on disk yet, but it is promised.
  EXPECT_FALSE(stdfs::exists(work / "av-muted.mp4"));
  auto second = m.start_job(req("removeAudio", input));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second->outputPath, (work / "av-muted-2.mp4").string());

  auto other = copy(clips().video());
  // A hard link is the same file under an unrelated name, so comparing paths as text would not
  // notice it; the files themselves have to be compared.
  ASSERT_EQ(::link(input.c_str(), (work / "alias.mp4").c_str()), 0);
  // The new request has an input of its own, so the refusals come from the files of the running
  // jobs: a promised output, another promised output spelled with "./", the input being read, and
  // the hard link to that input.
  for (std::string given : {(work / "av-muted.mp4").string(), (work / "./av-muted-2.mp4").string(),
                            input.string(), (work / "alias.mp4").string()}) {
    auto refused = m.start_job(req("convertVideo", other, given));
    ASSERT_FALSE(refused) << given;
    EXPECT_EQ(app_error_message(refused.error()),
              "The output file must be different from the input file.");
  }
  // Starts racing for the same automatic name each get one of their own.
  auto clip = copy(clips().portrait());
  // The threads keep references to the elements, which stay valid because the vector is not
  // resized while they run.
  std::vector<std::optional<Result<ToolJob>>> racing(4);
  {
    std::vector<std::jthread> starters;
    for (auto& slot : racing)
      starters.emplace_back([&] { slot = m.start_job(req("compress", clip)); });
  }
  std::set<std::string> names;
  for (auto& r : racing) {
    ASSERT_TRUE(*r);
    names.insert(*(*r)->outputPath);
  }
  EXPECT_EQ(names.size(), racing.size());

  m.cancel_job(first->id);
  EXPECT_EQ(wait_ended(m, first->id).status, ToolJobStatus::Cancelled);
  // An ended job's output is free again.
  auto third = m.start_job(req("removeAudio", input));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third->outputPath, (work / "av-muted.mp4").string());
}

TEST_F(ToolJobsTest, ListClearAndRemove) {
  auto hang = fake("ffmpeg", R"({"steps":[{"hang":true}]})");
  auto quick = fake("ffmpeg", R"({"exit":1})");
  auto input = copy(clips().av());
  // Each manager has a list of its own, so the jobs that hang and the jobs that end can be checked
  // apart, although both report to the same host.
  ToolsManager running(host.host(), media_tool_context(hang));
  ToolsManager ending(host.host(), media_tool_context(quick));

  std::vector<std::string> ended_ids;
  for (int i = 0; i < 3; ++i) {
    auto j = ending.start_job(req("removeAudio", input));
    ASSERT_TRUE(j);
    ended_ids.push_back(j->id);
    wait_ended(ending, j->id);
  }
  auto a = running.start_job(req("removeAudio", input));
  // Jobs with equal start times keep their order in the list, so two starts within the same clock
  // reading could come out oldest first and fail the check below.
  std::this_thread::sleep_for(2ms);  // a later clock reading
  auto b = running.start_job(req("removeAudio", input));
  ASSERT_TRUE(a && b);

  // Newest first.
  auto listed = running.list_jobs();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, b->id);
  EXPECT_EQ(listed[1].id, a->id);

  // Removing a running job leaves it; removing an ended one drops it.
  running.remove_job(a->id);
  EXPECT_EQ(running.list_jobs().size(), 2u);
  // Of the three ended jobs one is dropped here, and the unknown id after it changes nothing,
  // which leaves two.
  ending.remove_job(ended_ids[0]);
  ending.remove_job("no-such-job");
  EXPECT_EQ(ending.list_jobs().size(), 2u);
  EXPECT_FALSE(find_job(ending, ended_ids[0]));

  EXPECT_TRUE(ending.clear_jobs().empty());
  EXPECT_TRUE(ending.list_jobs().empty());
  // clear_jobs drops the ended jobs and returns those that stay. Both jobs of this manager still
  // hang, so both come back, newest first.
  auto left = running.clear_jobs();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, b->id);

  // Shutdown cancels both and waits for them.
  running.shutdown();
  // The jobs stay in the list after shutdown, so their final status can still be read. A start
  // after that is refused.
  for (const auto& j : running.list_jobs()) EXPECT_EQ(j.status, ToolJobStatus::Cancelled);
  EXPECT_TRUE(no_temp_files(work.path()));
  auto late = running.start_job(req("removeAudio", input));
  EXPECT_FALSE(late);
}

// What the files users have come out as: every stream as "type:codec".
struct Shape {
  // The streams are in the order in which the probe lists them and are compared as a whole list,
  // so an extra track, a missing one or another order fails the check.
  std::vector<std::string> streams;
  std::optional<uint32_t> width, height;
};

Shape shape_of(const stdfs::path& file) {
  Shape out;
  auto probed = probe_media(file.string(), media_tool_context());
  // A fatal assertion can be used only in a function returning void, so a failed probe is recorded
  // here and an empty Shape is returned, which then fails the caller's comparison as well.
  EXPECT_TRUE(probed) << file << ": " << app_error_message(probed.error());
  if (!probed) return out;
  for (const auto& s : probed->streams) out.streams.push_back(s.type + ":" + s.codec);
  out.width = probed->info.width;
  out.height = probed->info.height;
  return out;
}

TEST_F(ToolJobsTest, InputsOfTheShapesUsersHaveGiveWhatTheToolIsFor) {
  auto opt = [](auto set) {
    ToolOptions o;
    set(o);
    return o;
  };
  auto fast = opt([](auto& o) { o.end = 0.5, o.fastCopy = true; });
  const std::vector<std::string> h264_aac = {"video:h264", "audio:aac"};
  // The sizes follow from the 160x120 clip. Width 161 gives height 120.75, and even sides make
  // that 160x120; 101x75 becomes 100x74. Height 75 gives width 100 and stays odd in WebM, as VP9
  // has no such limit. The odd clip, 161x121, likewise shrinks to 160x120 for H.264 and keeps its
  // size for VP9.
  struct Case {
    ToolRequest request;
    Shape expect;
  } cases[] = {
      // Subtitles become the container's own text codec; the rest is copied.
      {req("convertVideo", copy(clips().subtitled()), "", "mkv"),
       {{"video:h264", "audio:aac", "subtitle:subrip"}, 160, 120}},
      {req("convertVideo", copy(clips().timecoded()), "", "mkv"),
       {{"video:h264", "audio:aac", "subtitle:subrip"}, 160, 120}},
      {req("trim", copy(clips().subtitled()), "", "mkv", fast),
       {{"video:h264", "audio:aac", "subtitle:subrip"}, 160, 120}},
      {req("trim", copy(clips().subtitled_mkv()), "", "mp4", fast),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      // A copy WebM cannot take is encoded instead.
      {req("trim", copy(clips().av()), "", "webm", fast), {{"video:vp9", "audio:opus"}, 160, 120}},
      {req("trim", copy(clips().subtitled()), "", "webm", fast),
       {{"video:vp9", "audio:opus", "subtitle:webvtt"}, 160, 120}},
      {req("removeAudio", copy(clips().av()), "", "webm"), {{"video:vp9"}, 160, 120}},
      {req("removeAudio", copy(clips().subtitled_mkv()), "", "mp4"),
       {{"video:h264", "subtitle:mov_text"}, 160, 120}},
      // Odd sizes, asked for or found, become even for H.264.
      {req("resize", copy(clips().av()), "", "", opt([](auto& o) { o.width = 161; })),
       {h264_aac, 160, 120}},
      {req("resize", copy(clips().av()), "", "mov",
           opt([](auto& o) { o.width = 101, o.height = 75; })),
       {h264_aac, 100, 74}},
      {req("resize", copy(clips().av()), "", "webm", opt([](auto& o) { o.height = 75; })),
       {{"video:vp9", "audio:opus"}, 100, 75}},
      {req("compress", copy(clips().odd())), {h264_aac, 160, 120}},
      {req("convertVideo", copy(clips().odd()), "", "mov"), {h264_aac, 160, 120}},
      {req("trim", copy(clips().odd()), "", "", opt([](auto& o) { o.end = 0.5; })),
       {h264_aac, 160, 120}},
      {req("removeAudio", copy(clips().odd()), "", "webm"), {{"video:vp9"}, 161, 121}},
      // A cover picture goes nowhere it has no place: not into Ogg, and not
      // as a second video track into WebM.
      {req("trim", copy(clips().flac_with_cover()), "", "ogg", fast), {{"audio:flac"}, {}, {}}},
      {req("removeAudio", copy(clips().av_with_cover()), "", "webm"), {{"video:vp9"}, 160, 120}},
      // Text subtitles go into MP4 and MOV as their own text codec, also
      // where nothing maps the streams.
      {req("compress", copy(clips().subtitled_mkv()), "", "mp4"),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      {req("convertVideo", copy(clips().subtitled_mkv()), "", "mov"),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      {req("resize", copy(clips().subtitled_mkv()), "", "mp4", opt([](auto& o) { o.width = 80; })),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 80, 60}},
      {req("trim", copy(clips().subtitled_mkv()), "", "mp4", opt([](auto& o) { o.end = 0.5; })),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      // Nor does any recipe into MP4 or MOV leave them out.
      {req("trim", copy(clips().subtitled()), "", "mp4", fast),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      {req("removeAudio", copy(clips().subtitled()), "", "mov"),
       {{"video:h264", "subtitle:mov_text"}, 160, 120}},
      {req("convertVideo", copy(clips().subtitled()), "", "mp4"),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      {req("compress", copy(clips().subtitled()), "", "mov"),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 160, 120}},
      {req("resize", copy(clips().subtitled()), "", "mov", opt([](auto& o) { o.height = 60; })),
       {{"video:h264", "audio:aac", "subtitle:mov_text"}, 80, 60}},
      // A cover picture is no part of the video a recipe makes.
      {req("convertVideo", copy(clips().av_with_cover()), "", "mp4"), {h264_aac, 160, 120}},
  };
  ToolsManager m(host.host(), media_tool_context());
  for (const auto& c : cases) {
    auto job = m.start_job(c.request);
    ASSERT_TRUE(job) << app_error_message(job.error());
    SCOPED_TRACE(c.request.tool + " " + c.request.inputPath + " -> " + *job->outputPath);
    auto ended = wait_ended(m, job->id);
    EXPECT_EQ(ended.status, ToolJobStatus::Completed) << ended.error.value_or("");
    // Goes on with the next case, so one failing recipe does not hide the results of the others.
    if (ended.status != ToolJobStatus::Completed) continue;
    auto got = shape_of(*ended.outputPath);
    EXPECT_EQ(got.streams, c.expect.streams);
    EXPECT_EQ(got.width, c.expect.width);
    EXPECT_EQ(got.height, c.expect.height);
  }
  EXPECT_TRUE(no_temp_files(work.path()));
}

// What an output holds in time: the first and last packet time of its
// moving pictures and of its sound, its length, and the cues of its first
// subtitle, all as the real ffprobe and ffmpeg read them.
struct Cue {
  // Times are in seconds from the beginning of the file the cue was read from, not of the clip it
  // was cut from.
  double start = 0, end = 0;
  std::string text;
};
struct Timing {
  std::vector<std::string> streams;  // "type:codec"
  // These stay empty when the file has no such stream or none of its packets carries a usable
  // time. The first and last of a kind are set together, so testing the first is enough before
  // using both.
  std::optional<double> video_first, video_last, audio_first, audio_last;
  std::optional<double> length;
  std::vector<Cue> cues;
};

std::string run_collecting(const stdfs::path& program, std::vector<std::string> args) {
  process::Command c;
  c.program = program;
  c.args = std::move(args);
  process::WaitOptions wait;
  wait.collect = true;
  wait.timeout = 120s;
  auto r = process::run(c, wait);
  // Covers a program that could not be run, where the error detail is printed, and one that ended
  // with a status other than 0, where its stderr is printed. The failure is non-fatal, and in the
  // second case the output collected so far is still returned.
  EXPECT_TRUE(r && r->status == 0) << program << " " << (r ? r->err : r.error().detail);
  return r ? r->out : std::string();
}

// Reads fixed columns: hours at 0, minutes at 3, seconds at 6, milliseconds at 9. So 00:01:05,100
// is 60 + 5 + 0.1 = 65.1. The text must have at least 12 characters with digits in those places,
// or std::stod and substr may throw.
double srt_time(std::string_view t) {  // HH:MM:SS,mmm
  auto num = [&](size_t at, size_t n) { return std::stod(std::string(t.substr(at, n))); };
  return num(0, 2) * 3600 + num(3, 2) * 60 + num(6, 2) + num(9, 3) / 1000;
}

Timing timing_of(const stdfs::path& file) {
  Timing out;
  auto report = json::parse(run_collecting(
      testing::kRealFfprobe, {"-v", "error", "-show_entries",
                              "packet=stream_index,pts_time:stream=index,codec_type,codec_name:"
                              "format=duration",
                              "-of", "json", file.string()}));
  EXPECT_TRUE(report);
  if (!report) return out;
  std::optional<int64_t> video, audio;
  for (const auto& st : report->find("streams")->as_array()) {
    std::string type = st.find("codec_type")->as_string();
    const json::Value* codec = st.find("codec_name");
    out.streams.push_back(type + ":" + (codec ? codec->as_string() : ""));
    int64_t index = static_cast<int64_t>(st.find("index")->as_uint());
    // Keeps the first stream of each kind, so a later video track, such as a cover picture, does
    // not stretch the measured range.
    if (type == "video" && !video) video = index;
    if (type == "audio" && !audio) audio = index;
  }
  // Takes the smallest and largest time instead of the first and last one read. Packets are stored
  // in decoding order, and with B-frames their presentation times go back and forth.
  auto widen = [](std::optional<double>& first, std::optional<double>& last, double t) {
    first = first ? std::min(*first, t) : t;
    last = last ? std::max(*last, t) : t;
  };
  for (const auto& pk : report->find("packets")->as_array()) {
    const json::Value* pts = pk.find("pts_time");
    // ffprobe writes times as text and leaves the field out for packets without one; such packets
    // are skipped.
    if (!pts || !pts->is_string()) continue;
    auto t = text::parse_f64(pts->as_string());
    if (!t) continue;
    auto index = static_cast<int64_t>(pk.find("stream_index")->as_uint());
    if (video && index == *video) widen(out.video_first, out.video_last, *t);
    if (audio && index == *audio) widen(out.audio_first, out.audio_last, *t);
  }
  if (const json::Value* f = report->find("format"))
    if (const json::Value* d = f->find("duration"); d && d->is_string())
      out.length = text::parse_f64(d->as_string());
  // Ends here when there is no subtitle stream: mapping 0:s:0 would make ffmpeg fail, and
  // run_collecting would count that as a test failure.
  if (std::find_if(out.streams.begin(), out.streams.end(), [](const std::string& s) {
        return s.rfind("subtitle:", 0) == 0;
      }) == out.streams.end())
    return out;
  auto srt = run_collecting(testing::kRealFfmpeg,
                            {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", file.string(),
                             "-map", "0:s:0", "-c:s", "srt", "-f", "srt", "-"});
  auto lines = text::lines(srt);
  // Looks for the time lines and takes the line after each as the cue's text, so cue numbers and
  // blank lines need no handling. The bound leaves room for that next line, and only the first
  // line of a longer cue is kept.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    auto line = text::trim(lines[i]);
    auto arrow = line.find(" --> ");
    // The arrow with its blanks is 5 characters and a time is 12. In "00:00:00,100 -->
    // 00:00:00,900" the arrow is at 12 and the line has 12 + 5 + 12 = 29 characters; anything
    // shorter would break srt_time.
    if (arrow == std::string_view::npos || line.size() < arrow + 5 + 12) continue;
    out.cues.push_back({srt_time(line.substr(0, 12)), srt_time(line.substr(arrow + 5, 12)),
                        std::string(text::trim(lines[i + 1]))});
  }
  return out;
}

// A trim keeps the part it says, in every container, for every stream:
// the picture, the sound and the subtitle cues of that part and of no other,
// each beginning where the file begins.
TEST_F(ToolJobsTest, TrimsKeepExactlyTheirPartOfEveryStream) {
  // Like copy(), but under a chosen name, which here gives an input with an upper-case extension.
  auto upper = [&](const stdfs::path& clip, const std::string& name) {
    auto to = work / name;
    if (!stdfs::exists(to)) stdfs::copy_file(clip, to);
    return to;
  };
  const auto mp4 = copy(clips().cued("mp4"));
  const auto mkv = upper(clips().cued("mkv"), "CUED.MKV");
  const auto webm = copy(clips().cued("webm"));
  const auto odd = copy(clips().cued("mkv", true));
  // The input's cues run "cue N" from N.1 s to N.9 s; keyframes sit every 4 s.
  constexpr double kStart = 5, kEnd = 15;
  // Where a copy begins: the first keyframe at or after the start (8 s),
  // or a few frames before it, which B-frames need.
  constexpr double kKeyframe = 8;
  // With keyframes at 0, 4, 8 and 12 s, a copy asked to start at 5 s can first begin cleanly at 8
  // s, as the pictures between depend on an earlier one. An encoded trim can begin at 5 s itself.
  struct Case {
    const char* what;
    stdfs::path input;
    std::string output;  // a file name, or a format for a name next to the input
    bool fast;
    std::vector<std::string> streams;
    // Also selects the checks below: a case that begins at kStart is held to the exact start, any
    // other is allowed a short lead before the keyframe.
    double kept_from;  // where in the input the output's content begins
  } cases[] = {
      {"exact mp4", mp4, "mp4", false, {"video:h264", "audio:aac", "subtitle:mov_text"}, kStart},
      {"exact mkv", mkv, "mkv", false, {"video:h264", "audio:aac", "subtitle:subrip"}, kStart},
      {"exact webm", webm, "webm", false, {"video:vp9", "audio:opus", "subtitle:webvtt"}, kStart},
      {"exact mp4 to mkv",
       mp4,
       "OUT-1.MKV",
       false,
       {"video:h264", "audio:aac", "subtitle:subrip"},
       kStart},
      {"exact mkv to mp4",
       mkv,
       "OUT-2.MP4",
       false,
       {"video:h264", "audio:aac", "subtitle:mov_text"},
       kStart},
      {"exact mp4 to webm",
       mp4,
       "webm",
       false,
       {"video:vp9", "audio:opus", "subtitle:webvtt"},
       kStart},
      {"exact odd mkv to mov",
       odd,
       "mov",
       false,
       {"video:h264", "audio:aac", "subtitle:mov_text"},
       kStart},
      {"copy mp4", mp4, "mp4", true, {"video:h264", "audio:aac", "subtitle:mov_text"}, kKeyframe},
      {"copy mkv", mkv, "mkv", true, {"video:h264", "audio:aac", "subtitle:subrip"}, kKeyframe},
      {"copy webm", webm, "webm", true, {"video:vp9", "audio:opus", "subtitle:webvtt"}, kKeyframe},
      {"copy mp4 to mkv",
       mp4,
       "OUT-3.MKV",
       true,
       {"video:h264", "audio:aac", "subtitle:subrip"},
       kKeyframe},
      {"copy mkv to mov",
       mkv,
       "OUT-4.MOV",
       true,
       {"video:h264", "audio:aac", "subtitle:mov_text"},
       kKeyframe},
      // WebM cannot take H.264, so this copy is encoded, and exact.
      {"copy mp4 to webm",
       mp4,
       "OUT-5.webm",
       true,
       {"video:vp9", "audio:opus", "subtitle:webvtt"},
       kStart},
  };
  ToolsManager m(host.host(), media_tool_context());
  std::vector<ToolJob> started;
  for (const auto& c : cases) {
    ToolOptions o;
    o.start = kStart;
    o.end = kEnd;
    o.fastCopy = c.fast;
    // A dot tells the two uses of the field apart: "OUT-1.MKV" becomes a path in the work folder,
    // while "mp4" is passed as the format with an automatic name.
    bool named = c.output.find('.') != std::string::npos;
    auto job = m.start_job(
        req("trim", c.input, named ? (work / c.output).string() : "", named ? "" : c.output, o));
    ASSERT_TRUE(job) << c.what << ": " << app_error_message(job.error());
    started.push_back(*job);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " -> " + *started[i].outputPath);
    // All jobs were started before the first wait and compete for the machine, hence a longer
    // limit than the usual 60 s.
    auto ended = wait_ended(m, started[i].id, 300s);
    EXPECT_EQ(ended.status, ToolJobStatus::Completed) << ended.error.value_or("");
    if (ended.status != ToolJobStatus::Completed) continue;
    auto got = timing_of(*ended.outputPath);
    EXPECT_EQ(got.streams, c.streams);
    ASSERT_TRUE(got.video_first && got.audio_first && got.length);

    // Nothing from before the part: the cues are those that begin inside
    // it, and they begin as far into the file as into the part.
    const int first_cue = static_cast<int>(std::ceil(c.kept_from - 0.1));
    std::vector<std::string> texts, expected;
    for (const auto& cue : got.cues) texts.push_back(cue.text);
    // Cue 14 begins at 14.1 s and is the last before the end at 15 s. An exact trim therefore
    // holds cues 5 to 14, ten in all, and a copy holds 8 to 14, seven.
    for (int n = first_cue; n < kEnd; ++n) expected.push_back("cue " + std::to_string(n));
    EXPECT_EQ(texts, expected);
    // The front cue is read next, so the list must not be empty. It fixes the offset: cue 5 found
    // at 0.1 s gives 5 + 0.1 - 0.1 = 5, and cue 8 found at 0.15 s gives 7.95, a copy that begins
    // 50 ms before the keyframe.
    ASSERT_FALSE(got.cues.empty());
    // The offset of the input's time in the output, from the first cue.
    const double origin = first_cue + 0.1 - got.cues.front().start;
    // ffmpeg counts -ss from the file's start, which the sound's priming
    // may put up to a frame (40 ms) before the pictures and cues.
    if (c.kept_from == kStart) {
      EXPECT_NEAR(origin, kStart, 0.05);
    } else {
      // A copy begins at the keyframe, or at most a few frames before it.
      EXPECT_LE(origin, kKeyframe + 0.05);
      EXPECT_GE(origin, kKeyframe - 0.2);
    }
    for (size_t k = 0; k < got.cues.size(); ++k) {
      // The offset was taken from the first cue, so that one matches by construction. What this
      // checks is that the later cues keep their distance of one second from it.
      EXPECT_NEAR(got.cues[k].start, first_cue + static_cast<double>(k) + 0.1 - origin, 0.02)
          << got.cues[k].text;
      // A cue lasts from N.1 to N.9 s, so 0.8 s shows that none was cut short or stretched.
      EXPECT_NEAR(got.cues[k].end - got.cues[k].start, 0.8, 0.02) << got.cues[k].text;
    }
    // Picture and sound begin with the file and end with the part.
    EXPECT_GE(*got.video_first, -0.001);
    // The allowance grows with the lead before the keyframe: with an offset of 7.9 a copy's first
    // picture may come at up to 8 - 7.9 + 0.1 = 0.2 s, while an exact trim with offset 5 has 0.1
    // s.
    EXPECT_LE(*got.video_first, c.kept_from - origin + 0.1);
    EXPECT_NEAR(*got.audio_first, 0, 0.05);
    // A packet's time is the moment its picture appears, so the last one lies slightly before the
    // end: 15 - 5 - 0.04 = 9.96 s in an exact trim.
    EXPECT_NEAR(*got.video_last, kEnd - origin - 0.04, 0.1);
    EXPECT_NEAR(*got.audio_last, kEnd - origin, 0.1);
    EXPECT_LE(*got.length, kEnd - origin + 0.1);
    EXPECT_GE(*got.length, kEnd - origin - 0.1);
  }
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, AFileThatAppearsUnderTheAutomaticNameDuringTheJobIsKept) {
  // Real ffmpeg reads its input through a FIFO named by a concat list, so
  // the job waits, at work, until the test feeds it.
  auto feed = work / "feed.ts";
  ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
  auto list = work / "clip.ffconcat";
  std::ofstream(list) << "ffconcat version 1.0\nfile feed.ts\n";
  ToolsManagerOptions options;
  // The short limit makes start_job give up on the probe and return quickly. The job then runs
  // without a known length, which removing the sound does not need.
  options.probe_timeout = 100ms;  // the probe blocks on the FIFO as well
  ToolsManager m(host.host(), media_tool_context(), options);
  auto job = m.start_job(req("removeAudio", list));
  ASSERT_TRUE(job) << app_error_message(job.error());
  ASSERT_EQ(*job->outputPath, (work / "clip-muted.mp4").string());

  // Written after the name was chosen but before ffmpeg has any input, so the name is certain to
  // be taken when the job comes to move its result there.
  std::ofstream(work / "clip-muted.mp4") << "appeared meanwhile";
  {
    // Opening blocks until ffmpeg opens its end: the job is running.
    std::ofstream writer(feed, std::ios::binary);
    // Leaving this block closes the writer, and with it the FIFO's writing end. That gives ffmpeg
    // the end of its input; without it the job would wait for more.
    std::ifstream clip(clips().stream(), std::ios::binary);
    writer << clip.rdbuf();
  }
  auto ended = wait_ended(m, job->id);
  ASSERT_EQ(ended.status, ToolJobStatus::Completed) << ended.error.value_or("");
  EXPECT_EQ(testing::read_text(work / "clip-muted.mp4"), "appeared meanwhile");
  // The final name can differ from the one start_job returned, so the ended record and the last
  // event are what tell where the file is.
  EXPECT_EQ(*ended.outputPath, (work / "clip-muted-2.mp4").string());
  EXPECT_EQ(events_of(host, job->id).back().outputPath, ended.outputPath);
  EXPECT_EQ(shape_of(*ended.outputPath).streams, std::vector<std::string>{"video:h264"});
  EXPECT_TRUE(no_temp_files(work.path()));
}

TEST_F(ToolJobsTest, AnAutomaticNameIsTakenWithoutReplacingOnAFileSystemWithoutLinks) {
  // As on a FUSE mount without hard links: renameat2 knows no
  // RENAME_NOREPLACE (EINVAL) and link is not permitted (EPERM).
  struct Case {
    const char* what;
    bool appears;  // a file turns up under the name just before the move
    const char* final_name;
  } cases[] = {
      {"a free name", false, "av-muted.mp4"},
      {"a name taken meanwhile", true, "av-muted-2.mp4"},
  };
  auto input = copy(clips().av());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the outputs of the round before, so that both names are free when the job starts.
    for (const char* name : {"av-muted.mp4", "av-muted-2.mp4"}) stdfs::remove(work / name);
    // Atomic because the replaced call can run in the job's thread while the test reads the
    // counter in its own. It is declared before the manager and so outlives it, as the lambdas
    // hold references.
    std::atomic<int> link_calls{0};
    ToolsManagerOptions options;
    options.place_calls.rename_noreplace = [&](const char*, const char* to) {
      // The file turns up only for the first name: "av-muted-2.mp4" does not end in
      // "av-muted.mp4", so the second attempt finds its name free.
      if (c.appears && !stdfs::exists(to) && std::string(to).ends_with("av-muted.mp4"))
        std::ofstream(to) << "appeared meanwhile";
      // Set after the file has been written, since the stream's own system calls may change errno.
      // The caller chooses its next step by this value.
      errno = EINVAL;
      return -1;
    };
    options.place_calls.link = [&](const char*, const char*) {
      ++link_calls;
      errno = EPERM;
      return -1;
    };
    ToolsManager m(host.host(), media_tool_context(), options);
    auto job = m.start_job(req("removeAudio", input));
    ASSERT_TRUE(job) << app_error_message(job.error());
    auto ended = wait_ended(m, job->id);
    ASSERT_EQ(ended.status, ToolJobStatus::Completed) << ended.error.value_or("");
    // Shows that the link was really tried after the rename was refused, and that its failure did
    // not end the job.
    EXPECT_GE(link_calls.load(), 1);
    EXPECT_EQ(*ended.outputPath, (work / c.final_name).string());
    EXPECT_EQ(shape_of(*ended.outputPath).streams, std::vector<std::string>{"video:h264"});
    if (c.appears) {
      EXPECT_EQ(testing::read_text(work / "av-muted.mp4"), "appeared meanwhile");
    }
    EXPECT_TRUE(no_temp_files(work.path()));
  }
}

TEST_F(ToolJobsTest, TemporaryFilesACrashLeftAreRemovedAndNothingElse) {
  // A lower-case UUID of version 4: the third group begins with 4 and the fourth with 8. The names
  // kept below each depart from this shape, or from the prefix or extension, in one way.
  const std::string id = "0b7e4c3a-1111-4222-8333-444455556666";
  auto stale = work / (".halvexa-" + id + ".mp4");
  auto stale_upper = work / (".halvexa-" + id + ".MKV");
  auto held = work / ".halvexa-1b7e4c3a-1111-4222-8333-444455556666.mp4";
  std::vector<stdfs::path> kept = {
      work / (".halvexa-" + id),                                   // no output has no extension
      work / ".halvexa-0B7E4C3A-1111-4222-8333-444455556666.mp4",  // not our lower case
      work / (".halvexa-" + id + ".txt"),
      work / (".halvexa-" + id + ".mp4.part"),
      work / ".halvexa-update-Ab12Cd",
      work / ("halvexa-" + id + ".mp4"),
      work / ".halvexa-0b7e4c3a-1111-1222-8333-444455556666.mp4",  // not version 4
  };
  for (const auto& p : std::vector<stdfs::path>{stale, stale_upper, held})
    std::ofstream(p) << "partial";
  for (const auto& p : kept) std::ofstream(p) << "not ours";
  // A folder and a link of the exact shape are not files a job made.
  auto folder = work / ".halvexa-2b7e4c3a-1111-4222-8333-444455556666.mp4";
  stdfs::create_directory(folder);
  auto target = work / "target.mp4";
  std::ofstream(target) << "linked";
  auto link = work / ".halvexa-3b7e4c3a-1111-4222-8333-444455556666.mp4";
  stdfs::create_symlink(target, link);
  // The file of a job still running in another process: held locked.
  int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, not to the process. A second open of the file
  // conflicts with it even in this same process, so the test can play the part of another one.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ToolsManager m(host.host(), media_tool_context());
  auto job = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(job);
  ASSERT_EQ(wait_ended(m, job->id).status, ToolJobStatus::Completed);
  for (const auto& p : {stale, stale_upper}) EXPECT_FALSE(stdfs::exists(p)) << p;
  EXPECT_TRUE(stdfs::exists(held));
  // Reads the contents and not just the names, so a file that was emptied or replaced would be
  // noticed too.
  for (const auto& p : kept) EXPECT_EQ(testing::read_text(p), "not ours") << p;
  EXPECT_TRUE(stdfs::is_directory(folder));
  EXPECT_TRUE(stdfs::is_symlink(link));
  // Removing through the link, or writing to it, would show here in the file it points to.
  EXPECT_EQ(testing::read_text(target), "linked");
  ::close(fd);
  // Once nobody holds it, the next job in the folder takes it away.
  auto next = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(next);
  ASSERT_EQ(wait_ended(m, next->id).status, ToolJobStatus::Completed);
  EXPECT_FALSE(stdfs::exists(held));
}

TEST_F(ToolJobsTest, ARunningJobsTemporaryFileIsNotStale) {
  auto record = work / "record.jsonl";
  ToolsManager m(host.host(),
                 media_tool_context(fake("ffmpeg", R"({"record":")" + record.string() +
                                                       R"(","steps":[{"hang":true}]})")));
  auto job = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(job);
  // The name follows from the output path and the job id, so the test can work out where the
  // running job writes.
  auto temp = tool_temp_output(*job->outputPath, job->id);
  // ffmpeg starts only once the job holds its file.
  ASSERT_TRUE(testing::wait_for_text(record, 60s));
  ASSERT_TRUE(stdfs::exists(temp));
  // Neither another manager (no claim of its own) nor this one removes it.
  EXPECT_EQ(remove_stale_tool_temps(work.path()), 0u);
  auto second = m.start_job(req("removeAudio", copy(clips().av())));
  ASSERT_TRUE(second);
  EXPECT_TRUE(stdfs::exists(temp));
  m.shutdown();
}

TEST_F(ToolJobsTest, ShutdownEndsTheProbeOfAStart) {
  auto probing = work / "probing";
  auto ffprobe = fake("ffprobe", R"({"steps": [{"write_file": ")" + probing.string() +
                                     R"(", "text": "x"}, {"hang": true}]})");
  ToolsManagerOptions options;
  // Far beyond the wait below, so that only the stop can end the probe in time.
  options.probe_timeout = std::chrono::seconds(60);
  ToolsManager m(host.host(), media_tool_context(testing::kRealFfmpeg, ffprobe), options);
  auto input = copy(clips().av());
  // start_job blocks while it probes, so it runs in another thread and leaves this one free to
  // shut the manager down. If an assertion leaves the test early, the future's destructor waits
  // for the call to return, and the manager, declared earlier, is still alive then.
  auto started =
      std::async(std::launch::async, [&] { return m.start_job(req("removeAudio", input)); });
  ASSERT_TRUE(testing::wait_for_text(probing)) << "the probe did not begin";
  m.shutdown();
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready) << "the close waits for the probe";
  auto job = started.get();
  // A start interrupted by the shutdown returns an error, and no job may appear in the list for
  // it.
  ASSERT_FALSE(job);
  EXPECT_TRUE(m.list_jobs().empty());
  EXPECT_EQ(processes_mentioning(ffprobe.string()), 0);
}

TEST_F(ToolJobsTest, ShutdownCancelsAndJoinsRunningJobs) {
  auto record = work / "record.jsonl";
  auto hang = fake("ffmpeg", R"({"record":")" + record.string() + R"(","steps":[{"hang":true}]})");
  std::vector<std::string> ids;
  {
    ToolsManager m(host.host(), media_tool_context(hang));
    for (int i = 0; i < 3; ++i)
      ids.push_back(m.start_job(req("removeAudio", copy(clips().av())))->id);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (text::lines(testing::read_text(record)).size() < 3 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  }  // the destructor shuts down
  // The manager and its list are gone by now, so the final status is read from the events, which
  // the host still holds.
  for (const auto& id : ids) EXPECT_EQ(events_of(host, id).back().status, ToolJobStatus::Cancelled);
  auto recorded = testing::read_text(record);
  for (auto line : text::lines(recorded)) {
    auto pid = static_cast<pid_t>(json::parse(line)->find("pid")->as_uint());
    EXPECT_TRUE(testing::process_gone(pid));
  }
  EXPECT_TRUE(no_temp_files(work.path()));
}

}  // namespace
}  // namespace halvexa
