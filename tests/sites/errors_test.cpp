#include "sites/errors.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

const std::string kLogin =
    "This post is private or needs a login. Only public videos can be downloaded; for your own "
    "account, turn on browser cookies in Settings.";

struct Case {
  const char* text;
  const char* message;
};

TEST(ClassifyYtdlpError, EachPhraseInTableOrder) {
  const Case cases[] = {
      {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access",
       "Private video"},
      {"ERROR: [youtube] abc: Video unavailable", "Video unavailable"},
      {"ERROR: This video is unavailable", "Video unavailable"},
      {"ERROR: this video is not available in your country", "Video unavailable"},
      {"ERROR: The video has been removed by the uploader", "Video unavailable"},
      {"ERROR: Sign in to confirm your age. This video may be inappropriate",
       "Age-restricted content requires authentication"},
      {"ERROR: age-restricted", "Age-restricted content requires authentication"},
      {"ERROR: [instagram] x: Login required", kLogin.c_str()},
      {"ERROR: You need to log in to access this content", kLogin.c_str()},
      {"Use --cookies-from-browser or --cookies for the authentication", kLogin.c_str()},
      {"ERROR: [facebook] This content isn't available right now", kLogin.c_str()},
      {"ERROR: This video is DRM protected",
       "This video is DRM-protected and cannot be downloaded."},
      {"ERROR: Unsupported URL: https://example.com/x",
       "This link is not a video Halvexa can read."},
      {"ERROR: Join this channel to get access to members-only content",
       "This video requires channel membership or authentication"},
      {"ERROR: Unable to download JSON metadata: HTTP Error 429: TOO MANY REQUESTS",
       "YouTube temporarily rejected the request"},
      {"ERROR: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
       "resolution>",
       "Network connection failed"},
      {"ERROR: [youtube] abc: Read timed out.", "Network connection failed"},
      {"ERROR: [youtube] abc: Requested format is not available. Use --list-formats",
       "Requested quality is unavailable"},
      {"ERROR: ffmpeg not found. Please install or provide the path",
       "FFmpeg is missing or unavailable"},
      {"ERROR: Postprocessing: ffmpeg is not installed", "FFmpeg is missing or unavailable"},
      {"WARNING: [youtube] abc: Signature extraction failed; n challenge solving failed",
       "yt-dlp needs to be updated"},
      {"ERROR: [youtube] abc: Only images are available for download",
       "yt-dlp needs to be updated"},
      {"WARNING: a PO Token is required", "yt-dlp needs to be updated"},
      {"WARNING: YouTube said: INFO - 3 unavailable videos are hidden",
       "Playlist contains unavailable videos"},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden",
       "YouTube temporarily rejected the request"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

TEST(ClassifyYtdlpError, EarlierRowsWinAndPhrasesMatchInsideWords) {
  const Case cases[] = {
      {"Private video\nHTTP Error 403: Forbidden", "Private video"},
      {"HTTP ERROR 429: TOO MANY REQUESTS", "YouTube temporarily rejected the request"},
      // "drm" inside another word, and "log in" across a space
      {"ERROR: hydrModule failed", "This video is DRM-protected and cannot be downloaded."},
      {"ERROR: catalog index broken", kLogin.c_str()},
      // the Kelvin sign lower-cases to an ASCII k
      {"ERROR: Unable to download webpage: Networ\xE2\x84\xAA is unreachable",
       "Network connection failed"},
      // ffmpeg without "not found"/"is not installed", signature without "n challenge"
      {"ERROR: ffmpeg exited with code 1", "The download could not be completed."},
      {"WARNING: Signature extraction failed", "The download could not be completed."},
      {"", "The download could not be completed."},
      {"ERROR: something odd \xFF\xFE", "The download could not be completed."},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_error(c.text, false), c.message) << c.text;
}

TEST(ClassifyYtdlpError, CancelledIgnoresTheText) {
  EXPECT_EQ(classify_ytdlp_error("Private video", true), "Download was cancelled");
  EXPECT_EQ(classify_ytdlp_error("", true), "Download was cancelled");
}

}  // namespace
}  // namespace halvexa
