#pragma once
// The replacement of the yt-dlp executable by a newer release.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace halvexa {

inline constexpr size_t kMinYtdlpBinarySize = 1'000'000;

// Replaces `target` by `bytes`: written to target + ".new" (mode 0755,
// synced), the old file moved to target + ".bak", the new one renamed into
// place, the backup removed. Fewer than 1,000,000 bytes: Message "The yt-dlp
// download did not complete successfully." and the target is untouched. A
// failed final rename puts the backup back. File-system failures are Io.
Status install_ytdlp_binary(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvexa
