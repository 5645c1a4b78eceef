#pragma once
// yt-dlp runs whose whole output is wanted at once, the reading of JSON out
// of their output, and the kill of a child's process group. Version probes
// and the replacement of yt-dlp live with the tool lookup (tools_manager).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// Everything one capture run printed, decoded lossily (one U+FFFD per
// ill-formed sequence, line endings untouched), and its exit code (128 +
// the signal when a signal ended it). A non-zero code is not an error here.
struct YtdlpOutput {
  std::string stdout_text;
  std::string stderr_text;
  uint32_t status = 0;
  bool operator==(const YtdlpOutput&) const = default;
};

inline constexpr std::string_view kCaptureTimeoutText = "Timed out while contacting YouTube.";
inline constexpr std::string_view kCaptureStoppedText = "The run was stopped.";

// Runs yt-dlp from tools.ytdlp with exactly `args`, standard input from the
// null device, PYTHONUNBUFFERED=1, PYTHONIOENCODING=utf-8 and PYTHONUTF8=1
// set over the inherited environment, both streams read together. Io when
// it cannot be started (an argument with a NUL byte included) or collected;
// Message kCaptureTimeoutText when the time-out passes, and
// kCaptureStoppedText when `stop` is requested (before the start included),
// after the child's whole process group has been killed.
Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  uint64_t timeout_seconds, std::stop_token stop = {});
Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  std::chrono::steady_clock::duration timeout,
                                  std::stop_token stop = {});

// The text from the first "{" to the last "}" read as one JSON value.
// Message "Could not read video information." when there is no such span;
// Json when it does not parse.
Result<json::Value> extract_json_object(std::string_view text);

// Every line that starts with "{" (once trimmed) and parses; when none does,
// extract_json_object of the whole text, if that works; else empty.
std::vector<json::Value> parse_json_lines(std::string_view text);

// Kills the process group whose leader is `pid` with everything in it: a
// child started by the process layer leads its own group, so this ends the
// tools it started too. Never reports anything; ids that would hit this
// process's own group or every process are ignored.
void kill_process_tree(uint32_t pid);

// The path as text (lossy). A backslash is an ordinary file-name byte on
// Linux, so no path is rewritten here; on Windows every "\" becomes "/".
std::string path_to_forward_slashes(const std::filesystem::path& path);

}  // namespace halvexa
