#pragma once
// What an analysis needs of the application: the host for events, the
// environment for the settings and the tool lookup, and the service address
// and time limits, which tests shorten and point at loopback servers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/paths.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

// "https://" + YouTube's canonical host + "/oembed".
std::string default_oembed_endpoint();

struct AnalysisTimeouts {
  std::chrono::milliseconds oembed{6'000};  // each lookup, the whole answer
  std::chrono::milliseconds playlist{300'000};
  std::chrono::milliseconds site{90'000};
  std::chrono::milliseconds search{45'000};
  std::chrono::milliseconds probe_base{40'000};  // a batch probe: base plus per link
  std::chrono::milliseconds probe_per_link{8'000};
};

struct AnalysisContext {
  Host host;
  Env env = process_env();
  ToolContext tools = process_tool_context();  // where yt-dlp and ffmpeg are looked for
  AnalysisTimeouts timeouts;
  std::string oembed_endpoint = default_oembed_endpoint();
  // Trusted in place of the system's certificates (a test's loopback server).
  std::optional<std::filesystem::path> ca_file;

  // yt-dlp, then ffmpeg; the first that is missing is the error.
  Result<ToolPaths> resolve_tools() const;
};

}  // namespace halvexa
