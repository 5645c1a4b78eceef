// The media-tool commands through the dispatcher, on Debian's ffmpeg and
// ffprobe and tiny generated clips; a stand-in ffmpeg that hangs keeps one
// job running for as long as the test needs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/startup.hpp"
#include "commands/dispatch.hpp"
#include "media/clips.hpp"
#include "media/tools/tool_jobs.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::clips;

// Runs the media commands on copies of generated clips. The two tool paths are plain members that
// the environment lookup hands out, so a test can exchange a tool between two jobs.
class MediaCommands : public ::testing::Test {
 protected:
  MediaCommands() {
    auto context = app_.context();
    // The tools are looked up at each start, so a test can swap them.
    context->tools.env = [this](std::string_view name) -> std::optional<std::string> {
      // Jobs may look the tools up on their own threads while use_tools changes the paths, so both
      // sides take mu_.
      std::lock_guard lock(mu_);
      if (name == "FFMPEG_PATH") return ffmpeg_;
      if (name == "FFPROBE_PATH") return ffprobe_;
      return std::nullopt;
    };
    // With no system folders to fall back on, a path that leads nowhere means a missing tool, even
    // on a machine that has ffprobe installed.
    context->tools.system_bin_dirs = {};
    install_media_jobs(*context);
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
  }
  // Calls are ended first, then the context with its jobs. Both happen before the members go away,
  // because the lookup above reads them through this. A test may have closed already, so the two
  // steps must bear being repeated.
  ~MediaCommands() override {
    dispatcher_->shutdown();
    close_app_context(*dispatcher_->shared_context());
  }

  // Owner permissions include the execute bit, without which the script could not be started as a
  // tool.
  stdfs::path script(const std::string& name, const std::string& body) {
    auto p = app_.home() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    stdfs::permissions(p, stdfs::perms::owner_all);
    return p;
  }
  void use_tools(const stdfs::path& ffmpeg, const stdfs::path& ffprobe) {
    std::lock_guard lock(mu_);
    ffmpeg_ = ffmpeg.string();
    ffprobe_ = ffprobe.string();
  }
  // copy_file throws when the target exists, so a name can be used once per test.
  stdfs::path copy(const stdfs::path& clip, const std::string& name) {
    auto p = app_.home() / name;
    stdfs::copy_file(clip, p);
    return p;
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_->call_now(name, args);
  }
  // A failed answer is recorded as a test failure but does not end the test; the caller goes on
  // with a null value.
  json::Value value(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.error;
    return a.ok ? *json::parse(a.json) : json::Value();
  }
  // Returns the id of the new job, or an empty string when the answer carries none. The two
  // closing braces added to args end the request and the object around it.
  std::string start(const std::string& tool, const stdfs::path& input) {
    std::string args = R"({"request":{"tool":")" + tool + R"(","inputPath":)";
    json::append_escaped(args, input.string());
    auto job = value(call("tools_start_job", args + "}}"));
    auto id = job.get_string("id");
    return id ? *id : std::string();
  }
  std::vector<std::string> listed_ids(const Answer& a) {
    std::vector<std::string> out;
    json::Value list = value(a);
    for (const auto& job : list.as_array()) out.push_back(*job.get_string("id"));
    return out;
  }
  std::string status_of(const std::string& id) {
    json::Value list = value(call("ffmpeg_list_jobs"));
    for (const auto& job : list.as_array())
      if (*job.get_string("id") == id) return *job.get_string("status");
    return "absent";
  }
  // Polls every 5 ms for at most 30 s. When time runs out it returns "running", so the caller's
  // comparison fails instead of the test hanging.
  std::string wait_ended(const std::string& id) {
    auto until = std::chrono::steady_clock::now() + 30s;
    std::string s;
    while ((s = status_of(id)) == "running" && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return s;
  }
  // Puts both outcomes into one string: the JSON text on success, or the error behind "error: ".
  // One comparison can then check either.
  std::string media_info(const std::string& path) {
    std::string args = R"({"path":)";
    json::append_escaped(args, path);
    Answer a = call("ffmpeg_get_media_info", args + "}");
    return a.ok ? a.json : "error: " + a.error;
  }

  testing::TestApp app_;
  std::mutex mu_;
  std::string ffmpeg_ = testing::kRealFfmpeg.string();
  std::string ffprobe_ = testing::kRealFfprobe.string();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(MediaCommands, AProbeStillRunningEndsWhenTheApplicationCloses) {
  // Real ffprobe waits for ever on a concat list whose file is a FIFO.
  auto feed = app_.home() / "feed.ts";
  // Opening a FIFO for reading blocks until a writer appears, and this test never opens one.
  ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
  auto list = app_.home() / "clip.ffconcat";
  std::ofstream(list) << "ffconcat version 1.0\nfile feed.ts\n";
  std::string args = R"({"path":)";
  json::append_escaped(args, list.string());
  std::mutex answered_mu;
  std::optional<Answer> answered;
  // dispatch only starts the call, and the answer arrives through the reply, possibly on another
  // thread; hence the mutex. The reply holds references to the locals above, so they must live
  // until shutdown has waited for the body.
  ASSERT_TRUE(dispatcher_->dispatch("ffmpeg_get_media_info", args + "}", Reply([&](Answer a) {
                                      std::lock_guard lock(answered_mu);
                                      answered = std::move(a);
                                    })));
  // Well within the probe's own 30 s: the body ends with its stop.
  EXPECT_EQ(dispatcher_->shutdown(10s), 0u);
  std::lock_guard lock(answered_mu);
  EXPECT_EQ(answered, Answer::failure(std::string(kClosingText)));
}

TEST_F(MediaCommands, APathWithANulIsRefusedBeforeAnythingIsLookedAt) {
  // With tools that do not exist, a command that got as far as starting ffprobe would report it
  // missing. The expected texts show that the path was refused earlier.
  use_tools("/nonexistent/ffmpeg", "/nonexistent/ffprobe");
  auto report = copy(clips().av(), "report.mp4");
  std::string path = report.string() + std::string(1, '\0') + ".mp4";
  EXPECT_EQ(media_info(path), "error: Choose an existing file.");
  std::string args = R"({"request":{"tool":"extractAudio","inputPath":)";
  json::append_escaped(args, report.string());
  args += R"(,"outputPath":)";
  // Up to the NUL this output path is the input clip itself, a full path to an existing file.
  json::append_escaped(args, report.string() + std::string(1, '\0') + ".mp3");
  EXPECT_EQ(call("tools_start_job", args + "}}"),
            Answer::failure("The output path must be a full path."));
}

TEST_F(MediaCommands, ListsNewestFirstAndClearsOnlyEndedJobs) {
  EXPECT_EQ(call("ffmpeg_list_jobs"), Answer::value_json("[]"));
  EXPECT_EQ(call("ffmpeg_clear_jobs"), Answer::value_json("[]"));

  // Each of the first two jobs is awaited before the next starts, which fixes their order and
  // leaves two ended jobs beside the running one.
  std::string first = start("removeAudio", copy(clips().av(), "one.mp4"));
  ASSERT_EQ(wait_ended(first), "completed");
  std::string second = start("removeAudio", copy(clips().av(), "two.mp4"));
  ASSERT_EQ(wait_ended(second), "completed");
  // exec replaces the shell with sleep, so no second process is left behind when the tool is
  // ended.
  use_tools(script("hang-ffmpeg", "exec sleep 30"), testing::kRealFfprobe);
  std::string running = start("removeAudio", copy(clips().av(), "three.mp4"));
  ASSERT_EQ(status_of(running), "running");

  EXPECT_EQ(listed_ids(call("ffmpeg_list_jobs")),
            (std::vector<std::string>{running, second, first}));

  // An active job is never removed; an ended one is, and its file stays.
  EXPECT_EQ(call("ffmpeg_remove_job", R"({"jobId":")" + running + R"("})"), Answer::null());
  EXPECT_EQ(status_of(running), "running");
  // The output path is read from the list now, because the job's entry is gone after the removal
  // below.
  auto first_output = [&] {
    json::Value list = value(call("ffmpeg_list_jobs"));
    for (const auto& job : list.as_array())
      if (*job.get_string("id") == first) return *job.get_string("outputPath");
    return std::string();
  }();
  ASSERT_FALSE(first_output.empty());
  EXPECT_EQ(call("ffmpeg_remove_job", R"({"jobId":")" + first + R"("})"), Answer::null());
  EXPECT_EQ(listed_ids(call("ffmpeg_list_jobs")), (std::vector<std::string>{running, second}));
  EXPECT_TRUE(stdfs::exists(first_output));
  EXPECT_EQ(call("ffmpeg_remove_job", R"({"jobId":"no-such-job"})"), Answer::null());

  // Clearing answers the active jobs that are left.
  EXPECT_EQ(listed_ids(call("ffmpeg_clear_jobs")), std::vector<std::string>{running});
  EXPECT_EQ(listed_ids(call("ffmpeg_list_jobs")), std::vector<std::string>{running});

  // A cancel is answered at once; the job ends through its runner.
  EXPECT_EQ(call("tools_cancel_job", R"({"jobId":"no-such-job"})"), Answer::null());
  EXPECT_EQ(status_of(running), "running");
  EXPECT_EQ(call("tools_cancel_job", R"({"jobId":")" + running + R"("})"), Answer::null());
  EXPECT_EQ(wait_ended(running), "cancelled");
  EXPECT_EQ(call("ffmpeg_clear_jobs"), Answer::value_json("[]"));
}

TEST_F(MediaCommands, StartRefusalsAreAnsweredAsText) {
  // The arguments are well formed and it is the relative path that gets refused. The error must
  // therefore not be the one for arguments that cannot be decoded, and no job may stay in the
  // list.
  Answer a = call("tools_start_job", R"({"request":{"tool":"trim","inputPath":"relative.mp4"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.error.starts_with("invalid args")) << a.error;
  EXPECT_EQ(call("ffmpeg_list_jobs"), Answer::value_json("[]"));
}

TEST_F(MediaCommands, MediaInfoOfAFile) {
  auto clip = copy(clips().av(), "with space.mp4");
  // Blanks and line breaks around the path are trimmed, while the space inside the file name has
  // to survive.
  auto info = json::parse(media_info("  " + clip.string() + "\n"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->find("width")->as_uint(), 160u);
  EXPECT_TRUE(info->find("hasAudio")->as_bool());

  auto sound = json::parse(media_info(clips().sound().string()));
  ASSERT_TRUE(sound.ok());
  EXPECT_FALSE(sound->find("hasVideo")->as_bool());
  // The key is present with a null value; find would otherwise give nothing to dereference.
  EXPECT_TRUE(sound->find("width")->is_null());
  EXPECT_EQ(*sound->get_string("audioCodec"), "pcm_s16le");
}

TEST_F(MediaCommands, MediaInfoFailures) {
  auto clip = copy(clips().av(), "a.mp4");
  // A relative path, a folder and a missing file share one answer.
  for (const std::string& path :
       {std::string("a.mp4"), app_.home().path().string(), (app_.home() / "none.mp4").string()})
    EXPECT_EQ(media_info(path), "error: Choose an existing file.") << path;
  EXPECT_EQ(media_info(clips().text().string()),
            "error: This file could not be read. Is it a media file?");

  // A probe that succeeds without printing anything is told apart from one that rejects the file,
  // as in the check above.
  use_tools(testing::kRealFfmpeg, script("silent-ffprobe", "exit 0"));
  EXPECT_EQ(media_info(clip.string()), "error: Could not read video information.");
  use_tools(testing::kRealFfmpeg, app_.home() / "no-ffprobe");
  EXPECT_EQ(media_info(clip.string()), "error: FFprobe is missing or unavailable");
}

TEST_F(MediaCommands, ClosingCancelsARunningJob) {
  use_tools(script("hang-ffmpeg", "exec sleep 30"), testing::kRealFfprobe);
  std::string id = start("removeAudio", copy(clips().av(), "x.mp4"));
  ASSERT_EQ(status_of(id), "running");
  // Holding the context keeps the job list readable after closing.
  auto context = dispatcher_->shared_context();
  dispatcher_->shutdown();
  CloseReport report = close_app_context(*context);
  EXPECT_EQ(report.threads_left, 0u);
  // Zero here means that cancelling the job was enough and closing had no leftover process to
  // kill.
  EXPECT_EQ(report.children_killed, 0u) << "the job's own cancel ended its ffmpeg";
  auto jobs = context->media_jobs->list_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, ToolJobStatus::Cancelled);
  // Later calls are answered, with the closing text.
  EXPECT_EQ(call("ffmpeg_list_jobs"), Answer::failure(std::string(kClosingText)));
}

}  // namespace
}  // namespace halvexa::commands
