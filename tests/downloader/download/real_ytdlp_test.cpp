// The download road with the current yt-dlp from ../shared/tools, run as
// it is: its real output passes through the attempt's process loop and the
// line handler, and the outcome is read from what it really prints.
//
// Set-up:
// - The job's link names a supported site, so the attempt accepts it; the
//   test process (whose environment yt-dlp inherits) sets http_proxy to a
//   loopback server, so every request yt-dlp makes reaches that server.
// - The server plays the web: a page holding a player set-up whose one
//   source is a clip made by Debian's ffmpeg (no site extractor claims the
//   link, so yt-dlp's generic extractor reads the page, and takes the id
//   from the link), a DASH manifest with separate video and audio streams
//   that yt-dlp merges with ffmpeg, a missing clip, a connection cut once,
//   and a page that is always cut.
// - yt-dlp is started through a two-line script that records its pid and
//   hands every argument on unchanged, so the test can check that nothing
//   of its process group is left.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "downloader/download/attempt.hpp"
#include "downloader/download/download_world.hpp"
#include "downloader/download/finished_file.hpp"
#include "downloader/download/job.hpp"
#include "downloader/download/output_lines.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "stores/app_dirs.hpp"
#include "stores/history.hpp"
#include "support/eventually.hpp"

namespace halvexa {
namespace {

using testing::DownloadWorld;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kVideoId = "abc123XYZ_0";
constexpr std::string_view kHost = "vimeo.com";

const fs::path kSharedYtdlp =
    fs::path(HALVEXA_SOURCE_DIR) / ".." / "shared" / "tools" / "yt-dlp" / "yt-dlp";

std::string web(std::string_view path) {
  return "http://" + std::string(kHost) + std::string(path);
}
std::string page_link(std::string_view name) {
  return web("/halvexa/" + std::string(name));
}
std::string dash_link() {
  return web("/media/" + std::string(kVideoId) + ".mpd");
}

std::string file_bytes(const fs::path& p) {
  return testing::read_text(p);
}

// Sends the bytes in small pieces with short pauses, as a real server over a
// real line does, so that yt-dlp reports progress while they arrive.
void serve_slowly(httplib::Response& res, std::string bytes, const char* type) {
  auto body = std::make_shared<std::string>(std::move(bytes));
  res.set_content_provider(body->size(), type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             size_t n = std::min<size_t>(length, 4096);
                             std::this_thread::sleep_for(milliseconds(30));
                             return sink.write(body->data() + offset, n);
                           });
}

const fs::path& video_only() {
  return testing::made_clip("dash-video.mp4",
                            {"-i", testing::sized_clip("1280x720").string(), "-map", "0:v", "-c",
                             "copy", "-movflags", "+faststart"});
}
const fs::path& audio_only() {
  return testing::made_clip("dash-audio.m4a", {"-i", testing::sized_clip("1280x720").string(),
                                               "-map", "0:a", "-c", "copy"});
}
// About 1.5 MB, more than the small drive of the full-folder case holds.
const fs::path& big_clip() {
  return testing::made_clip(
      "big.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=6", "-f", "lavfi",
                  "-i", "sine=duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// The mp4 cut where the index at its end describes its second stream: what
// is left reads, with that stream gone.
std::string cut_inside_index(const std::string& mp4) {
  auto box_at = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(mp4.data() + at);
    size_t size = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    return std::make_pair(size, mp4.substr(at + 4, 4));
  };
  for (size_t at = 0; at + 8 <= mp4.size();) {
    auto [size, type] = box_at(at);
    if (size < 8) break;
    if (type == "moov") {
      int traks = 0;
      for (size_t in = at + 8; in + 8 <= at + size;) {
        auto [child, child_type] = box_at(in);
        if (child < 8) break;
        if (child_type == "trak" && ++traks == 2) return mp4.substr(0, in);
        in += child;
      }
    }
    at += size;
  }
  ADD_FAILURE() << "no index with two streams at the end of the clip";
  return mp4;
}

std::string player_page(const std::string& media) {
  return R"(<!doctype html><html><head><title>Served clip</title></head><body>)"
         R"(<div id="player"></div><script>jwplayer("player").setup({"sources":[{"file":")" +
         media +
         R"(","type":"mp4","label":"720p","width":1280,"height":720}],"title":"Served clip"});)"
         R"(</script></body></html>)";
}

