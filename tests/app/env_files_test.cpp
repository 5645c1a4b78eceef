/*
 * Tests how .env files are found, parsed and loaded, and how the running program's folder is
 * located. The loading tests write real files into a temporary folder and hand their paths to the
 * loader in order of preference. The loader gets its environment as a pair of callbacks over a
 * map, so each test can start from chosen variables and compare the whole result.
 */
#include "app/env_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// The callbacks capture this, so the object must stay in place for as long as they are used. As
// emplace leaves an existing key alone, the map cannot show an attempt to overwrite; the count
// returned by the loader does.
struct FakeEnv {
  std::map<std::string, std::string> vars;
  EnvAccess access() {
    return {[this](const std::string& n) { return vars.contains(n); },
            [this](const std::string& n, const std::string& v) { vars.emplace(n, v); }};
  }
};

void write(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(EnvFiles, AReleaseBuildReadsOnlyTheFileBesideTheProgram) {
  EXPECT_EQ(env_file_candidates(stdfs::path("/opt/halvexa"), false),
            std::vector<stdfs::path>{"/opt/halvexa/.env"});
  EXPECT_TRUE(env_file_candidates(std::nullopt, false).empty());
  EXPECT_EQ(env_file_candidates(stdfs::path("/opt/halvexa"), true),
            (std::vector<stdfs::path>{".env", "../.env", "/opt/halvexa/.env"}));
  EXPECT_EQ(env_file_candidates(std::nullopt, true), (std::vector<stdfs::path>{".env", "../.env"}));
  EXPECT_FALSE(development_env_files()) << "the default build is a release build";
}

TEST(EnvFiles, ParsesItsDialect) {
  // Only the first = splits a line, so EQ=a=b yields a=b, and an unclosed quote stays part of the
  // value. The explicit length 8 keeps the NUL byte inside the literal; that line is then dropped
  // whole.
  auto pairs = parse_env_text(
      "# tools\n"
      "YT_DLP_PATH=/opt/yt-dlp\r\n"
      "  export FFMPEG_PATH = \"/opt/ff mpeg\"  \n"
      "FFPROBE_PATH='/opt/ffprobe'\n"
      "\n"
      "not a line\n"
      "1BAD=x\n"
      "BAD-NAME=x\n"
      "=x\n"
      "EMPTY=\n"
      "QUOTE=\"unclosed\n"
      "EQ=a=b\n" +
      std::string("NUL=a\0b\n", 8) + "LAST=end");
  std::vector<std::pair<std::string, std::string>> expected = {{"YT_DLP_PATH", "/opt/yt-dlp"},
                                                               {"FFMPEG_PATH", "/opt/ff mpeg"},
                                                               {"FFPROBE_PATH", "/opt/ffprobe"},
                                                               {"EMPTY", ""},
                                                               {"QUOTE", "\"unclosed"},
                                                               {"EQ", "a=b"},
                                                               {"LAST", "end"}};
  EXPECT_EQ(pairs, expected);
}

TEST(EnvFiles, NeverReplacesAVariableAndTheFirstValueWins) {
  testing::TempDir dir;
  write(dir / "work/.env", "A=work\nB=work\nB=again\nSET=work\n");
  write(dir / ".env", "A=parent\nC=parent\n");
  write(dir / "bin/.env", "C=exe\nD=exe\n");
  FakeEnv env;
  env.vars["SET"] = "before";
  std::vector<stdfs::path> candidates = {dir / "work/.env", dir / "work/../.env",
                                         dir / "missing/.env", dir / "bin/.env"};
  // The first file sets A and B, the parent adds only C and the last only D: 2 + 1 + 1 = 4. Values
  // already present, such as SET, are not counted.
  EXPECT_EQ(load_env_files(candidates, env.access()), 4u);
  EXPECT_EQ(env.vars,
            (std::map<std::string, std::string>{
                {"A", "work"}, {"B", "work"}, {"C", "parent"}, {"D", "exe"}, {"SET", "before"}}));
}

TEST(EnvFiles, MissingOrUnreadableFilesAreSkipped) {
  testing::TempDir dir;
  stdfs::create_directories(dir / "folder.env");
  write(dir / "locked.env", "A=1\n");
  stdfs::permissions(dir / "locked.env", stdfs::perms::none);
  FakeEnv env;
  // Root can read a file whatever its mode, so the locked file then loads its one variable.
  EXPECT_EQ(
      load_env_files({dir / "none.env", dir / "folder.env", dir / "locked.env"}, env.access()),
      geteuid() == 0 ? 1u : 0u);
}

TEST(EnvFiles, FindsTheProgramsFolder) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(stdfs::exists(*dir / "app_env_files_test"));
}

}  // namespace
}  // namespace halvexa
