/*
 * Asks a tool for its version by running it and keeping the first non-blank line it prints.
 * probe_ytdlp_status resolves yt-dlp afresh and then runs that probe on the path found.
 */
#include "tools_manager/versions.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace halvexa {

std::optional<std::string> tool_version_line(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::steady_clock::duration timeout,
                                             std::stop_token stop) {
  process::Command command;
  command.program = program;
  command.args = args;
  process::WaitOptions wait;
  wait.timeout = timeout;
  wait.stop = std::move(stop);
  auto outcome = process::run(command, wait);
  // Output is used only after a normal exit; a line printed before a timeout or stop is discarded.
  if (!outcome || outcome->ending != process::Ending::Exited) return std::nullopt;
  if (auto line = first_nonempty_line(text::lossy_utf8(outcome->out))) return line;
  return first_nonempty_line(text::lossy_utf8(outcome->err));
}

ToolStatus probe_ytdlp_status(const ToolContext& ctx, std::chrono::steady_clock::duration timeout,
                              std::stop_token stop) {
  auto found = resolve_ytdlp(ctx);
  if (!found) return ToolStatus{};
  ToolStatus status;
  // Being found is enough to count as installed, so a yt-dlp that hangs past the timeout is
  // reported as installed without a version.
  status.installed = true;
  status.version = tool_version_line(*found, {"--version"}, timeout, std::move(stop));
  status.path = fs::path_text(*found);
  return status;
}

std::optional<std::string> first_nonempty_line(std::string_view text) {
  for (auto line : text::lines(text)) {
    // For "\n  1.2 \nabc" the result is "1.2". It is copied into a string because callers pass
    // temporary text that a view would outlive.
    auto trimmed = text::trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace halvexa