// A DASH manifest with separate video and audio streams, or with the same
// video stream alone: a video without any sound.
std::string manifest(bool with_audio = true) {
  std::string audio;
  if (with_audio)
    audio = R"(
  <AdaptationSet mimeType="audio/mp4" contentType="audio" lang="en">
   <Representation id="a1" codecs="mp4a.40.2" bandwidth="64000" audioSamplingRate="44100">
    <BaseURL>dash-audio.m4a</BaseURL>
   </Representation>
  </AdaptationSet>)";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT2S" minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period>
  <AdaptationSet mimeType="video/mp4" contentType="video">
   <Representation id="v720" codecs="avc1.64001f" width="1280" height="720" bandwidth="200000">
    <BaseURL>dash-video.mp4</BaseURL>
   </Representation>
  </AdaptationSet>)" +
         audio + R"(
 </Period>
</MPD>
)";
}

class Web {
 public:
  Web() {
    clip_ = file_bytes(testing::sized_clip("1280x720"));
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      // Through a proxy the request names the whole link.
      const std::string& p = req.path;
      if (p == page_link(kVideoId)) {
        res.set_content(player_page(web("/media/clip.mp4")), "text/html; charset=utf-8");
      } else if (p == page_link("big")) {
        res.set_content(player_page(web("/media/big.mp4")), "text/html; charset=utf-8");
      } else if (p == page_link("gone")) {
        res.set_content(player_page(web("/media/missing.mp4")), "text/html; charset=utf-8");
      } else if (p == page_link("cut")) {
        res.set_content(player_page(web("/media/cut.mp4")), "text/html; charset=utf-8");
      } else if (p == page_link("pair")) {
        // The first visit is served; later ones wait for the test's word and
        // then find nothing.
        if (pair_pages_++ == 0) {
          res.set_content(player_page(web("/media/clip.mp4")), "text/html; charset=utf-8");
        } else {
          std::unique_lock lock(mutex_);
          released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
          res.status = 404;
          res.set_content("not here", "text/plain");
        }
      } else if (p == page_link("flaky")) {
        res.set_content(player_page(web("/media/flaky.mp4")), "text/html; charset=utf-8");
      } else if (p == page_link("trailcut")) {
        res.set_content(player_page(web("/media/trailcut.mp4")), "text/html; charset=utf-8");
      } else if (p == web("/media/trailcut.mp4")) {
        res.set_content(cut_inside_index(clip_), "video/mp4");
      } else if (p == web("/media/flaky.mp4")) {
        // The first whole request loses its connection half-way; the first
        // request to continue it finds nothing; then the clip is there.
        const std::string range = req.get_header_value("Range");
        const bool continues = range.starts_with("bytes=") && !range.starts_with("bytes=0-");
        if (range.empty() && flaky_whole_++ == 0) {
          res.set_content_provider(clip_.size(), "video/mp4",
                                   [this](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(clip_.data(), clip_.size() / 2);
                                     return true;
                                   });
        } else if (continues && flaky_continued_++ == 0) {
          res.status = 404;
          res.set_content("not here", "text/plain");
        } else {
          res.set_content(clip_, "video/mp4");
        }
      } else if (p == page_link("always-cut")) {
        // Headers, then the connection ends before the body.
        res.set_content_provider(4096, "text/html",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
      } else if (p == web("/media/clip.mp4")) {
        serve_slowly(res, clip_, "video/mp4");
      } else if (p == web("/media/big.mp4")) {
        res.set_content(file_bytes(big_clip()), "video/mp4");
      } else if (p == web("/media/cut.mp4")) {
        if (cuts_++ == 0) {
          // Half the clip, then the connection drops.
          res.set_content_provider(clip_.size(), "video/mp4",
                                   [this](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(clip_.data(), clip_.size() / 2);
                                     return true;
                                   });
        } else {
          res.set_content(clip_, "video/mp4");
        }
      } else if (p == web("/media/silent.mpd")) {
        res.set_content(manifest(false), "application/dash+xml");
      } else if (p == dash_link()) {
        res.set_content(manifest(), "application/dash+xml");
      } else if (p == web("/media/dash-video.mp4")) {
        serve_slowly(res, file_bytes(video_only()), "video/mp4");
      } else if (p == web("/media/dash-audio.m4a")) {
        serve_slowly(res, file_bytes(audio_only()), "audio/mp4");
      } else {
        res.status = 404;
        res.set_content("not here", "text/plain");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~Web() {
    release();
    server_.stop();
    thread_.join();
  }

  // Lets the held visits of the "pair" page go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  int pair_pages() const { return pair_pages_.load(); }

  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }
  const std::string& clip() const { return clip_; }

 private:
  std::string clip_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> cuts_{0};
  std::atomic<int> pair_pages_{0};
  std::atomic<int> flaky_whole_{0};
  std::atomic<int> flaky_continued_{0};
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::thread thread_;
};

// A folder on a drive of its own: read-only, or holding only `bytes`.
// Needs the right to mount (root here); without it the folder is made
// unwritable by its mode, which refuses writes to anyone but root.
class OwnDrive {
 public:
  OwnDrive(fs::path dir, std::optional<size_t> bytes) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    std::string options = bytes ? "size=" + std::to_string(*bytes) : "size=1m";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", bytes ? 0 : MS_RDONLY, options.c_str()) == 0;
    if (!mounted_ && !bytes) fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  ~OwnDrive() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  bool mounted() const { return mounted_; }
  bool grow(size_t bytes) {
    std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RealYtdlp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kSharedYtdlp))
        << "the current yt-dlp is missing at " << kSharedYtdlp;
    // yt-dlp inherits this process's environment.
    ::setenv("http_proxy", web_.proxy().c_str(), 1);
    ::setenv("HTTP_PROXY", web_.proxy().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    auto script = w.dir().path() / "bin" / "yt-dlp";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << pids_file().string() << "'\nexec '"
                          << fs::canonical(kSharedYtdlp).string() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ctx = w.context({{"YT_DLP_PATH", script.string()}, {"PATH", "/usr/bin:/bin"}});
  }

  void TearDown() override {
    for (pid_t pid : pids())
      EXPECT_TRUE(testing::wait_group_empty(pid, milliseconds(5000)))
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

  // A job for one of the pages; yt-dlp takes the video id from the link.
  DownloadJob job_for(std::string_view name, std::string format = "mp4",
                      std::string quality = "1080") const {
    DownloadJob job = DownloadWorld::test_job(std::move(format), std::move(quality));
    job.url = page_link(name);
    job.videoId = std::string(name);
    return job;
  }

  Result<DownloadJob> attempt(const DownloadJob& job) {
    CancelFlag cancel;
    return run_download_attempt(ctx, job, w.settings(), job.quality, cancel, {},
                                {milliseconds(2000), milliseconds(20000)});
  }

  // The whole job through the queue's task, as the worker runs it.
  DownloadJob run_job(const std::string& link, std::string format = "mp4",
                      std::string quality = "1080", std::string_view id = kVideoId,
                      std::string title = "Test clip") {
    QueueOptions options;
    options.job.backoff_step = milliseconds(5);
    options.notices = &batch_;
    auto queue = std::make_shared<DownloadQueue>(ctx, 1, options);
    VideoItem v;
    v.id = std::string(id);
    v.url = link;
    v.title = std::move(title);
    v.available = true;
    queue->enqueue_videos({{v}, std::move(format), std::move(quality)});
    auto taken = queue->next_queued_job();
    EXPECT_TRUE(taken);
    if (!taken) return {};
    run_download_job(taken->job, taken->cancel, queue);
    for (auto& j : queue->queue_snapshot())
      if (j.id == taken->job.id) return j;
    return {};
  }

  std::vector<DownloadProgressPayload> progress_events() {
    std::vector<DownloadProgressPayload> out;
    for (const auto& e : w.host().events_named(kEventDownloadProgress))
      out.push_back(json::from_text<DownloadProgressPayload>(e.payload).value());
    return out;
  }
  std::vector<std::string> logged_lines() {
    std::vector<std::string> out;
    for (const auto& e : w.host().events_named(kEventLogMessage)) {
      auto entry = json::from_text<LogEntry>(e.payload).value();
      if (entry.level == "debug") out.push_back(entry.message);
    }
    return out;
  }

  fs::path out_file(std::string_view label, std::string_view ext = "mp4",
                    std::string_view id = kVideoId) const {
    return w.downloads() /
           ("Test clip [" + std::string(id) + "] [" + std::string(label) + "]." + std::string(ext));
  }

  DownloadWorld w;
  AppContext ctx;
  Web web_;
  NotifyBatch batch_;
};

std::string why(const DownloadJob& j) {
  return j.error.value_or("") + "\n" + j.technicalDetails.value_or("");
}

TEST_F(RealYtdlp, OneFileIsDownloadedProbedAndNamed) {
  w.write_settings([](AppSettings& s) { s.enableTechnicalLogs = true; });
  DownloadJob done = run_job(page_link(kVideoId));
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  EXPECT_EQ(pids().size(), 1u) << "one attempt";

  // The clip is 1280x720 and 1080 was asked for: ffprobe saw the shortfall
  // and the quality tag was rewritten.
  const fs::path expected = out_file("1080p\u2192720p");
  EXPECT_EQ(done.outputPath, expected.string());
  EXPECT_EQ(file_bytes(expected), web_.clip());
  EXPECT_TRUE(done.error && done.error->find("720p (1280\u00d7720)") != std::string::npos)
      << done.error.value_or("");
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{expected.filename().string()});
  EXPECT_FALSE(fs::exists(w.temp_root() / done.id));

  // The one stream took the whole range, the move into the folder showed
  // as post-processing, and the stream's file name reached the page.
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  bool merging = false, named = false, sized = false;
  for (const auto& e : events) {
    EXPECT_EQ(e.taskId, done.id);
    if (e.status == DownloadStatus::Merging) merging = true;
    if (e.filename && e.filename->find(std::string(kVideoId)) != std::string::npos) named = true;
    if (e.totalBytes && *e.totalBytes > 0) sized = true;
  }
  EXPECT_TRUE(merging);
  EXPECT_TRUE(named);
  EXPECT_TRUE(sized);

  // Every progress line of this yt-dlp reads, with the clip's size.
  std::string text;
  bool finished_line = false;
  const double size = static_cast<double>(web_.clip().size());
  for (const auto& line : logged_lines()) {
    text += line + "\n";
    if (line.starts_with("[download]") && line.find('%') != std::string::npos) {
      auto parsed = parse_ytdlp_line(line);
      ASSERT_TRUE(parsed && parsed->total_bytes) << line;
      EXPECT_LT(std::abs(static_cast<double>(*parsed->total_bytes) - size), size / 100) << line;
      if (parsed->percent == 100) finished_line = true;
    }
  }
  EXPECT_TRUE(finished_line) << text;
  EXPECT_NE(text.find("[download] Destination: "), std::string::npos) << text;

  auto history = load_history(ctx.env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, DownloadStatus::Completed);
}

TEST_F(RealYtdlp, SeparateStreamsAreMergedWithTheirProgress) {
  DownloadJob done = run_job(dash_link(), "mp4", "720");
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  const fs::path expected = out_file("720p");
  EXPECT_EQ(done.outputPath, expected.string());
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_EQ(check_whole_file(ctx, expected.string(), wanted_streams("mp4"), milliseconds(20000)),
            WholeFile::Whole);
  auto streams = process::run(
      {testing::kRealFfprobe,
       {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", expected.string()},
       {},
       {},
       {}},
      {});
  ASSERT_TRUE(streams.ok());
  EXPECT_EQ(streams->out, "video\naudio\n");

  // The video stream fills the first half, the audio the second, and the
  // merge shows as merging.
  bool half = false, second = false, merging = false;
  for (const auto& e : progress_events()) {
    if (e.status == DownloadStatus::Downloading && e.progress >= 46 && e.progress < 92) half = true;
    if (e.status == DownloadStatus::Downloading && e.progress >= 92) second = true;
    if (e.status == DownloadStatus::Merging && e.progress == 96) merging = true;
  }
  EXPECT_TRUE(half || second);
  EXPECT_TRUE(merging);
}

TEST_F(RealYtdlp, AVideoWithoutSoundIsWholeWithoutIt) {
  // yt-dlp knows the only stream has no sound: the file is whole as it is,
  // though a video job otherwise wants sound.
  DownloadJob done = run_job(web("/media/silent.mpd"), "mp4", "720", "silent");
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  EXPECT_EQ(done.outputPath, out_file("720p", "mp4", "silent").string());
  EXPECT_EQ(file_bytes(out_file("720p", "mp4", "silent")), file_bytes(video_only()));
  EXPECT_EQ(pids().size(), 1u) << "one attempt";
}

TEST_F(RealYtdlp, AudioIsExtractedToMp3) {
  DownloadJob done = run_job(page_link(kVideoId), "mp3", "best");
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  // A sound job's name is its own, never a video job's.
  const fs::path expected = out_file("audio", "mp3");
  EXPECT_EQ(done.outputPath, expected.string());
  EXPECT_EQ(check_whole_file(ctx, expected.string(), wanted_streams("mp3"), milliseconds(20000)),
            WholeFile::Whole);
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{expected.filename().string()});
}

TEST_F(RealYtdlp, AnOddFolderNameIsTakenAsItStands) {
  // yt-dlp strips the blanks around a folder it is given and expands
  // variables in it; a line feed must not split its arguments either.
  std::vector<std::string> folders;
  for (const char* name : {" $HOME and ~ ", "Saved\nhere"}) {
    SCOPED_TRACE(name);
    folders.push_back(name);
    std::sort(folders.begin(), folders.end());
    const fs::path odd = w.downloads() / name;
    const std::size_t attempts = pids().size();
    w.write_settings([&](AppSettings& s) { s.downloadDirectory = odd.string(); });
    DownloadJob done = run_job(page_link(kVideoId), "mp4", "720");
    ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
    const fs::path expected = odd / "Test clip [abc123XYZ_0] [720p].mp4";
    EXPECT_EQ(done.outputPath, expected.string());
    EXPECT_EQ(file_bytes(expected), web_.clip());
    EXPECT_EQ(names_in(odd), std::vector<std::string>{expected.filename().string()});
    EXPECT_EQ(names_in(w.downloads()), folders) << "nothing beside the folder";
    EXPECT_EQ(pids().size(), attempts + 1) << "one attempt";
  }
}

TEST_F(RealYtdlp, AFileThereIsSkippedAndLeftAlone) {
  w.write_settings([](AppSettings& s) { s.skipExisting = true; });
  // A file of the user's under the name this download would take.
  const fs::path existing = out_file("720p");
  std::ofstream(existing, std::ios::binary) << web_.clip();
  const auto time = fs::last_write_time(existing);
  DownloadJob done = run_job(page_link(kVideoId), "mp4", "720");
  EXPECT_EQ(done.status, DownloadStatus::Skipped) << why(done);
  EXPECT_EQ(done.outputPath, existing.string());
  EXPECT_EQ(fs::last_write_time(existing), time);
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{existing.filename().string()});
}

