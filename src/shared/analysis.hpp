#pragma once
// The parameters of link analyses that the application context carries:
// the oEmbed service address and the time limits, which tests shorten and
// point at loopback servers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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
  AnalysisTimeouts timeouts;
  std::string oembed_endpoint = default_oembed_endpoint();
  // Trusted in place of the system's certificates (a test's loopback server).
  std::optional<std::filesystem::path> ca_file;
};

}  // namespace halvexa
