#pragma once
// The application's own updates: a JSON manifest fetched over HTTPS names
// the newest version and, per platform, its package and minisign signature.
//
//   {"version": "1.3.0", "notes": "...", "pub_date": "2025-05-01T08:30:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// A package is installed only when its version is newer than the running
// one and its signature verifies against the key built into the program;
// it then replaces the program file beside itself, and the program restarts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace halvexa::commands {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kUpdatesNotSetUpText =
    "Automatic updates are not set up in this build yet.";
inline constexpr std::string_view kUpdateCheckFailedText =
    "Could not check for updates right now. Check your connection and try again later.";
inline constexpr std::string_view kAlreadyLatestText = "You already have the latest version.";
// Above this a package is refused before it is verified.
inline constexpr std::size_t kMaxUpdatePackageSize = 256u * 1024u * 1024u;
inline constexpr std::size_t kMaxManifestSize = 1024u * 1024u;

// Whether the key is one updates can be checked against: present, not
// blank, and not the "PLACEHOLDER" marker of an unconfigured build.
bool updater_configured(std::string_view pubkey);

// Dot-separated whole numbers ("1.2.0"); nothing for any other text.
std::optional<std::vector<uint64_t>> parse_version(std::string_view text);
// True when `offered` is a strictly higher version than `running`; missing
// trailing parts count as zero.
bool is_newer_version(const std::vector<uint64_t>& offered, const std::vector<uint64_t>& running);

// An RFC 3339 publication time as "2025-05-01 8:30:00.0 +00:00:00";
// nothing when the text is not such a time.
std::optional<std::string> update_date_text(std::string_view rfc3339);

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already as update_date_text
  std::optional<std::string> url;   // of this platform's package
  std::optional<std::string> signature;
};
// The manifest's fields; a Message error names what is malformed.
Result<UpdateManifest> read_update_manifest(const json::Value& value);

// The host part of an https:// address ("updates.example.com").
std::string address_host(std::string_view url);

}  // namespace halvexa::commands