TEST_F(RealYtdlp, WithoutSkippingAFileThereIsReplacedOnlyByAWholeDownload) {
  w.write_settings([](AppSettings& s) { s.skipExisting = false; });
  const std::string older = file_bytes(testing::Clips::av());
  // A download that fails leaves the file there as it was.
  const fs::path kept = out_file("720p", "mp4", "gone");
  std::ofstream(kept, std::ios::binary) << older;
  auto failed = attempt(job_for("gone", "mp4", "720"));
  ASSERT_TRUE(failed.ok()) << app_error_message(failed.error());
  EXPECT_EQ(failed->status, DownloadStatus::Failed) << why(*failed);
  EXPECT_EQ(file_bytes(kept), older);
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{kept.filename().string()});
  fs::remove(kept);

  // A whole one takes its place.
  const fs::path existing = out_file("720p");
  std::ofstream(existing, std::ios::binary) << older;
  DownloadJob done = run_job(page_link(kVideoId), "mp4", "720");
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  EXPECT_EQ(done.outputPath, existing.string());
  EXPECT_EQ(file_bytes(existing), web_.clip());
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{existing.filename().string()});
}

TEST_F(RealYtdlp, APlaylistVideoInTheArchiveIsSkipped) {
  auto job = job_for(kVideoId, "mp4", "720");
  job.playlistId = "PLtest";
  auto archive = download_archive_path(ctx.env, "mp4", "720");
  ASSERT_TRUE(archive.ok());
  fs::create_directories(archive->parent_path());
  std::ofstream(*archive) << "generic " << kVideoId << "\n";
  auto r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  EXPECT_EQ(r->status, DownloadStatus::Skipped) << why(*r);
  EXPECT_TRUE(fs::is_empty(w.downloads()));
}

