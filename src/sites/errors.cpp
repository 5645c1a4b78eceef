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

// yt-dlp writes "ERROR: [extractor] id: message". The extractor name and the
// id are no part of the message (an id may well hold "drm"), so each line
// keeps only what follows them.
std::string_view message_of_line(std::string_view line) {
  std::string_view rest = line;
  for (std::string_view level : {"ERROR: ", "WARNING: "}) {
    if (rest.starts_with(level)) {
      rest.remove_prefix(level.size());
      break;
    }
  }
  if (!rest.starts_with('[')) return line;
  size_t close = rest.find("] ");
  if (close == std::string_view::npos || rest.find(' ') < close) return line;
  rest.remove_prefix(close + 2);
  // The id is one token ended by ": "; a message that starts with a word
  // and a space has no id in front.
  size_t colon = rest.find(": ");
  size_t space = rest.find(' ');
  if (colon != std::string_view::npos && colon > 0 && colon < space) rest.remove_prefix(colon + 2);
  return rest;
}

std::string messages_of(std::string_view error_text) {
  std::string out;
  for (std::string_view line : text::split(error_text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.empty()) out += '\n';
    out += message_of_line(line);
  }
  return lower_for_matching(out);
}

bool is_word_char(char c) {
  return text::is_ascii_alnum(c) || c == '_';
}

// A phrase counts where it begins a word ("log in" is not found in "dialog
// index"); a phrase of one word must also end one ("drm" is not found in
// "hydrmodule").
bool has(std::string_view text, std::string_view phrase) {
  const bool one_word = phrase.find(' ') == std::string_view::npos;
  for (size_t at = text.find(phrase); at != std::string_view::npos;
       at = text.find(phrase, at + 1)) {
    if (at > 0 && is_word_char(text[at - 1]) && is_word_char(phrase.front())) continue;
    const size_t end = at + phrase.size();
    if (one_word && end < text.size() && is_word_char(text[end]) && is_word_char(phrase.back()))
      continue;
    return true;
  }
  return false;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (auto p : phrases)
    if (has(text, p)) return true;
  return false;
}

}  // namespace

std::string classify_ytdlp_error(std::string_view error_text, bool cancelled) {
  if (cancelled) return std::string(kDownloadCancelledMessage);
  const std::string t = messages_of(error_text);

  if (has_any(t, {"no space left on device", "errno 28", "disk quota exceeded"}))
    return "There is not enough free space to save the download.";
  if (has_any(t, {"read-only file system", "errno 30"}))
    return "The download folder is on a read-only drive.";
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
  // The current yt-dlp words a failed name look-up its own way ("Unable to
  // download API page: ... Failed to resolve 'www.youtube.com' ([Errno -2]
  // Name or service not known)").
  if (has_any(t, {"unable to download webpage", "urlopen error", "network is unreachable",
                  "timed out", "temporary failure in name resolution", "failed to resolve"}))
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
