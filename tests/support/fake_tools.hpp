#pragma once
// Stand-in tools for tests: the scripted yt-dlp of tests/fakes and small
// helpers to watch the processes it starts.

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace halvexa::testing {

inline std::filesystem::path fake_ytdlp_script() {
  return std::filesystem::path(HALVEXA_FAKES_DIR) / "fake-ytdlp";
}

// Links the stand-in yt-dlp into `dir` under `name` and writes its scenario
// (JSON text) beside it. Returns the path to start.
inline std::filesystem::path install_fake_ytdlp(const std::filesystem::path& dir,
                                                std::string_view scenario_json,
                                                const std::string& name = "yt-dlp") {
  std::filesystem::create_directories(dir);
  auto link = dir / name;
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(fake_ytdlp_script(), link);
  std::ofstream(dir / "scenario.json", std::ios::binary) << scenario_json;
  return link;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits (briefly; the limit is only a safety net) until `path` holds text.
inline std::optional<std::string> wait_for_text(
    const std::filesystem::path& path,
    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto text = read_text(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// A /proc file's text; empty when the process ended before or while it was
// read (the stream library throws on that read error).
inline std::string read_proc_text(const std::filesystem::path& path) {
  try {
    std::ifstream in(path);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// True when `pid` no longer runs: gone, or a zombie waiting for its reaper.
inline bool process_gone(pid_t pid) {
  std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// Running (non-zombie) processes whose process group is `pgid`.
inline int live_group_members(pid_t pgid) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_proc_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ")": state, ppid, pgrp.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

// Waits until no process of group `pgid` runs any more.
inline bool wait_group_empty(pid_t pgid,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (live_group_members(pgid) > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until `pid` is gone; a killed process takes a moment to die.
inline bool wait_gone(pid_t pid,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return process_gone(pid);
}

// Waits until `pid` has been reaped: no process, not even a zombie, has the
// number any more.
inline bool wait_reaped(pid_t pid,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  auto reaped = [pid] { return read_proc_text("/proc/" + std::to_string(pid) + "/stat").empty(); };
  while (std::chrono::steady_clock::now() < until) {
    if (reaped()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return reaped();
}

}  // namespace halvexa::testing