TEST_F(RealYtdlp, AMissingClipFailsWithTheServersAnswer) {
  // yt-dlp tests the one format ("--check-formats"), meets the 404 and has
  // nothing left to choose.
  auto job = job_for("gone");
  auto r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  EXPECT_EQ(r->status, DownloadStatus::Failed);
  EXPECT_EQ(r->error, "Requested quality is unavailable");
  ASSERT_TRUE(r->technicalDetails);
  EXPECT_NE(r->technicalDetails->find("Unable to download format 720p"), std::string::npos)
      << why(*r);
  EXPECT_TRUE(fs::is_empty(w.downloads()));

  // A page that is not there at all.
  job = job_for("nowhere");
  r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  EXPECT_EQ(r->status, DownloadStatus::Failed);
  EXPECT_EQ(r->error, "Network connection failed");
  EXPECT_NE(r->technicalDetails->find("HTTP Error 404"), std::string::npos) << why(*r);
}

TEST_F(RealYtdlp, ACutConnectionIsResumedAndACutPageFails) {
  // yt-dlp waits its retry sleep (5 s) and continues where the cut left it.
  auto job = job_for("cut", "mp4", "720");
  auto r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  ASSERT_EQ(r->status, DownloadStatus::Completed) << why(*r);
  EXPECT_EQ(file_bytes(out_file("720p", "mp4", "cut")), web_.clip());

  job = job_for("always-cut", "mp4", "720");
  job.id = "1b7e6a52-8f1c-4c1e-9a59-3f0c2d4e5a62";
  r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  EXPECT_EQ(r->status, DownloadStatus::Failed) << why(*r);
  EXPECT_TRUE(is_retryable_failure(*r)) << why(*r);
  EXPECT_EQ(names_in(w.downloads()),
            std::vector<std::string>{out_file("720p", "mp4", "cut").filename().string()});
}

