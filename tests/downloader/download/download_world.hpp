#pragma once
// A small world for download tests: a temporary home and download folder,
// the stand-in yt-dlp with a scenario, Debian's ffmpeg and ffprobe, clips
// made with that ffmpeg, and checks that a run left no process, zombie or
// descriptor behind.

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "media/clips.hpp"
#include "records/download.hpp"
#include "shared/context.hpp"
#include "stores/settings.hpp"
#include "support/fake_tools.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

namespace halvexa::testing {

// The open descriptors of this process.
inline std::set<int> open_fds() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return fds;
  int own = ::dirfd(d);
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(d);
  return fds;
}

// Children of this process that ended and were never reaped.
inline int zombie_children() {
  int count = 0;
  std::error_code ec;
  const long self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_proc_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    long ppid = std::atol(stat.c_str() + close + 4);
    if (ppid == self && state == 'Z') ++count;
  }
  return count;
}

// A clip of the given size made by ffmpeg, once per test program.
inline std::filesystem::path sized_clip(const std::string& size) {
  static std::map<std::string, std::filesystem::path> made;
  auto it = made.find(size);
  if (it != made.end()) return it->second;
  auto p = detail::make_video("clip-" + size + ".mp4", size, 2, 1, true);
  made[size] = p;
  return p;
}

// A clip made once per test program by ffmpeg with `args` (the output file
// is added at the end).
inline const std::filesystem::path& made_clip(const std::string& name,
                                              const std::vector<std::string>& args) {
  static std::map<std::string, std::filesystem::path> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  auto out = detail::clip_dir() / name;
  auto all = args;
  all.push_back(out.string());
  detail::make_clip(all);
  return made[name] = out;
}

inline const std::filesystem::path& mp3_clip() {
  return made_clip("sound.mp3",
                   {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                    "libmp3lame"});
}

class DownloadWorld {
 public:
  DownloadWorld() {
    std::filesystem::create_directories(downloads());
    write_settings({});
    set_scenario(json::Value::object());
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path downloads() const { return dir_.path() / "Downloads"; }
  std::filesystem::path temp_root() const {
    return home() / ".local" / "share" / "com.halvexa.app" / "temp";
  }
  std::filesystem::path runs_file() const { return dir_.path() / "runs.jsonl"; }
  const TempDir& dir() const { return dir_; }

  // The settings file, from the defaults with `change` applied.
  void write_settings(const std::function<void(AppSettings&)>& change) {
    AppSettings s;
    s.downloadDirectory = downloads().string();
    s.embedMetadata = false;
    s.embedChapters = false;
    if (change) change(s);
    auto dir = home() / ".config" / "com.halvexa.app";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << serialize_app_settings_pretty(s);
  }
  AppSettings settings() const { return load_settings(env_from_map(env_map())); }

  // The scenario object gets the run record and, unless it has one, the
  // video id of test_job().
  void set_scenario(json::Value scenario) {
    scenario.set("record", runs_file().string());
    if (!scenario.find("video_id")) scenario.set("video_id", "abc123XYZ_0");
    ytdlp_ = install_fake_ytdlp(dir_.path() / "tools", json::write(scenario));
  }
  void set_scenario_text(std::string_view text) { set_scenario(json::parse(text).value()); }

  std::map<std::string, std::string> env_map() const {
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local" / "share").string()},
            {"PATH", ""},
            {"YT_DLP_PATH", ytdlp_.string()},
            {"FFMPEG_PATH", kRealFfmpeg.string()},
            {"FFPROBE_PATH", kRealFfprobe.string()}};
  }

  AppContext context(std::map<std::string, std::string> overrides = {}) {
    auto vars = env_map();
    for (auto& [k, v] : overrides) vars[k] = v;
    AppContext ctx;
    ctx.host = host_.host();
    ctx.env = env_from_map(vars);
    ctx.tools = ToolContext{env_from_map(vars), std::nullopt, std::nullopt, {}};
    return ctx;
  }

  // A queued YouTube job as the worker hands it over.
  static DownloadJob test_job(std::string format = "mp4", std::string quality = "1080") {
    DownloadJob job;
    job.id = "0b7e6a52-8f1c-4c1e-9a59-3f0c2d4e5a61";
    job.videoId = "abc123XYZ_0";
    job.url = "https://www.youtube.com/watch?v=abc123XYZ_0";
    job.title = "Test clip";
    job.format = std::move(format);
    job.quality = std::move(quality);
    job.status = DownloadStatus::Preparing;
    return job;
  }

  // The arguments and pids of every yt-dlp run so far.
  struct Run {
    std::vector<std::string> args;
    pid_t pid = 0;
  };
  std::vector<Run> runs() const {
    std::vector<Run> out;
    std::string text = read_text(runs_file());
    for (auto line : text::lines(text)) {
      if (line.empty()) continue;
      auto v = json::parse(line);
      if (!v.ok()) continue;
      Run run;
      for (const auto& a : v->find("argv")->as_array()) run.args.push_back(a.as_string());
      const json::Value* pid = v->find("pid");
      run.pid = static_cast<pid_t>(pid->type() == json::Value::Type::UInt ? pid->as_uint()
                                                                          : pid->as_int());
      out.push_back(std::move(run));
    }
    return out;
  }

  RecordingHost& host() { return host_; }

 private:
  TempDir dir_;
  std::filesystem::path ytdlp_;
  RecordingHost host_;
};

}  // namespace halvexa::testing
