#include "tools_manager/ytdlp_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using testing::TempDir;

TEST(InstallYtdlp, SizeLimitAndReplacement) {
  struct Case {
    size_t size;
    bool previous;
    bool installed;
  } cases[] = {
      {999'999, true, false},
      {1'000'000, true, true},
      {1'000'000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    auto target = dir / "nested/binaries/yt-dlp";
    if (c.previous) {
      fsys::create_directories(target.parent_path());
      std::ofstream(target) << "old";
    }
    std::string bytes(c.size, 'n');
    auto st = install_ytdlp_binary(target, bytes);
    auto sibling = [&](const char* ext) { return fsys::path(target.string() + ext); };
    EXPECT_FALSE(fsys::exists(sibling(".new")));
    EXPECT_FALSE(fsys::exists(sibling(".bak")));
    if (!c.installed) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(),
                AppError::message("The yt-dlp download did not complete successfully."));
      EXPECT_EQ(testing::read_text(target), "old");
      continue;
    }
    ASSERT_TRUE(st.ok()) << app_error_message(st.error());
    EXPECT_EQ(testing::read_text(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);  // runnable by the next resolve
  }
}

TEST(InstallYtdlp, FileSystemFailuresAreIo) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The parent "folder" is a file.
  auto st = install_ytdlp_binary(dir / "file/yt-dlp", std::string(1'000'000, 'n'));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Io);
  // A folder stands where the old file would be backed up: the old file stays.
  auto target = dir / "bin/yt-dlp";
  fsys::create_directories(dir / "bin/yt-dlp.bak/inside");
  std::ofstream(target) << "old";
  auto blocked = install_ytdlp_binary(target, std::string(1'000'000, 'n'));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_EQ(testing::read_text(target), "old");
  EXPECT_FALSE(fsys::exists(target.string() + ".new"));
}

}  // namespace
}  // namespace halvexa
