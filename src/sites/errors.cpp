#include "sites/errors.hpp"

#include <initializer_list>

#include "core/text.hpp"

namespace halvexa {
namespace {

// Lower-cases for phrase matching. The phrases are ASCII, so besides the
// ASCII letters only the characters whose lower-case form is ASCII matter:
// the Kelvin sign becomes "k". Every other character is kept as it is, which
// can never create or break an ASCII match.
std::string lower_for_matching(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // U+212A KELVIN SIGN is E2 84 AA.
    if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0x84 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out += 'k';
      i += 2;
      continue;
    }
    out += text::ascii_lower(s[i]);
  }
  return out;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool has(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

}  // namespace

std::string classify_ytdlp_error(std::string_view error_text, bool cancelled) {
  if (cancelled) return std::string(kDownloadCancelledMessage);
  const std::string t = lower_for_matching(error_text);

  if (has(t, "private video")) return "Private video";
  if (has_any(t, {"video unavailable", "video is unavailable", "this video is not available",
                  "has been removed"}))
    return std::string(kVideoUnavailableMessage);
  if (has_any(t, {"age-restricted", "confirm your age"}))
    return "Age-restricted content requires authentication";
  if (has_any(
          t, {"login required", "log in", "login to", "requires authentication", "use --cookies",
              "cookies-from-browser", "this content isn't available", "not available to everyone"}))
    return "This post is private or needs a login. Only public videos can be downloaded; for "
           "your own account, turn on browser cookies in Settings.";
  if (has(t, "drm")) return "This video is DRM-protected and cannot be downloaded.";
  if (has(t, "unsupported url")) return "This link is not a video Halvexa can read.";
  if (has_any(t, {"members-only", "join this channel"}))
    return "This video requires channel membership or authentication";
  if (has_any(t, {"http error 429", "too many requests"}))
    return "YouTube temporarily rejected the request";
  if (has_any(t, {"unable to download webpage", "urlopen error", "network is unreachable",
                  "timed out", "temporary failure in name resolution"}))
    return "Network connection failed";
  if (has_any(t, {"requested format is not available", "requested format not available"}))
    return "Requested quality is unavailable";
  if (has(t, "ffmpeg") && has_any(t, {"not found", "is not installed"}))
    return "FFmpeg is missing or unavailable";
  if ((has(t, "signature") && has(t, "n challenge")) || has_any(t, {"only images", "po token"}))
    return "yt-dlp needs to be updated";
  if (has(t, "unavailable videos")) return "Playlist contains unavailable videos";
  if (has(t, "http error 403")) return "YouTube temporarily rejected the request";
  return std::string(kDownloadFailedMessage);
}

}  // namespace halvexa