TEST_F(RealYtdlp, AReadOnlyFolderFailsAtOnce) {
  OwnDrive drive(w.downloads(), std::nullopt);
  if (!drive.mounted() && ::geteuid() == 0)
    FAIL() << "no read-only folder can be made here: mounting needs the right to mount";
  DownloadJob done = run_job(page_link(kVideoId), "mp4", "720");
  EXPECT_EQ(done.status, DownloadStatus::Failed);
  EXPECT_EQ(
      done.error,
      drive.mounted()
          ? "The download folder is on a read-only drive: " + w.downloads().string()
          : "Halvexa is not allowed to write to the download folder: " + w.downloads().string());
  // Nothing was fetched, and no retry ran.
  EXPECT_TRUE(pids().empty());
  EXPECT_EQ(web_.requests(), 0);
}

TEST_F(RealYtdlp, AFullFolderFailsWithTheCauseAndLeavesNothing) {
  // The job's own id is yt-dlp's, or, as link analysis names the videos of
  // other sites, the site's name and yt-dlp's id: either way the file cut
  // short is the attempt's own.
  for (std::string id : {"big", "vimeo-big"}) {
    SCOPED_TRACE(id);
    const fs::path folder = w.downloads() / id;
    w.write_settings([&](AppSettings& s) { s.downloadDirectory = folder.string(); });
    ::unlink(pids_file().c_str());
    // The drive holds less than the clip: yt-dlp's move into it fails.
    OwnDrive drive(folder, 512 * 1024);
    if (!drive.mounted()) GTEST_SKIP() << "a small drive needs the right to mount";
    const std::string link = page_link("big");
    DownloadJob done = run_job(link, "mp4", "720", id);
    EXPECT_EQ(done.status, DownloadStatus::Failed);
    EXPECT_EQ(done.error, std::string(kDriveFullMessage)) << why(done);
    ASSERT_TRUE(done.technicalDetails);
    EXPECT_NE(done.technicalDetails->find("No space left on device"), std::string::npos)
        << why(done);
    EXPECT_EQ(pids().size(), 1u) << "a full drive is not retried";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});

    // Once there is room, a retry saves the whole clip.
    ASSERT_TRUE(drive.grow(16 * 1024 * 1024));
    DownloadJob again = run_job(link, "mp4", "720", id);
    ASSERT_EQ(again.status, DownloadStatus::Completed) << why(again);
    EXPECT_EQ(again.outputPath, (folder / "Test clip [big] [720p].mp4").string());
    EXPECT_EQ(file_bytes(*again.outputPath), file_bytes(big_clip()));
  }
}

