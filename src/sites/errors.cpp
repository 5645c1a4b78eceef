#include "sites/errors.hpp"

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

// The browser a "could not find <browser> cookies database" line names.
std::optional<std::string> cookie_browser_of(std::string_view text) {
  constexpr std::string_view lead = "could not find ";
  constexpr std::string_view tail = " cookies database";
  for (size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
    std::string_view rest = text.substr(at + lead.size());
    size_t end = rest.find(tail);
    if (end != std::string_view::npos && end > 0 &&
        rest.substr(0, end).find_first_of(" \n") == std::string_view::npos)
      return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

// clang-format off
constexpr std::string_view kDiskFull[] = {"no space left on device", "errno 28", "disk quota exceeded"};
constexpr std::string_view kReadOnly[] = {"read-only file system", "errno 30"};
// yt-dlp's words when the chosen browser has no profile on this system.
constexpr std::string_view kCookieDatabase[] = {"cookies database"};
constexpr std::string_view kCouldNotFind[] = {"could not find"};
constexpr std::string_view kPrivate[] = {"private video"};
constexpr std::string_view kUnavailable[] = {
    "video unavailable", "video is unavailable", "this video is not available", "has been removed",
    "account associated with this video has been terminated"};
constexpr std::string_view kAge[] = {"age-restricted", "confirm your age"};
constexpr std::string_view kLogin[] = {
    "login required", "log in", "login to", "requires authentication", "use --cookies",
    "cookies-from-browser", "this content isn't available", "not available to everyone",
    "sign in to confirm"};
constexpr std::string_view kDrm[] = {"drm"};
constexpr std::string_view kUnsupportedUrl[] = {"unsupported url"};
constexpr std::string_view kMembers[] = {"members-only", "join this channel", "channel membership"};
constexpr std::string_view kTooMany[] = {"http error 429", "too many requests"};
// The current yt-dlp words a failed name look-up its own way ("Unable to
// download API page: ... Failed to resolve 'www.youtube.com' ([Errno -2]
// Name or service not known)").
constexpr std::string_view kNetwork[] = {
    "unable to download webpage", "urlopen error", "network is unreachable", "timed out",
    "temporary failure in name resolution", "failed to resolve"};
constexpr std::string_view kFormat[] = {"requested format is not available", "requested format not available"};
constexpr std::string_view kFfmpeg[] = {"ffmpeg"};
constexpr std::string_view kNotInstalled[] = {"not found", "is not installed"};
constexpr std::string_view kOutdated[] = {"only images", "po token"};
constexpr std::string_view kSignature[] = {"signature"};
constexpr std::string_view kNChallenge[] = {"n challenge"};
constexpr std::string_view kPlaylist[] = {"unavailable videos"};
constexpr std::string_view kForbidden[] = {"http error 403"};
constexpr std::string_view kPermission[] = {"permission denied", "errno 13"};

constexpr FailurePhrases kRows[] = {
    {FailureKind::DiskFull, kDiskFull, {}},
    {FailureKind::ReadOnlyDrive, kReadOnly, {}},
    {FailureKind::CookieBrowserMissing, kCookieDatabase, kCouldNotFind},
    {FailureKind::PrivateVideo, kPrivate, {}},
    {FailureKind::VideoUnavailable, kUnavailable, {}},
    {FailureKind::AgeRestricted, kAge, {}},
    {FailureKind::LoginRequired, kLogin, {}},
    {FailureKind::Drm, kDrm, {}},
    {FailureKind::UnsupportedUrl, kUnsupportedUrl, {}},
    {FailureKind::MembersOnly, kMembers, {}},
    {FailureKind::Rejected, kTooMany, {}},
    {FailureKind::Network, kNetwork, {}},
    {FailureKind::QualityUnavailable, kFormat, {}},
    {FailureKind::FfmpegMissing, kFfmpeg, kNotInstalled},
    {FailureKind::OutdatedYtdlp, kSignature, kNChallenge},
    {FailureKind::OutdatedYtdlp, kOutdated, {}},
    {FailureKind::PlaylistUnavailableVideos, kPlaylist, {}},
    {FailureKind::Rejected, kForbidden, {}},
    // Last, so that no message of a row above changes; a drive that refuses
    // the file refuses it again on every retry.
    {FailureKind::PermissionDenied, kPermission, {}},
};
// clang-format on

bool row_matches(std::string_view text, const FailurePhrases& row) {
  auto any = [&](std::span<const std::string_view> phrases) {
    for (auto p : phrases)
      if (has(text, p)) return true;
    return false;
  };
  return any(row.phrases) && (row.also.empty() || any(row.also));
}

// A kind's message with its "{}" read as anything but nothing.
bool fits_template(std::string_view message, std::string_view templ) {
  size_t hole = templ.find("{}");
  if (hole == std::string_view::npos) return message == templ;
  std::string_view before = templ.substr(0, hole), after = templ.substr(hole + 2);
  return message.size() > before.size() + after.size() && message.starts_with(before) &&
         message.ends_with(after);
}

}  // namespace

static_assert([] {
  for (size_t i = 0; i < kFailureKinds.size(); ++i)
    if (static_cast<size_t>(kFailureKinds[i].kind) != i) return false;
  return kFailureKinds.back().kind == FailureKind::Unknown;
}());

std::span<const FailurePhrases> failure_phrase_rows() {
  return kRows;
}

std::string failure_message(FailureKind kind, std::string_view detail) {
  std::string out(failure_message(kind));
  if (size_t hole = out.find("{}"); hole != std::string::npos) out.replace(hole, 2, detail);
  return out;
}

std::optional<FailureKind> failure_kind_named(std::string_view name) {
  for (const auto& k : kFailureKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

Failure classify_ytdlp_failure(std::string_view error_text, bool cancelled) {
  if (cancelled) return {FailureKind::Cancelled, std::string(kDownloadCancelledMessage)};
  const std::string t = messages_of(error_text);
  for (const auto& row : kRows) {
    if (!row_matches(t, row)) continue;
    if (row.kind == FailureKind::CookieBrowserMissing) {
      // Only a line that names the browser is this failure.
      auto browser = cookie_browser_of(t);
      if (!browser) continue;
      return {row.kind, failure_message(row.kind, *browser)};
    }
    return {row.kind, std::string(failure_message(row.kind))};
  }
  return {FailureKind::Unknown, std::string(kDownloadFailedMessage)};
}

std::string classify_ytdlp_error(std::string_view error_text, bool cancelled) {
  return classify_ytdlp_failure(error_text, cancelled).message;
}

std::optional<FailureKind> own_failure_kind(std::string_view message) {
  for (const auto& k : kFailureKinds) {
    // Its message is the unknown failure's, which is no cause of its own.
    if (k.kind == FailureKind::PermissionDenied) continue;
    if (fits_template(message, k.message)) return k.kind;
  }
  return std::nullopt;
}

FailureKind failure_kind_of(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::MissingTool:
      return FailureKind::MissingTool;
    case ErrorKind::UnsupportedSite:
      return FailureKind::UnsupportedSite;
    case ErrorKind::Io: {
      // The system's words in the C locale, never the user's language.
      const FailureKind drive = classify_ytdlp_failure(error.detail, false).kind;
      if (drive == FailureKind::DiskFull || drive == FailureKind::ReadOnlyDrive ||
          drive == FailureKind::PermissionDenied)
        return drive;
      return FailureKind::FileSystem;
    }
    case ErrorKind::Message:
      return own_failure_kind(error.detail).value_or(FailureKind::Unknown);
    case ErrorKind::Json:
    case ErrorKind::Application:
      break;
  }
  return FailureKind::Unknown;
}

}  // namespace halvexa
