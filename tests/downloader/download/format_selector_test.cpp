/*
 * Checks the yt-dlp argument lists built from a job's format, quality, language and sound
 * container. Two helpers hold the fixed parts of a video and an audio list, so a table row states
 * just the selector and what varies with it. Whole lists are compared, which makes the order of
 * the arguments count as much as their content. The first test covers accepted input; the second
 * covers refusals, where the error must equal the exact message.
 */
#include "downloader/download/format_selector.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

using Args = std::vector<std::string>;

// The part of the sort order that stays the same for every quality. A numbered quality puts
// "res:1080," in front of it, while "best" puts a plain "res," there.
const std::string kTail = "fps,hdr:12,vcodec:h264,acodec:aac";

Args video(const std::string& selector, const std::string& sort) {
  return {
      "-f", selector, "-S", sort, "--format-sort-force", "--check-formats", "--merge-output-format",
      "mp4"};
}

// The container is the one expected in the result, which can differ from the one asked for: the
// rows asking for "M4A" and "aac" both expect "mp3".
Args audio(const std::string& selector, const std::string& container) {
  return {"-f", selector, "-x", "--audio-format", container, "--audio-quality", "0"};
}

// yt-dlp tries the alternatives between slashes from left to right. For 1080 the shorter side must
// first equal 1080, as height and then as width, so an upright 1080x1920 picture matches through
// its width; larger pictures come next and smaller ones last. A language puts a "[language^=...]"
// variant before each "+ba" alternative and keeps the plain one as a fallback.
TEST(BuildFormatSelector, GoldenLists) {
  struct Case {
    std::string format;
    std::string quality;
    std::optional<std::string> language;
    std::string container;
    Args expected;
  } cases[] = {
      {"mp4", "1080", std::nullopt, "mp3",
       video("bv*[height=1080][width>=1080]+ba/bv*[width=1080][height>=1080]+ba/"
             "b[height=1080][width>=1080]/b[width=1080][height>=1080]/"
             "bv*[height>=1080][width>=1080]+ba/b[height>=1080][width>=1080]/"
             "bv*[height<=1080]+ba/bv*[width<=1080]+ba/b[height<=1080]/b[width<=1080]",
             "res:1080," + kTail)},
      {"mp4", "360", "pt-BR", "mp3",
       video("bv*[height=360][width>=360]+ba[language^=pt-BR]/bv*[height=360][width>=360]+ba/"
             "bv*[width=360][height>=360]+ba[language^=pt-BR]/bv*[width=360][height>=360]+ba/"
             "b[height=360][width>=360]/b[width=360][height>=360]/"
             "bv*[height>=360][width>=360]+ba[language^=pt-BR]/bv*[height>=360][width>=360]+ba/"
             "b[height>=360][width>=360]/"
             "bv*[height<=360]+ba[language^=pt-BR]/bv*[height<=360]+ba/"
             "bv*[width<=360]+ba[language^=pt-BR]/bv*[width<=360]+ba/"
             "b[height<=360]/b[width<=360]",
             "res:360," + kTail)},
      {"mp4", "best", std::nullopt, "m4a", video("bv*+ba/b", "res," + kTail)},
      {"mp4", "best", "pt-BR", "mp3", video("bv*+ba[language^=pt-BR]/bv*+ba/b", "res," + kTail)},
      // Only letters, digits, "-" and "_" of a language reach the selector.
      {"mp4", "best", " \tes.419]/b[^x\xE3\x80\x80", "mp3",
       video("bv*+ba[language^=es419bx]/bv*+ba/b", "res," + kTail)},
      {"mp4", "best", ".[]^", "mp3", video("bv*+ba/b", "res," + kTail)},
      {"mp4", "best", "  ", "mp3", video("bv*+ba/b", "res," + kTail)},
      {"mp4", "best", "default", "mp3", video("bv*+ba/b", "res," + kTail)},
      {"mp4", "best", "Default", "mp3",
       video("bv*+ba[language^=Default]/bv*+ba/b", "res," + kTail)},
      {"mp3", "best", std::nullopt, "mp3", audio("ba/b", "mp3")},
      {"mp3", "1080", std::nullopt, "m4a", audio("ba[ext=m4a]/ba/b", "m4a")},
      {"mp3", "", "ja", "m4a", audio("ba[ext=m4a]/ba[language^=ja]/ba/b", "m4a")},
      {"mp3", "../x", "ja", "mp3", audio("ba[language^=ja]/ba/b", "mp3")},
      {"mp3", "best", std::nullopt, "M4A", audio("ba/b", "mp3")},
      {"mp3", "best", std::nullopt, "aac", audio("ba/b", "mp3")},
  };
  for (const auto& c : cases) {
    auto args = build_format_selector(c.format, c.quality, c.language, c.container);
    ASSERT_TRUE(args.ok()) << c.format << " " << c.quality;
    EXPECT_EQ(*args, c.expected) << c.format << " " << c.quality << " " << c.language.value_or("-");
  }
}

// A video quality has to match a known value exactly, so "1080]/b[" is refused before its brackets
// could change the selector. Audio jobs differ: the table above accepts "../x" as a quality and
// leaves it out of the result.
TEST(BuildFormatSelector, RefusesOtherFormatsAndQualities) {
  struct Case {
    std::string format;
    std::string quality;
    std::string_view message;
  } cases[] = {
      {"mp4", "Best", kQualityUnavailableMessage},     {"mp4", "4320", kQualityUnavailableMessage},
      {"mp4", "1080p", kQualityUnavailableMessage},    {"mp4", "", kQualityUnavailableMessage},
      {"mp4", "1080]/b[", kQualityUnavailableMessage}, {"MP4", "1080", kUnsupportedFormatMessage},
      {"webm", "bogus", kUnsupportedFormatMessage},  // the format decides first
      {"", "best", kUnsupportedFormatMessage},
  };
  for (const auto& c : cases) {
    auto args = build_format_selector(c.format, c.quality, std::nullopt, "mp3");
    ASSERT_FALSE(args.ok()) << c.format << " " << c.quality;
    EXPECT_EQ(args.error(), AppError::message(std::string(c.message)));
  }
}

}  // namespace
}  // namespace halvexa
