/*
 * Checks that installing a downloaded yt-dlp either replaces the target completely or leaves it as
 * it was. The tests pass byte strings of chosen sizes to install_ytdlp_binary and then look at the
 * target, its mode and its ".new" and ".bak" siblings. The last one also watches the folder with
 * inotify to see the steps taken in between.
 */
#include "tools_manager/ytdlp_install.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using testing::TempDir;

TEST(InstallYtdlp, SizeLimitAndReplacement) {
  // The limit is 1'000'000 bytes: one byte less is refused and the old file stays. The case
  // without a previous file also lacks the nested folders, so the installer has to create them.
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
  // A folder stands where the new file would be put: nothing changes.
  auto target = dir / "bin/yt-dlp";
  // The entry inside keeps the folder from being empty. The install must fail with the folder
  // intact and must clear away the ".new" file.
  fsys::create_directories(dir / "bin/yt-dlp/inside");
  auto blocked = install_ytdlp_binary(target, std::string(1'000'000, 'n'));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_TRUE(fsys::is_directory(dir / "bin/yt-dlp/inside"));
  EXPECT_FALSE(fsys::exists(target.string() + ".new"));
}

// Every change of the target's folder during an install, as inotify reports
// it: the old yt-dlp is never moved away or removed, it is replaced by one
// rename, so a crash at any point leaves a yt-dlp in place.
TEST(InstallYtdlp, TheTargetIsNeverMissing) {
  TempDir dir;
  auto target = dir / "binaries/yt-dlp";
  fsys::create_directories(target.parent_path());
  std::ofstream(target) << "old";
  // A leftover temporary file must not stop the install. It is reused, not deleted and created
  // afresh, so the expected list holds no event for that.
  std::ofstream(target.string() + ".new") << "left by a crash";
  // Non-blocking, so the read loop below ends with an error once the queued events are used up,
  // instead of waiting for more.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is added after the two files are written, so the set-up does not show up among the
  // events.
  ASSERT_GE(::inotify_add_watch(watch, target.parent_path().c_str(),
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE),
            0);
  ASSERT_TRUE(install_ytdlp_binary(target, std::string(1'000'000, 'n')).ok());
  std::vector<std::string> changes;
  alignas(inotify_event) char buf[65536];
  ssize_t n;
  while ((n = ::read(watch, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      std::string what = e->mask & IN_MOVED_FROM ? "moved-from"
                         : e->mask & IN_MOVED_TO ? "moved-to"
                         : e->mask & IN_DELETE   ? "deleted"
                                                 : "created";
      changes.push_back(what + " " + (e->len ? e->name : ""));
      // Records vary in length: len counts the name field with its padding, so the next record
      // starts right after it.
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  // One rename inside the watched folder gives this pair. Moving the old file aside would add a
  // "moved-from yt-dlp", and removing it first a "deleted yt-dlp".
  EXPECT_EQ(changes, (std::vector<std::string>{"moved-from yt-dlp.new", "moved-to yt-dlp"}));
  EXPECT_EQ(testing::read_text(target), std::string(1'000'000, 'n'));
}

}  // namespace
}  // namespace halvexa
