#include "sites/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvexa {
namespace {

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

struct Case {
  std::string text;
  std::string message;
};

// Error lines as yt-dlp prints them, one for every phrase, in the order of
// the rows that should recognise them.
const std::vector<Case>& real_messages() {
  static const std::vector<Case> cases = {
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
  return cases;
}

TEST(ClassifyYtdlpError, RealMessagesOfEveryPhrase) {
  for (const Case& c : real_messages())
    EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

// Any two messages of different rows together give the earlier row's
// message, so the rows cannot trade places.
TEST(ClassifyYtdlpError, EarlierRowWinsOverEveryLaterOne) {
  const auto& cases = real_messages();
  for (size_t i = 0; i < cases.size(); ++i) {
    for (size_t j = i + 1; j < cases.size(); ++j) {
      if (cases[i].message == cases[j].message) continue;
      const std::string both = cases[j].text + "\n" + cases[i].text;
      EXPECT_EQ(classify_ytdlp_error(both, false), cases[i].message) << both;
    }
  }
}

TEST(ClassifyYtdlpError, PhrasesReadOnlyTheMessageAndWholeWords) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

TEST(ClassifyYtdlpError, CancelledIgnoresTheText) {
  EXPECT_EQ(classify_ytdlp_error("ERROR: [youtube] abc: Private video", true),
            "Download was cancelled");
  EXPECT_EQ(classify_ytdlp_error("", true), "Download was cancelled");
}

}  // namespace
}  // namespace halvexa
