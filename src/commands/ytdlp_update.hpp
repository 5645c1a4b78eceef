#pragma once
// Keeping yt-dlp current: the pure parts of the release check and download.

#include <optional>
#include <string>
#include <string_view>

namespace halvexa::commands {

// The stand-alone Linux build among a yt-dlp release's files.
inline constexpr std::string_view kYtdlpReleaseAsset = "yt-dlp_linux";
inline constexpr std::string_view kYtdlpChecksumsAsset = "SHA2-256SUMS";
inline constexpr std::string_view kYtdlpDownloadFailedText =
    "The yt-dlp download did not complete successfully.";
// Above this a download is refused as not a yt-dlp build.
inline constexpr std::size_t kMaxYtdlpBinarySize = 200u * 1024u * 1024u;

// White space trimmed at both ends, then every leading lower-case "v" removed.
std::string normalize_version_tag(std::string_view tag);

// Whether a release tag may stand in a download address as it is: letters,
// digits, '.', '-' and '_' only.
bool is_plain_release_tag(std::string_view tag);

// The lower-case hex SHA-256 that a checksum list ("<hex>  <name>" lines, a
// '*' before the name allowed) gives for `name`.
std::optional<std::string> checksum_for(std::string_view sums, std::string_view name);

// The lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace halvexa::commands
