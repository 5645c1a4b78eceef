#pragma once
// User messages for the error texts that yt-dlp prints.

#include <string>
#include <string_view>

namespace halvexa {

inline constexpr std::string_view kDownloadCancelledMessage = "Download was cancelled";
inline constexpr std::string_view kDownloadFailedMessage = "The download could not be completed.";
inline constexpr std::string_view kVideoUnavailableMessage = "Video unavailable";

// One short sentence for what yt-dlp wrote on its standard error. Every line
// is read without its "ERROR: [extractor] id: " lead, case-insensitively;
// phrases match from the start of a word, one-word phrases as whole words,
// and the first row of phrases that matches decides.
std::string classify_ytdlp_error(std::string_view error_text, bool cancelled);

}  // namespace halvexa
