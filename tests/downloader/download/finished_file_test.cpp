#include "downloader/download/finished_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvexa {
namespace {

TEST(IsIntermediateFile, Table) {
  struct Case {
    std::string path;
    bool intermediate;
  } cases[] = {
      {"a.part", true},
      {"A.YTDL", true},
      {"b.temp", true},
      {"/v/clip.mp4.part", true},
      {"v.f137.mp4", true},
      {"/v/x [abc] [1080p].f251.webm", true},
      {"v.f.mp4", false},
      {"v.f13a.mp4", false},
      {"v.mp4", false},
      {"v.F137.mp4", false},
      {"name.fx.f137.mp4", false},   // only the first ".f" is looked at
      {"/tmp/a.f137/v.mp4", false},  // folders do not count
      {"noext", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_intermediate_file(c.path), c.intermediate) << c.path;
}

TEST(IsAcceptableOutput, Table) {
  struct Case {
    std::string path;
    std::string format;
    bool ok;
  } cases[] = {
      {"x.M4A", "mp3", true},
      {"/v/x.mp3", "mp3", true},
      {"x.mp4", "mp3", false},
      {"x.webm", "mp4", true},
      {"x.MKV", "mp4", true},
      {"x.mov", "webm", true},
      {"x.mp3", "mp4", false},
      {"x.f137.mp4", "mp4", false},
      {"clip.mp4.part", "mp4", false},
      {"   ", "mp4", false},
      {"", "mp3", false},
      {"C:/Videos/clip [abc] [1080p].mp4", "mp4", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_acceptable_output(c.path, c.format), c.ok) << c.path << " " << c.format;
}

}  // namespace
}  // namespace halvexa
