/*
 * Checks how yt-dlp's output and the program's own errors become a failure kind and a message for
 * the user. Phrase rows have a fixed precedence, so real_messages lists its samples in that order
 * and serves two tests: one reads each sample alone, the other joins them in pairs to pin which
 * row wins. Further tests walk kFailureKinds and failure_phrase_rows themselves, so a row added
 * there is exercised without a new sample. The last ones go backwards, from a finished message or
 * an AppError to its kind, and so tie the table's wording to the core's error texts.
 */
#include "sites/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace halvexa {
namespace {

// The expected texts are spelled out instead of being taken from failure_message, so a changed
// wording in the table fails the samples even where the kind is still right. Among the samples,
// only the missing cookie browser goes through failure_message, because its text carries the
// browser's name.
const std::string kPrivate = "Private video";
const std::string kUnavailable = "Video unavailable";
const std::string kAge = "Age-restricted content requires authentication";
const std::string kLogin =
    "This post is private or needs a login. Only public videos can be downloaded; for your own "
    "account, turn on browser cookies in Settings.";
const std::string kDrm = "This video is DRM-protected and cannot be downloaded.";
const std::string kUnsupported = "This link is not a video Halvexa can read.";
const std::string kMembers = "This video requires channel membership or authentication";
const std::string kRejected = "YouTube temporarily rejected the request";
const std::string kNetwork = "Network connection failed";
const std::string kFormat = "Requested quality is unavailable";
const std::string kFfmpeg = "FFmpeg is missing or unavailable";
const std::string kUpdate = "yt-dlp needs to be updated";
const std::string kPlaylist = "Playlist contains unavailable videos";
const std::string kFailed = "The download could not be completed.";

// Pairs a whole yt-dlp output, which may span several lines, with the message the user should see.
struct Case {
  std::string text;
  std::string message;
};

// Error lines as yt-dlp prints them, one for every phrase, in the order of
// the rows that should recognise them.
const std::vector<Case>& real_messages() {
  // The position of a sample matters, since the pair test takes it as the row's rank: a new sample
  // belongs beside those of its own row. kRejected appears in two places for this reason. The 429
  // samples come before the network ones, while the plain 403 is last, because a more telling line
  // can mention 403 too: the PO Token warning ends in "HTTP Error 403" and must still give
  // kUpdate.
  static const std::vector<Case> cases = {
      // What the current yt-dlp prints for "--cookies-from-browser B" when
      // B has no profile under the user's home.
      {"ERROR: could not find firefox cookies database in '/home/u/.config/mozilla/firefox', "
       "'/home/u/.mozilla/firefox', '/home/u/.var/app/org.mozilla.firefox/config/mozilla/firefox', "
       "'/home/u/.var/app/org.mozilla.firefox/.mozilla/firefox', "
       "'/home/u/snap/firefox/common/.mozilla/firefox'",
       failure_message(FailureKind::CookieBrowserMissing, "firefox")},
      {"ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to "
       "this video",
       kPrivate},
      {"ERROR: [youtube] Xy4k2LmNq0A: Video unavailable. This video is no longer available "
       "because the YouTube account associated with this video has been terminated.",
       kUnavailable},
      {"ERROR: [vimeo] 76979871: This video is unavailable", kUnavailable},
      {"ERROR: [dailymotion] x8abc12: This video is not available", kUnavailable},
      {"ERROR: [tiktok] 7301234567890123456: This post has been removed", kUnavailable},
      {"ERROR: [youtube] aQvGIIdgFDM: Sign in to confirm your age. This video may be "
       "inappropriate for some users. Use --cookies-from-browser or --cookies for the "
       "authentication.",
       kAge},
      {"ERROR: [twitter] 1583940123456789012: This tweet is age-restricted", kAge},
      {"ERROR: [instagram] C1a2b3D4e5F: Requested content is not available, rate-limit reached "
       "or login required.",
       kLogin},
      {"ERROR: [vimeo] 123456: You need to log in to access this video", kLogin},
      {"ERROR: [facebook] 987654321: Login to view this content", kLogin},
      {"ERROR: [twitter] 1583940123456789013: NSFW tweet requires authentication", kLogin},
      {"ERROR: [youtube] zQ8nD1kP2rS: Sign in to confirm you\xE2\x80\x99re not a bot. Use "
       "--cookies-from-browser or --cookies for the authentication.",
       kLogin},
      {"ERROR: [instagram] C9z8Y7x6W5v: Main webpage is locked behind the login page. Use "
       "--cookies-from-browser to provide account credentials",
       kLogin},
      {"ERROR: [facebook] 1122334455: This content isn't available right now", kLogin},
      {"ERROR: [facebook] 5566778899: This content is not available to everyone", kLogin},
      {"ERROR: [youtube] M7lc1UVf-VE: This video is DRM protected", kDrm},
      {"ERROR: Unsupported URL: https://www.example.com/videos/clip", kUnsupported},
      {"ERROR: [youtube] Qb9a8c7d6e5: This live event is members-only", kMembers},
      {"ERROR: [youtube] Qb9a8c7d6e6: Join this channel to get access to members-only content "
       "like this video, and other exclusive perks.",
       kMembers},
      {"ERROR: [youtube] kJQP7kiw5Fk: Unable to download API page: HTTP Error 429: Too Many "
       "Requests (caused by <HTTPError 429: Too Many Requests>)",
       kRejected},
      {"ERROR: [vimeo] 76979872: Too Many Requests", kRejected},
      {"ERROR: [vimeo] 76979873: Unable to download webpage: The read operation timed out",
       kNetwork},
      {"ERROR: [youtube] 9bZkp7q19f0: Unable to download API page: <urlopen error [Errno -3] "
       "Temporary failure in name resolution>",
       kNetwork},
      {"ERROR: [youtube] 9bZkp7q19f1: Unable to fetch: [Errno 101] Network is unreachable",
       kNetwork},
      {"ERROR: [youtube] 9bZkp7q19f2: Read timed out.", kNetwork},
      {"ERROR: [generic] clip: Temporary failure in name resolution", kNetwork},
      // The current yt-dlp with no network, and with nothing listening.
      {"ERROR: [youtube:tab] PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh: Unable to download API page: "
       "HTTPSConnection(host='www.youtube.com', port=443): Failed to resolve 'www.youtube.com' "
       "([Errno -2] Name or service not known) (caused by "
       "TransportError(\"HTTPSConnection(host='www.youtube.com', port=443): Failed to resolve "
       "'www.youtube.com' ([Errno -2] Name or service not known)\"))",
       kNetwork},
      {"ERROR: [generic] x: Unable to download webpage: HTTPConnection(host='127.0.0.1', "
       "port=9): Failed to establish a new connection: [Errno 111] Connection refused (caused by "
       "TransportError(\"HTTPConnection(host='127.0.0.1', port=9): Failed to establish a new "
       "connection: [Errno 111] Connection refused\"))",
       kNetwork},
      {"ERROR: [youtube] OPf0YbXqDm0: Requested format is not available. Use --list-formats for "
       "a list of available formats",
       kFormat},
      {"ERROR: [vimeo] 76979874: Requested format not available", kFormat},
      {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path "
       "using --ffmpeg-location",
       kFfmpeg},
      {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed. "
       "Aborting due to --abort-on-error",
       kFfmpeg},
      {"WARNING: [youtube] 2Vv-BfVoq4g: Signature solving failed: Some formats may be missing.\n"
       "WARNING: [youtube] 2Vv-BfVoq4g: n challenge solving failed: Some formats may be missing.",
       kUpdate},
      {"ERROR: [youtube] 60ItHLz5WEA: Only images are available for download. use "
       "--list-formats to see them",
       kUpdate},
      {"WARNING: [youtube] 60ItHLz5WEB: ios client https formats require a GVS PO Token which "
       "was not provided. They will be skipped as they may yield HTTP Error 403.",
       kUpdate},
      {"WARNING: [youtube:tab] YouTube said: INFO - 3 unavailable videos are hidden", kPlaylist},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", kRejected},
  };
  // The list is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return cases;
}

TEST(ClassifyYtdlpError, RealMessagesOfEveryPhrase) {
  // The false says that the run was not cancelled; with true the text would not count.
  for (const Case& c : real_messages())
    EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

// Any two messages of different rows together give the earlier row's
// message, so the rows cannot trade places.
TEST(ClassifyYtdlpError, EarlierRowWinsOverEveryLaterOne) {
  const auto& cases = real_messages();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Starting after i tries each pair once, with i as the earlier sample.
    for (size_t j = i + 1; j < cases.size(); ++j) {
      // Samples that share a message cannot show which of them won, so they are skipped. This also
      // covers the 429 and 403 samples, which come from different places in the list but both give
      // kRejected.
      if (cases[i].message == cases[j].message) continue;
      // The later sample is put first in the text, so a classifier that stopped at the first line
      // it recognised would fail. With "Private video" as i and the 429 line as j, the text opens
      // with the 429 line and the answer must still be kPrivate: the order of the rows decides,
      // not the order of the lines.
      const std::string both = cases[j].text + "\n" + cases[i].text;
      EXPECT_EQ(classify_ytdlp_error(both, false), cases[i].message) << both;
    }
  }
}

TEST(ClassifyYtdlpError, PhrasesReadOnlyTheMessageAndWholeWords) {
  // Near misses that a plain substring search would get wrong. A hyphen ends a word, so
  // "DRM-encrypted" counts as DRM while the letters inside "hydrModule" do not. Text that matches
  // no row, including empty text and bytes that are not valid UTF-8, falls back to kFailed.
  const Case cases[] = {
      // Ids and extractor names are no part of the message.
      {"ERROR: [youtube] aDRm5xY0zQw: Unable to download API page: HTTP Error 429: Too Many "
       "Requests",
       kRejected},
      {"ERROR: [youtube] xyzdrmAbc12: Requested format is not available. Use --list-formats for "
       "a list of available formats",
       kFormat},
      {"ERROR: [youtube] private_vid: HTTP Error 403: Forbidden", kRejected},
      // "log in" inside "dialog index", "drm" inside another word
      {"ERROR: [niconico] sm9: Unable to extract dialog index", kFailed},
      {"ERROR: [generic] page: Unable to extract hydrModule", kFailed},
      {"ERROR: [vimeo] 1234: The video uses DRM-encrypted streams", kDrm},
      // no "ERROR:" lead, and a message whose first word ends with a colon
      {"[youtube] abc: Video unavailable", kUnavailable},
      {"ERROR: Postprocessing: Conversion failed!", kFailed},
      // the Kelvin sign lower-cases to an ASCII k
      {"ERROR: Unable to download webpage: Networ\xE2\x84\xAA is unreachable", kNetwork},
      {"ERROR: [youtube] abc: Private video\r\nERROR: HTTP Error 403: Forbidden", kPrivate},
      // ffmpeg without "not found"/"is not installed", signature without "n challenge"
      {"ERROR: Postprocessing: ffmpeg exited with code 1", kFailed},
      {"WARNING: [youtube] abc: Signature extraction failed: Some formats may be missing", kFailed},
      {"", kFailed},
      {"ERROR: something odd \xFF\xFE", kFailed},
      // the browser as yt-dlp names it
      {"ERROR: could not find chrome cookies database in \"/home/u/.config/google-chrome\"",
       failure_message(FailureKind::CookieBrowserMissing, "chrome")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

TEST(ClassifyYtdlpError, CancelledIgnoresTheText) {
  EXPECT_EQ(classify_ytdlp_error("ERROR: [youtube] abc: Private video", true),
            "Download was cancelled");
  EXPECT_EQ(classify_ytdlp_error("", true), "Download was cancelled");
  // The kind must agree with the message, so that code which looks only at the kind also sees a
  // cancelled run.
  EXPECT_EQ(classify_ytdlp_failure("ERROR: [youtube] abc: Private video", true).kind,
            FailureKind::Cancelled);
}

// The kinds: one entry each, in the order of the enumeration, names unique
// and read back, every message the classifier or the program gives.
TEST(FailureTable, EveryKindHasOneEntryAndAName) {
  std::set<std::string_view> names;
  for (size_t i = 0; i < kFailureKinds.size(); ++i) {
    const FailureInfo& k = kFailureKinds[i];
    SCOPED_TRACE(k.name);
    // An entry's index equals the numeric value of its kind. A kind inserted into the enumeration
    // therefore needs its entry at the same place in the table.
    EXPECT_EQ(static_cast<size_t>(k.kind), i);
    // insert() reports false in .second when the name is already in the set, which is how a
    // duplicate shows up.
    EXPECT_TRUE(names.insert(k.name).second) << "a name given twice";
    EXPECT_EQ(failure_kind_named(k.name), k.kind);
    EXPECT_FALSE(k.message.empty());
  }
  // Names are matched exactly: a different capital or an empty name gives no kind, not a default
  // one.
  EXPECT_EQ(failure_kind_named("Private_video"), std::nullopt);
  EXPECT_EQ(failure_kind_named(""), std::nullopt);
}

// Each phrase of each row, alone in an error line as yt-dlp writes one,
// gives that row's kind and its kind's message.
TEST(FailureTable, EveryPhraseOfARowGivesItsKind) {
  for (const FailurePhrases& row : failure_phrase_rows()) {
    for (std::string_view phrase : row.phrases) {
      // The prefix has the shape of a real line, with an extractor and an id, which the classifier
      // must skip before it looks for the phrase.
      std::string line = "ERROR: [generic] clip: " + std::string(phrase);
      // One entry of `also` is enough to complete the row, so only the first is added.
      if (!row.also.empty()) line += " " + std::string(row.also.front());
      // This row's phrase alone is not enough, because the browser's name is read from the line as
      // well. The whole line is replaced by one that names brave, and the expected message below
      // has to carry the same name.
      if (row.kind == FailureKind::CookieBrowserMissing)
        line = "ERROR: could not find brave cookies database in \"BraveSoftware/Brave-Browser\"";
      SCOPED_TRACE(line);
      const Failure f = classify_ytdlp_failure(line, false);
      EXPECT_EQ(f.kind, row.kind);
      EXPECT_EQ(f.message, row.kind == FailureKind::CookieBrowserMissing
                               ? failure_message(row.kind, "brave")
                               : std::string(failure_message(row.kind)));
    }
    // A row that needs a second phrase needs it.
    if (!row.also.empty() && row.kind != FailureKind::CookieBrowserMissing) {
      // Only a different kind is asked for, not Unknown, since the first phrase alone may still
      // match another row.
      EXPECT_NE(classify_ytdlp_failure("ERROR: " + std::string(row.phrases.front()), false).kind,
                row.kind)
          << row.phrases.front();
    }
  }
  // A cookie line that names no browser is no missing browser.
  EXPECT_EQ(classify_ytdlp_failure("ERROR: could not find cookies database", false).kind,
            FailureKind::Unknown);
}

TEST(FailureTable, TheProgramsOwnMessagesReadBackAsTheirKinds) {
  for (const FailureInfo& k : kFailureKinds) {
    SCOPED_TRACE(k.name);
    // The same detail is passed for each kind, so the messages that have room for one are read
    // back with a real value in it.
    const std::string message = failure_message(k.kind, "/media/usb");
    // Permission denied tells the user no more than an unknown failure.
    const FailureKind expected =
        k.kind == FailureKind::PermissionDenied ? FailureKind::Unknown : k.kind;
    // The message is the only input here, so two kinds with the same wording cannot be told apart.
    // That is why PermissionDenied is expected to come back as Unknown.
    EXPECT_EQ(own_failure_kind(message), expected) << message;
  }
  // This is the read-only message with nothing after the colon. A fixed beginning alone does not
  // identify a message that takes a detail.
  EXPECT_EQ(own_failure_kind("The download folder is on a read-only drive: "), std::nullopt)
      << "the folder must be named";
  // Text that is not one of the program's messages gives nullopt, which differs from Unknown, the
  // kind of a message the program does have.
  EXPECT_EQ(own_failure_kind("Something else went wrong"), std::nullopt);
}

TEST(FailureTable, AnErrorValueHasTheKindOfItsCause) {
  // Errors with a system code are sorted by that code, and codes without a kind of their own, such
  // as ENOENT, become FileSystem. Message errors are recognised by the program's own wording: a
  // full drive reported with its folder is FolderFull, while a bare ENOSPC is DiskFull. "Timed out
  // while contacting YouTube." stays Unknown, although "Read timed out." in yt-dlp's output is a
  // network failure.
  const struct {
    AppError error;
    FailureKind kind;
  } cases[] = {
      {AppError::missing_tool("yt-dlp"), FailureKind::MissingTool},
      {AppError::unsupported_site("https://example.com/x"), FailureKind::UnsupportedSite},
      {AppError::io_code(ENOSPC), FailureKind::DiskFull},
      {AppError::io_code(EROFS), FailureKind::ReadOnlyDrive},
      {AppError::io_code(EACCES), FailureKind::PermissionDenied},
      {AppError::io_code(ENOENT), FailureKind::FileSystem},
      {AppError::message("Requested quality is unavailable"), FailureKind::QualityUnavailable},
      {AppError::message("Unsupported format"), FailureKind::UnsupportedFormat},
      {AppError::message("The download folder's drive is full: /d"), FailureKind::FolderFull},
      {AppError::message(failure_message(FailureKind::CookieBrowserMissing, "edge")),
       FailureKind::CookieBrowserMissing},
      {AppError::message("Timed out while contacting YouTube."), FailureKind::Unknown},
      {AppError::json("bad"), FailureKind::Unknown},
      {AppError::application("boom"), FailureKind::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_kind_of(c.error), c.kind) << app_error_message(c.error);
  // The core's own texts are the table's.
  EXPECT_EQ(app_error_message(AppError::unsupported_site("x")),
            failure_message(FailureKind::UnsupportedSite));
  // The detail has to land in the same place in both texts. If the core's wording and the table's
  // drift apart, own_failure_kind can no longer recognise the message.
  EXPECT_EQ(app_error_message(AppError::missing_tool("yt-dlp")),
            failure_message(FailureKind::MissingTool, "yt-dlp"));
  EXPECT_EQ(app_error_message(AppError::io("x")), failure_message(FailureKind::FileSystem, "x"));
}

}  // namespace
}  // namespace halvexa