TEST_F(RealYtdlp, AFailedAttemptRemovesNothingItDidNotWrite) {
  // The video and the sound of one video in one queue, as the worker runs
  // them with a limit of 2: the sound fails after the video is saved, and
  // meanwhile the user wrote a note that carries the video's tags.
  QueueOptions options;
  options.job.backoff_step = milliseconds(5);
  options.notices = &batch_;
  auto queue = std::make_shared<DownloadQueue>(ctx, 2, options);
  VideoItem v;
  v.id = "pair";
  v.url = page_link("pair");
  v.title = "Test clip";
  v.available = true;
  queue->enqueue_videos({{v}, "mp4", "best"});
  queue->enqueue_videos({{v}, "mp3", "best"});
  auto video = queue->next_queued_job();
  ASSERT_TRUE(video);
  std::thread video_task([&] { run_download_job(video->job, video->cancel, queue); });
  ASSERT_TRUE(testing::eventually([&] { return web_.pair_pages() >= 1; }));
  auto sound = queue->next_queued_job();
  ASSERT_TRUE(sound);
  ASSERT_EQ(sound->job.format, "mp3");
  std::thread sound_task([&] { run_download_job(sound->job, sound->cancel, queue); });
  video_task.join();
  ASSERT_TRUE(testing::eventually([&] { return web_.pair_pages() >= 2; }));
  const fs::path note = w.downloads() / "notes [pair] [best].txt";
  std::ofstream(note) << "mine";
  web_.release();
  sound_task.join();

  auto job_of = [&](const std::string& id) {
    for (auto& j : queue->queue_snapshot())
      if (j.id == id) return j;
    return DownloadJob{};
  };
  const DownloadJob saved = job_of(video->job.id);
  const DownloadJob failed = job_of(sound->job.id);
  ASSERT_EQ(saved.status, DownloadStatus::Completed) << why(saved);
  EXPECT_EQ(failed.status, DownloadStatus::Failed) << why(failed);
  const fs::path expected = out_file("best", "mp4", "pair");
  EXPECT_EQ(saved.outputPath, expected.string());
  EXPECT_EQ(file_bytes(expected), web_.clip());
  EXPECT_EQ(file_bytes(note), "mine");
  EXPECT_EQ(names_in(w.downloads()),
            (std::vector<std::string>{expected.filename().string(), note.filename().string()}));
}

