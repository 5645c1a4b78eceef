#pragma once
// What a failed yt-dlp run (or a download that could not run it) means: one
// table of failure kinds, each with the user's message, whether a retry can
// mend it and whether it points to an outdated yt-dlp, and the ordered
// phrase rows that read a kind out of what yt-dlp wrote on its standard
// error. The classifier, the download's retry decision and the page's
// update hint (through the kind's name in download://status and
// config/contract.json) all read this table.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace halvexa {

enum class FailureKind {
  // Read out of yt-dlp's text.
  DiskFull,
  ReadOnlyDrive,
  CookieBrowserMissing,
  PrivateVideo,
  VideoUnavailable,
  AgeRestricted,
  LoginRequired,
  Drm,
  UnsupportedUrl,
  MembersOnly,
  Rejected,
  Network,
  QualityUnavailable,
  FfmpegMissing,
  OutdatedYtdlp,
  PlaylistUnavailableVideos,
  PermissionDenied,
  // The program's own failures of a download.
  Cancelled,
  NoFile,
  IncompleteFile,
  FolderReadOnly,
  FolderNotAllowed,
  FolderFull,
  FolderMissing,
  FolderUnusable,
  MissingTool,
  UnsupportedFormat,
  UnknownCookieBrowser,
  UnsupportedSite,
  FileSystem,
  // Nothing above: the cause is not known.
  Unknown,
};

struct FailureInfo {
  FailureKind kind;
  // The kind as the page reads it in download://status ("errorKind").
  std::string_view name;
  // The user's message. "{}" stands for what the failure names (a folder, a
  // browser, a tool) where the kind has one.
  std::string_view message;
  // A retry meets the same failure again.
  bool permanent;
  // Updating yt-dlp may mend it.
  bool suggests_update;
};

// One entry per kind, in the order of FailureKind.
inline constexpr std::array<FailureInfo, 31> kFailureKinds = {{
    {FailureKind::DiskFull, "disk_full", "There is not enough free space to save the download.",
     true, false},
    {FailureKind::ReadOnlyDrive, "read_only_drive", "The download folder is on a read-only drive.",
     true, false},
    {FailureKind::CookieBrowserMissing, "cookie_browser_missing",
     "The browser chosen for cookies, {}, is not installed or has no profile here. Choose "
     "another browser in Settings, or turn browser cookies off.",
     true, false},
    {FailureKind::PrivateVideo, "private_video", "Private video", true, false},
    {FailureKind::VideoUnavailable, "video_unavailable", "Video unavailable", true, false},
    {FailureKind::AgeRestricted, "age_restricted", "Age-restricted content requires authentication",
     true, false},
    {FailureKind::LoginRequired, "login_required",
     "This post is private or needs a login. Only public videos can be downloaded; for your own "
     "account, turn on browser cookies in Settings.",
     true, false},
    {FailureKind::Drm, "drm", "This video is DRM-protected and cannot be downloaded.", false,
     false},
    {FailureKind::UnsupportedUrl, "unsupported_url", "This link is not a video Halvexa can read.",
     false, false},
    {FailureKind::MembersOnly, "members_only",
     "This video requires channel membership or authentication", true, false},
    {FailureKind::Rejected, "rejected", "YouTube temporarily rejected the request", false, true},
    {FailureKind::Network, "network", "Network connection failed", false, false},
    {FailureKind::QualityUnavailable, "quality_unavailable", "Requested quality is unavailable",
     false, true},
    {FailureKind::FfmpegMissing, "ffmpeg_missing", "FFmpeg is missing or unavailable", true, false},
    {FailureKind::OutdatedYtdlp, "outdated_ytdlp", "yt-dlp needs to be updated", false, true},
    {FailureKind::PlaylistUnavailableVideos, "playlist_unavailable_videos",
     "Playlist contains unavailable videos", false, false},
    {FailureKind::PermissionDenied, "permission_denied", "The download could not be completed.",
     true, false},
    {FailureKind::Cancelled, "cancelled", "Download was cancelled", true, false},
    {FailureKind::NoFile, "no_file", "yt-dlp ended without saving a file.", true, false},
    {FailureKind::IncompleteFile, "incomplete_file",
     "The downloaded file is incomplete or damaged.", false, false},
    {FailureKind::FolderReadOnly, "folder_read_only",
     "The download folder is on a read-only drive: {}", true, false},
    {FailureKind::FolderNotAllowed, "folder_not_allowed",
     "Halvexa is not allowed to write to the download folder: {}", true, false},
    {FailureKind::FolderFull, "folder_full", "The download folder's drive is full: {}", true,
     false},
    {FailureKind::FolderMissing, "folder_missing",
     "The download folder cannot be found or made: {}", true, false},
    {FailureKind::FolderUnusable, "folder_unusable", "The download folder cannot be used: {}", true,
     false},
    {FailureKind::MissingTool, "missing_tool", "{} is missing or unavailable", true, false},
    {FailureKind::UnsupportedFormat, "unsupported_format", "Unsupported format", true, false},
    {FailureKind::UnknownCookieBrowser, "unknown_cookie_browser",
     "The browser for cookies is missing or unavailable. Choose one of: brave, chrome, chromium, "
     "edge, firefox, opera, safari, vivaldi, whale.",
     true, false},
    {FailureKind::UnsupportedSite, "unsupported_site", "This link is not from a supported site.",
     false, false},
    {FailureKind::FileSystem, "file_system", "File system error: {}", false, false},
    {FailureKind::Unknown, "unknown", "The download could not be completed.", false, true},
}};

constexpr const FailureInfo& failure_info(FailureKind kind) {
  return kFailureKinds[static_cast<size_t>(kind)];
}
// The message of a kind that names nothing.
constexpr std::string_view failure_message(FailureKind kind) {
  return failure_info(kind).message;
}
// The message with `detail` in place of "{}".
std::string failure_message(FailureKind kind, std::string_view detail);
std::optional<FailureKind> failure_kind_named(std::string_view name);

// One row of the classifier: the kind when the text holds any of `phrases`
// and, where `also` is not empty, any of `also` too.
struct FailurePhrases {
  FailureKind kind;
  std::span<const std::string_view> phrases;
  std::span<const std::string_view> also;
};

// The rows in the order they are tried; the first that matches decides.
std::span<const FailurePhrases> failure_phrase_rows();

inline constexpr std::string_view kDownloadCancelledMessage =
    failure_message(FailureKind::Cancelled);
inline constexpr std::string_view kDownloadFailedMessage = failure_message(FailureKind::Unknown);
inline constexpr std::string_view kVideoUnavailableMessage =
    failure_message(FailureKind::VideoUnavailable);

struct Failure {
  FailureKind kind = FailureKind::Unknown;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// What yt-dlp wrote on its standard error, as a kind and its message. Every
// line is read without its "ERROR: [extractor] id: " lead,
// case-insensitively; phrases match from the start of a word, one-word
// phrases as whole words, and the first row that matches decides. A
// cancelled run is Cancelled whatever the text says.
Failure classify_ytdlp_failure(std::string_view error_text, bool cancelled);
// Its message alone.
std::string classify_ytdlp_error(std::string_view error_text, bool cancelled);

// The kind of one of the program's own failure messages (a kind's message,
// with whatever it names in place of "{}"); nothing for any other text.
std::optional<FailureKind> own_failure_kind(std::string_view message);

// The kind of an error that kept a download from running yt-dlp to an end:
// a missing tool, a refused link, one of the program's own messages, a
// file-system failure (a full, read-only or refusing drive by its system
// text), else Unknown.
FailureKind failure_kind_of(const AppError& error);

}  // namespace halvexa
