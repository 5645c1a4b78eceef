#pragma once
// Version probes of the outside tools.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

inline constexpr std::chrono::seconds kVersionProbeTimeout{8};

// The first non-blank line of the program's standard output, else of its
// standard error; absent when it cannot be started, prints nothing but white
// space, or does not end within `timeout` or before `stop` (it is then
// killed and reaped). The environment is inherited unchanged; the exit code
// is ignored.
std::optional<std::string> tool_version_line(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::steady_clock::duration timeout = kVersionProbeTimeout, std::stop_token stop = {});

// yt-dlp found (with its "--version" line, which may be absent) or not.
ToolStatus probe_ytdlp_status(const ToolContext& ctx,
                              std::chrono::steady_clock::duration timeout = kVersionProbeTimeout,
                              std::stop_token stop = {});

// The first line (split at "\n", a "\r" before it dropped) that is not empty
// once trimmed of white space, trimmed.
std::optional<std::string> first_nonempty_line(std::string_view text);

}  // namespace halvexa