TEST_F(RealYtdlp, ASoundJobNeverTakesTheVideoJobsFile) {
  // The site offers one file with picture and sound: the sound job fetches
  // it and extracts the sound, and must not find the video job's file
  // under its own name, extract from it and delete it.
  DownloadJob video = run_job(page_link(kVideoId), "mp4", "best");
  ASSERT_EQ(video.status, DownloadStatus::Completed) << why(video);
  const fs::path mp4 = out_file("best");
  ASSERT_EQ(video.outputPath, mp4.string());
  DownloadJob sound = run_job(page_link(kVideoId), "mp3", "best");
  ASSERT_EQ(sound.status, DownloadStatus::Completed) << why(sound);
  const fs::path mp3 = out_file("audio", "mp3");
  EXPECT_EQ(sound.outputPath, mp3.string());
  EXPECT_EQ(file_bytes(mp4), web_.clip());
  EXPECT_EQ(check_whole_file(ctx, mp3.string(), wanted_streams("mp3"), milliseconds(20000)),
            WholeFile::Whole);
  EXPECT_EQ(names_in(w.downloads()),
            (std::vector<std::string>{mp3.filename().string(), mp4.filename().string()}));
}

TEST_F(RealYtdlp, AFileUnderTheJobsNameIsSkippedOnlyWhenItIsTheWholeDownload) {
  w.write_settings([](AppSettings& s) { s.skipExisting = true; });
  std::string noise(300000, '\0');
  std::mt19937 random(38);
  for (auto& c : noise) c = static_cast<char>(random());
  struct Case {
    std::string name;
    std::string format;
    fs::path file;
    std::string bytes;
  } cases[] = {
      // Random bytes under the video job's final name.
      {"random bytes", "mp4", out_file("720p"), noise},
      // A silent video under the sound job's name: yt-dlp takes it for the
      // download, fails to extract any sound and exits 1.
      {"silent video", "mp3", out_file("audio", "mp4"), file_bytes(testing::Clips::video())},
  };
  for (const auto& c : cases) {
    std::ofstream(c.file, std::ios::binary) << c.bytes;
    const auto time = fs::last_write_time(c.file);
    auto job = job_for(kVideoId, c.format, c.format == "mp3" ? "best" : "720");
    auto r = attempt(job);
    ASSERT_TRUE(r.ok()) << app_error_message(r.error());
    EXPECT_EQ(r->status, DownloadStatus::Failed) << c.name << ": " << why(*r);
    EXPECT_EQ(r->outputPath, std::nullopt) << c.name;
    ASSERT_TRUE(r->technicalDetails) << c.name;
    EXPECT_NE(r->technicalDetails->find(c.file.string()), std::string::npos) << why(*r);
    // The file is left exactly as it was, and nothing else stays.
    EXPECT_EQ(file_bytes(c.file), c.bytes) << c.name;
    EXPECT_EQ(fs::last_write_time(c.file), time) << c.name;
    EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{c.file.filename().string()})
        << c.name;
    fs::remove(c.file);
  }
}

