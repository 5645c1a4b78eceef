#pragma once
// The network services the commands reach and the limits of their requests.
// Each address defaults to the real service; tests point them at loopback
// servers and trust those servers' certificates.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/http.hpp"

namespace halvexa {

struct Services {
  // The yt-dlp project's release query and release downloads.
  std::string release_api = "https://api.github.com";
  std::string release_downloads = "https://github.com";
  // The connectivity check of the diagnostics.
  std::string connectivity = "https://www.youtube.com";
  std::chrono::milliseconds connectivity_timeout{5'000};

  // The application's own updates: the manifest's address and the key that
  // packages are verified against (both fixed when the program is built).
  std::string update_endpoint{config::kUpdateEndpoint};
  std::string update_pubkey{config::kUpdatePubkey};
  // The site named when an update cannot be installed; empty: the host of
  // the update endpoint.
  std::string download_site;
  // The program file an update replaces; empty: the running program.
  std::optional<std::filesystem::path> program_path;
  // Starts the replaced program in place of this one. Empty: the running
  // process is replaced at once (execv).
  std::function<void(const std::filesystem::path& program)> restart;

  // How long a tool's version run may take before it is killed.
  std::chrono::milliseconds version_timeout{8'000};
  // How long yt-dlp's own runs after an update and for its cache may take.
  std::chrono::milliseconds ytdlp_run_timeout{240'000};

  // Applied to every request of these services.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds stall_timeout{30};
  // Certificates trusted in place of the system's (a test server's).
  std::optional<std::filesystem::path> ca_file;
};

// Client options for one request to these services: the user agent, the
// limits above and the trusted certificates.
inline http::ClientOptions service_client_options(const Services& s) {
  http::ClientOptions o;
  o.connect_timeout = s.connect_timeout;
  o.stall_timeout = s.stall_timeout;
  o.ca_file = s.ca_file;
  return o;
}

}  // namespace halvexa
