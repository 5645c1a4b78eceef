#pragma once
// User messages for the error texts that yt-dlp prints.

#include <string>
#include <string_view>

namespace halvexa {

inline constexpr std::string_view kDownloadCancelledMessage = "Download was cancelled";
inline constexpr std::string_view kDownloadFailedMessage = "The download could not be completed.";
inline constexpr std::string_view kVideoUnavailableMessage = "Video unavailable";

// One short sentence for what yt-dlp wrote on its standard error. The whole
// text is read, case-insensitively; the first matching phrase decides.
std::string classify_ytdlp_error(std::string_view error_text, bool cancelled);

}  // namespace halvexa
