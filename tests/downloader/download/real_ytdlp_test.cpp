// The download path with Debian's own yt-dlp instead of the stand-in: the
// real program's output must pass through the attempt's process loop and
// the line handler, and the finished file must be found, probed and named.
//
// Set-up:
// - The job's link names a supported site, so the attempt accepts it; the
//   test process (whose environment yt-dlp inherits) sets http_proxy to a
//   loopback server, so every request yt-dlp makes reaches that server.
// - The server answers the link with a page holding a player set-up whose
//   one source is a clip made by Debian's ffmpeg; no site extractor claims
//   the link, so yt-dlp's generic extractor reads the page. The source gives
//   the clip's width and height, which the quality selector needs (a bare
//   media link or a schema.org object leaves them unknown), and the link
//   ends in the video id, which the generic extractor takes as the id.
// - yt-dlp runs through a small script that records its pid and drops the
//   two options the packaged (older) yt-dlp does not know; every other
//   argument reaches it as the attempt built it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "downloader/download/attempt.hpp"
#include "downloader/download/download_world.hpp"
#include "downloader/download/job.hpp"
#include "downloader/download/output_lines.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "stores/history.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kVideoId = "abc123XYZ_0";
constexpr std::string_view kHost = "vimeo.com";

std::string page_link(std::string_view name) {
  return "http://" + std::string(kHost) + "/halvexa/" + std::string(name);
}

std::string clip_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plays the whole web for yt-dlp: a video page, its clip, and 404 for the rest.
class ClipServer {
 public:
  explicit ClipServer(std::string clip) : clip_(std::move(clip)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      // Through a proxy the request names the whole link.
      if (req.path == page_link(kVideoId)) {
        res.set_content(page(), "text/html; charset=utf-8");
      } else if (req.path == media_link()) {
        res.set_content(clip_, "video/mp4");
      } else {
        res.status = 404;
        res.set_content("not here", "text/plain");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~ClipServer() {
    server_.stop();
    thread_.join();
  }

  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  static std::string media_link() {
    return "http://" + std::string(kHost) + "/media/" + std::string(kVideoId) + ".mp4";
  }
  static std::string page() {
    return R"(<!doctype html><html><head><title>Served clip</title></head><body>)"
           R"(<div id="player"></div><script>jwplayer("player").setup({"sources":[{"file":")" +
           media_link() +
           R"(","type":"mp4","label":"720p","width":1280,"height":720}],"title":"Served clip"});)"
           R"(</script></body></html>)";
  }

  std::string clip_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// yt-dlp as the app would find it on PATH.
std::optional<fs::path> packaged_ytdlp() {
  const char* path = std::getenv("PATH");
  return search_path(env_from_map({{"PATH", path ? path : ""}}), "yt-dlp");
}

class RealYtdlp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto real = packaged_ytdlp();
    if (!real) GTEST_SKIP() << "yt-dlp is not on PATH (Debian package yt-dlp)";
    server_ = std::make_unique<ClipServer>(clip_bytes(testing::sized_clip("1280x720")));
    // yt-dlp inherits this process's environment.
    ::setenv("http_proxy", server_->proxy().c_str(), 1);
    ::setenv("HTTP_PROXY", server_->proxy().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    wrapper_ = w.dir().path() / "bin" / "yt-dlp";
    fs::create_directories(wrapper_.parent_path());
    std::ofstream(wrapper_) << "#!/bin/sh\n"
                               "echo $$ >> '"
                            << pids_file().string()
                            << "'\n"
                               "drop=0\n"
                               "for a do\n"
                               "  shift\n"
                               "  if [ $drop = 1 ]; then drop=0; continue; fi\n"
                               "  case \"$a\" in --remote-components|--js-runtimes) drop=1; "
                               "continue;; esac\n"
                               "  set -- \"$@\" \"$a\"\n"
                               "done\n"
                               "exec '"
                            << real->string() << "' \"$@\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
    ctx = w.context({{"YT_DLP_PATH", wrapper_.string()}});
  }

  void TearDown() override {
    if (!server_) return;
    for (pid_t pid : pids())
      EXPECT_TRUE(testing::wait_group_empty(pid, milliseconds(2000)))
          << "a process of group " << pid << " is left";
    EXPECT_EQ(testing::zombie_children(), 0);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
  }

  fs::path pids_file() const { return w.dir().path() / "pids"; }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    std::ifstream in(pids_file());
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }

  DownloadJob job_for(std::string_view name) const {
    DownloadJob job = DownloadWorld::test_job("mp4", "1080");
    job.url = page_link(name);
    return job;
  }

  // The lines yt-dlp printed, as the attempt logged them.
  std::vector<std::string> logged_lines() {
    std::vector<std::string> out;
    for (const auto& e : w.host().events_named(kEventLogMessage)) {
      auto entry = json::from_text<LogEntry>(e.payload).value();
      if (entry.level == "debug") out.push_back(entry.message);
    }
    return out;
  }

  std::vector<DownloadProgressPayload> progress_events() {
    std::vector<DownloadProgressPayload> out;
    for (const auto& e : w.host().events_named(kEventDownloadProgress))
      out.push_back(json::from_text<DownloadProgressPayload>(e.payload).value());
    return out;
  }

  DownloadWorld w;
  AppContext ctx;
  std::unique_ptr<ClipServer> server_;
  fs::path wrapper_;
};

TEST_F(RealYtdlp, JobDownloadsProbesAndNamesTheClip) {
  w.write_settings([](AppSettings& s) { s.enableTechnicalLogs = true; });
  QueueOptions options;
  options.job.backoff_step = milliseconds(5);
  NotifyBatch batch;
  options.notices = &batch;
  auto queue = std::make_shared<DownloadQueue>(ctx, 1, options);
  VideoItem v;
  v.id = std::string(kVideoId);
  v.url = page_link(kVideoId);
  v.title = "Test clip";
  v.available = true;
  queue->enqueue_videos({{v}, "mp4", "1080"});
  auto taken = queue->next_queued_job();
  ASSERT_TRUE(taken);

  run_download_job(taken->job, taken->cancel, queue);

  DownloadJob done;
  for (auto& j : queue->queue_snapshot())
    if (j.id == taken->job.id) done = j;
  ASSERT_EQ(done.status, DownloadStatus::Completed) << done.error.value_or("") << "\n"
                                                    << done.technicalDetails.value_or("");
  EXPECT_EQ(pids().size(), 1u) << "one attempt";
  EXPECT_GT(server_->requests(), 1);

  // The clip is 1280x720 and 1080 was asked for: ffprobe saw the shortfall
  // and the quality tag was rewritten.
  fs::path expected = w.downloads() / "Test clip [abc123XYZ_0] [1080p\u2192720p].mp4";
  ASSERT_TRUE(done.outputPath);
  EXPECT_EQ(*done.outputPath, expected.string());
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(clip_bytes(expected), clip_bytes(testing::sized_clip("1280x720")));
  EXPECT_TRUE(done.error && done.error->find("720p (1280\u00d7720)") != std::string::npos)
      << done.error.value_or("");
  EXPECT_EQ(done.progress, 100);

  // Only the final file is left in the download folder, and the job's
  // temporary folder is gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(w.downloads()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{expected.filename().string()});
  EXPECT_FALSE(fs::exists(w.temp_root() / taken->job.id));

  // yt-dlp's own progress lines became progress events with sizes.
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  bool sized = false;
  double top = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.taskId, taken->job.id);
    top = std::max(top, e.progress);
    if (e.totalBytes && *e.totalBytes > 0) sized = true;
  }
  EXPECT_TRUE(sized);
  EXPECT_GT(top, 0);

  // The lines themselves read as this yt-dlp writes them: sizes near the
  // clip's, the printed path before the rename, and "FILE::NA" (the path
  // is not known after the video in this version) taken for no path.
  const double clip_size = static_cast<double>(fs::file_size(expected));
  auto near_clip = [&](std::optional<uint64_t> total) {
    return total && std::abs(static_cast<double>(*total) - clip_size) < clip_size / 100;
  };
  for (const auto& e : events)
    if (e.totalBytes) {
      EXPECT_TRUE(near_clip(e.totalBytes)) << *e.totalBytes;
    }
  bool finished_line = false, printed_path = false;
  std::string text;
  for (const auto& line : logged_lines()) {
    text += line + "\n";
    auto parsed = parse_ytdlp_line(line);
    if (line.starts_with("[download]") && line.find('%') != std::string::npos) {
      ASSERT_TRUE(parsed) << line;
      EXPECT_TRUE(near_clip(parsed->total_bytes)) << line;
      if (parsed->percent == 100) finished_line = true;
    }
    if (line.starts_with("FILE::") && line != "FILE::NA") {
      ASSERT_TRUE(parsed && parsed->file_path) << line;
      EXPECT_EQ(*parsed->file_path,
                (w.downloads() / "Test clip [abc123XYZ_0] [1080p].mp4").string());
      printed_path = true;
    }
  }
  EXPECT_TRUE(finished_line) << text;
  EXPECT_TRUE(printed_path) << text;

  auto history = load_history(ctx.env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, DownloadStatus::Completed);
}

TEST_F(RealYtdlp, MissingPageFailsWithTheServersAnswer) {
  CancelFlag cancel;
  auto job = job_for("gone");
  auto result = run_download_attempt(ctx, job, w.settings(), job.quality, cancel, {},
                                     {milliseconds(150), milliseconds(2000), milliseconds(20000)});
  ASSERT_TRUE(result) << app_error_message(result.error());
  EXPECT_EQ(result->status, DownloadStatus::Failed);
  EXPECT_EQ(result->error, "Network connection failed");
  ASSERT_TRUE(result->technicalDetails);
  EXPECT_NE(result->technicalDetails->find("HTTP Error 404"), std::string::npos)
      << *result->technicalDetails;
  EXPECT_TRUE(fs::is_empty(w.downloads()));
  EXPECT_TRUE(fs::is_empty(w.temp_root() / job.id));
  EXPECT_EQ(pids().size(), 1u);
}

}  // namespace
}  // namespace halvexa
