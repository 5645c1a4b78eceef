#pragma once
// The replacement of the yt-dlp executable by a newer release.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace halvexa {

inline constexpr size_t kMinYtdlpBinarySize = 1'000'000;

// Replaces `target` by `bytes`: written to target + ".new" (mode 0755,
// synced), then renamed over the target in one step, so the target is the
// old file or the new one at every moment. Fewer than 1,000,000 bytes:
// Message "The yt-dlp download did not complete successfully." and the
// target is untouched. File-system failures are Io and leave the target as
// it was and no ".new".
Status install_ytdlp_binary(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvexa
