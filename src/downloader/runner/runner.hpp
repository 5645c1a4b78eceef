#pragma once
// yt-dlp runs whose whole output is wanted at once, the version probes, the
// reading of JSON out of yt-dlp's output, the kill of a child's process
// group and the replacement of the yt-dlp executable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "records/answers.hpp"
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

// Runs yt-dlp from tools.ytdlp with exactly `args`, standard input from the
// null device, PYTHONUNBUFFERED=1, PYTHONIOENCODING=utf-8 and PYTHONUTF8=1
// set over the inherited environment, both streams read together. Io when
// it cannot be started (an argument with a NUL byte included) or collected;
// Message kCaptureTimeoutText when the time-out passes, after the child's
// whole process group has been killed.
Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  uint64_t timeout_seconds);
Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  std::chrono::steady_clock::duration timeout);

inline constexpr std::chrono::seconds kVersionProbeTimeout{8};

// The first non-blank line of the program's standard output, else of its
// standard error; absent when it cannot be started, prints nothing but white
// space, or does not end within `timeout` (it is then killed and reaped).
// The environment is inherited unchanged; the exit code is ignored.
std::optional<std::string> tool_version_line(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::steady_clock::duration timeout = kVersionProbeTimeout);

// yt-dlp found (with its "--version" line, which may be absent) or not.
ToolStatus probe_ytdlp_status(const ToolContext& ctx,
                              std::chrono::steady_clock::duration timeout = kVersionProbeTimeout);

// The first line (split at "\n", a "\r" before it dropped) that is not empty
// once trimmed of white space, trimmed.
std::optional<std::string> first_nonempty_line(std::string_view text);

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

inline constexpr size_t kMinYtdlpBinarySize = 1'000'000;

// Replaces `target` by `bytes`: written to target + ".new" (mode 0755,
// synced), the old file moved to target + ".bak", the new one renamed into
// place, the backup removed. Fewer than 1,000,000 bytes: Message "The yt-dlp
// download did not complete successfully." and the target is untouched. A
// failed final rename puts the backup back. File-system failures are Io.
Status install_ytdlp_binary(const std::filesystem::path& target, std::string_view bytes);

// The path as text (lossy). A backslash is an ordinary file-name byte on
// Linux, so no path is rewritten here; on Windows every "\" becomes "/".
std::string path_to_forward_slashes(const std::filesystem::path& path);

}  // namespace halvexa
