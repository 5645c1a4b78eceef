#pragma once
// Which streams yt-dlp downloads for a job: the format selector and sort
// order of a video job, the audio extraction options of an audio job.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "sites/errors.hpp"

namespace halvexa {

inline constexpr std::string_view kQualityUnavailableMessage =
    failure_message(FailureKind::QualityUnavailable);
inline constexpr std::string_view kUnsupportedFormatMessage =
    failure_message(FailureKind::UnsupportedFormat);

// Format "mp3": "-f", S, "-x", "--audio-format", C, "--audio-quality", "0",
// C being "m4a" when `audio_only_container` is exactly "m4a", else "mp3".
// Format "mp4" with quality "best", "2160", "1440", "1080", "720", "480" or
// "360": "-f", S, "-S", T, "--format-sort-force", "--check-formats",
// "--merge-output-format", "mp4". A chosen audio language is preferred, with
// any audio stream as the fallback. Any other quality of an mp4 job is
// kQualityUnavailableMessage, any other format kUnsupportedFormatMessage.
Result<std::vector<std::string>> build_format_selector(
    std::string_view format, std::string_view quality,
    const std::optional<std::string>& audio_language, std::string_view audio_only_container);

}  // namespace halvexa
