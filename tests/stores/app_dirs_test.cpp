/*
 * Checks where the app keeps its data, config and temp folders and how download archive files are
 * named. Each test builds an environment from a map that points into a fresh temporary folder,
 * asks for a path, then compares both the path and what appeared on disk. Lookup creates folders
 * but not the archive file, and failures come back as error values.
 */
#include "stores/app_dirs.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

TEST(DownloadArchivePath, NamesTheArchiveByFormatAndQualityKey) {
  testing::TempDir tmp;
  Env env = env_from_map({{"HOME", tmp.path().string()}});
  struct Case {
    std::string format, quality, name;
  };
  // Only the exact text "mp3" selects mp3; "MP3", "m4a" and an empty format fall to mp4. The
  // quality keeps just its ASCII letters and digits, so "4K (2160p)" becomes "4K2160p", and "best"
  // stands in when nothing is left, as with "(-.-)".
  const Case cases[] = {
      {"mp3", "320", "download-archive-mp3-320.txt"},
      {"mp4", "1080p", "download-archive-mp4-1080p.txt"},
      {"mp4", "4K (2160p)", "download-archive-mp4-4K2160p.txt"},
      {"mp4", "", "download-archive-mp4-best.txt"},
      {"mp4", "(-.-)", "download-archive-mp4-best.txt"},
      {"mp4", "h\xC3\xB6he 720", "download-archive-mp4-hhe720.txt"},
      {"MP3", "320", "download-archive-mp4-320.txt"},
      {"m4a", "best", "download-archive-mp4-best.txt"},
      {"", "720p", "download-archive-mp4-720p.txt"},
  };
  for (const auto& c : cases) {
    auto path = download_archive_path(env, c.format, c.quality);
    ASSERT_TRUE(path.ok()) << c.quality;
    EXPECT_EQ(*path, tmp.path() / ".local/share/com.halvexa.app" / c.name) << c.quality;
    EXPECT_FALSE(stdfs::exists(*path));
  }
  EXPECT_TRUE(stdfs::is_directory(tmp.path() / ".local/share/com.halvexa.app"));
}

TEST(AppDirs, FollowTheXdgFoldersAndCreateThemOnDemand) {
  testing::TempDir tmp;
  Env env = env_from_map({{"HOME", tmp.path().string()},
                          {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                          {"XDG_CONFIG_HOME", (tmp.path() / "conf").string()}});
  auto temp = app_temp_dir(env);
  ASSERT_TRUE(temp.ok());
  EXPECT_EQ(*temp, tmp.path() / "data/com.halvexa.app/temp");
  EXPECT_TRUE(stdfs::is_directory(*temp));
  // A second call finds the folder in place.
  EXPECT_TRUE(app_temp_dir(env).ok());

  auto config = ensure_app_config_dir(env);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, tmp.path() / "conf/com.halvexa.app");
  EXPECT_TRUE(stdfs::is_directory(*config));
}

TEST(AppDirs, LookupAndCreationFailures) {
  Env no_home = env_from_map({});
  auto temp = app_temp_dir(no_home);
  ASSERT_FALSE(temp.ok());
  EXPECT_EQ(temp.error().kind, ErrorKind::Message);
  auto archive = download_archive_path(no_home, "mp3", "320");
  ASSERT_FALSE(archive.ok());
  // Both lookups must report the same missing home error.
  EXPECT_EQ(archive.error(), temp.error());

  // A file where the data folder should be.
  testing::TempDir tmp;
  // A regular file cannot hold subfolders, so folder creation fails with an Io error, not the
  // Message kind of a failed lookup.
  ASSERT_TRUE(fs::atomic_write_file(tmp.path() / "blocked", "x").ok());
  Env blocked = env_from_map(
      {{"HOME", tmp.path().string()}, {"XDG_DATA_HOME", (tmp.path() / "blocked").string()}});
  auto failed = app_temp_dir(blocked);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ErrorKind::Io);
  EXPECT_EQ(download_archive_path(blocked, "mp4", "720p").error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace halvexa
