#pragma once
// The application's own updates: a JSON manifest fetched over HTTPS names
// the newest version and, per platform, its package and minisign signature.
//
//   {"version": "1.3.0", "notes": "...", "pub_date": "2025-05-01T08:30:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// The manifest is not signed; the package's minisign signature is, and its
// trusted comment names what the package is, in fields "key:value"
// separated by blanks or tabs:
//
//   trusted comment: timestamp:1767225600 version:1.3.0 platform:linux-x86_64
//
// A package is installed only when its signature verifies against the key
// built into the program and its signed version is the offered one, newer
// than the running one, for this platform; it then replaces the program
// file beside itself, and the program restarts without the one-time links
// it was started with.

#include <filesystem>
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

// Installing restarts the program, and a restart cancels every download
// that has not ended (queued, running or paused): an install refuses while
// any is unfinished, unless the user agreed to cancel them.
std::string unfinished_downloads_text(std::size_t count);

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

// The trusted comment of a .minisig text (or its Base64 form), as the
// signature's verification reads it; nothing when there is none.
std::optional<std::string> signed_trusted_comment(std::string_view signature);
// The value of the one "key:value" field of a trusted comment; nothing when
// the key is missing or named twice.
std::optional<std::string> comment_field(std::string_view comment, std::string_view key);
// Why an offered update was not installed. Each cause tells the user what
// helps: the download site only where a package fetched by hand can do
// better than the one refused.
enum class UpdateRefusalCause {
  // The package is not what the key signed: damaged or altered. A copy
  // fetched by hand would skip the one check that caught it, so trying
  // again later is all that helps.
  Signature,
  // Genuinely signed, but another version or another system's build than
  // offered: the update server is wrong, the download site is not.
  Version,
  Platform,
  // The package could not be fetched, or is not one a release would be.
  Download,
  Package,
  // The program's own file cannot be replaced by this user.
  ProgramFolder,
  // Writing the new program failed (a full disk): only that fixed helps.
  Write,
};

struct UpdateRefusal {
  UpdateRefusalCause cause;
  std::string reason;  // what the page shows after the cause's opening
  std::string log;     // the updater's text, for the log
};

// The text the page shows for a refused package; `site` is the bare host
// name of the download site.
std::string update_refusal_text(const UpdateRefusal& refusal, std::string_view site);

// Nothing when the (already verified) signature's comment names this
// platform and the offered version, and that version is newer than the
// running one; else why not.
std::optional<UpdateRefusal> check_signed_release(std::string_view signature,
                                                  std::string_view offered,
                                                  std::string_view running);

// The arguments to start the updated program with: the original ones
// without the halvexa: links, which were handled already.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);
// Replaces this process with `program`, started with restart_arguments of
// `args` (the program's own first). Returns only when that fails.
void exec_updated_program(const std::filesystem::path& program,
                          const std::vector<std::string>& args);

// The host part of an https:// address ("updates.example.com").
std::string address_host(std::string_view url);

}  // namespace halvexa::commands