TEST_F(RealYtdlp, AFileCutInsideItsIndexIsNotCompleted) {
  // The server sends the whole of what it has: an mp4 whose index at the end
  // lost the part that describes the sound. ffprobe reads the rest.
  auto job = job_for("trailcut", "mp4", "720");
  auto r = attempt(job);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  EXPECT_EQ(r->status, DownloadStatus::Failed) << why(*r);
  EXPECT_EQ(r->error, std::string(kIncompleteFileMessage)) << why(*r);
  EXPECT_EQ(r->outputPath, std::nullopt);
  EXPECT_TRUE(fs::is_empty(w.downloads()));
}

// This process's variables for one test; yt-dlp inherits them.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(RealYtdlp, ACookieBrowserWithoutAProfileFailsAtOnceNamingIt) {
  // yt-dlp looks for the browser's profile under the home it runs with.
  const fs::path home = w.dir().path() / "home-without-browsers";
  fs::create_directories(home);
  ScopedVariable home_var("HOME", home.string());
  ScopedVariable config_var("XDG_CONFIG_HOME", (home / ".config").string());
  w.write_settings([](AppSettings& s) {
    s.authMode = "browser";
    s.browser = "firefox";
  });
  DownloadJob done = run_job(page_link(kVideoId), "mp4", "720");
  EXPECT_EQ(done.status, DownloadStatus::Failed);
  EXPECT_EQ(done.error, failure_message(FailureKind::CookieBrowserMissing, "firefox")) << why(done);
  EXPECT_EQ(done.errorKind, "cookie_browser_missing");
  EXPECT_EQ(pids().size(), 1u) << "a missing browser is not retried";
  ASSERT_TRUE(done.technicalDetails);
  EXPECT_NE(done.technicalDetails->find("could not find firefox cookies database in '" +
                                        (home / ".config").string()),
            std::string::npos)
      << why(done);
  EXPECT_EQ(names_in(w.downloads()), std::vector<std::string>{});
}

TEST_F(RealYtdlp, AFailureIsRetriedByItsCauseNotByTheTitle) {
  // The title holds a phrase of a failure no retry mends; the failure is a
  // connection lost half-way, which a retry does mend.
  DownloadJob done =
      run_job(page_link("flaky"), "mp4", "720", "flaky", "Permission Denied to the Party");
  ASSERT_EQ(done.status, DownloadStatus::Completed) << why(done);
  EXPECT_EQ(pids().size(), 2u) << "the second attempt continues the first";
  const fs::path expected = w.downloads() / "Permission Denied to the Party [flaky] [720p].mp4";
  EXPECT_EQ(done.outputPath, expected.string());
  EXPECT_EQ(file_bytes(expected), web_.clip());
}

}  // namespace
}  // namespace halvexa
