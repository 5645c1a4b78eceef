/*
 * Runs the file helpers on real temporary folders: atomic and in-place writes, reads, path texts,
 * existence checks and locks. Each test that touches the disk has its own TempDir, and names_in
 * lists a folder afterwards to reveal leftovers. The expected messages carry Linux error texts and
 * numbers.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, CreatesFoldersAndReplacesWholeFile) {
  testing::TempDir tmp;
  // Neither a nor b exists yet; the write has to create both.
  const auto file = tmp / "a/b/settings.json";
  ASSERT_TRUE(fs::atomic_write_file(file, "{\n  \"x\": 1\n}").ok());
  EXPECT_EQ(fs::read_file(file).value(), "{\n  \"x\": 1\n}");

  ASSERT_TRUE(fs::atomic_write_file(file, "[]").ok());
  EXPECT_EQ(fs::read_file(file).value(), "[]");
  // Empty data is a valid write and leaves an empty file, not a missing one.
  ASSERT_TRUE(fs::atomic_write_file(file, "").ok());
  EXPECT_EQ(fs::read_file(file).value(), "");
  // Nothing but the file itself is left behind.
  EXPECT_EQ(names_in(tmp / "a/b"), std::vector<std::string>{"settings.json"});

  const std::string big(300000, 'x');
  ASSERT_TRUE(fs::atomic_write_file(tmp / "big", big).ok());
  EXPECT_EQ(fs::read_file(tmp / "big").value(), big);
}

TEST(AtomicWrite, FailureLeavesTargetAndFolderAlone) {
  testing::TempDir tmp;
  // The target is a folder: the rename fails after the data was written.
  stdfs::create_directories(tmp / "dir/inner");
  auto st = fs::atomic_write_file(tmp / "dir", "data");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Io);
  EXPECT_EQ(app_error_message(st.error()), "File system error: Is a directory (os error 21)");
  // After the failed rename the temporary file must be gone as well, leaving just the folder.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dir"});

  // A file stands where the folder should be.
  std::ofstream(tmp / "plain") << "keep";
  st = fs::atomic_write_file(tmp / "plain/x.json", "data");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Io);
  EXPECT_EQ(fs::read_file(tmp / "plain").value(), "keep");
}

TEST(WriteFile, CreatesOrTruncatesInPlace) {
  testing::TempDir tmp;
  const auto file = tmp / "report.pdf";
  ASSERT_TRUE(fs::write_file(file, "first, longer text").ok());
  // The second text is shorter on purpose: without truncation the file would read "second longer
  // text".
  ASSERT_TRUE(fs::write_file(file, "second").ok());
  EXPECT_EQ(fs::read_file(file).value(), "second");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"report.pdf"});

  // Unlike the atomic write, this one does not create a missing parent folder.
  for (const auto& bad : {tmp / "missing/report.pdf", tmp.path()}) {
    auto st = fs::write_file(bad, "x");
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().kind, ErrorKind::Io) << bad;
  }
}

TEST(ReadFile, MissingAndUnreadable) {
  testing::TempDir tmp;
  auto missing = fs::read_file(tmp / "none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(app_error_message(missing.error()),
            "File system error: No such file or directory (os error 2)");

  // The outer result tells whether the query worked, the inner optional whether the file was
  // there. Only a missing file gives an empty optional; a folder, or a path that runs through a
  // plain file, stays an error.
  auto optional = fs::read_file_if_exists(tmp / "none.json");
  ASSERT_TRUE(optional.ok());
  EXPECT_FALSE(optional->has_value());

  auto folder = fs::read_file_if_exists(tmp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().detail, "Is a directory (os error 21)");

  std::ofstream(tmp / "f") << "x";
  auto under_file = fs::read_file_if_exists(tmp / "f/child");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().detail, "Not a directory (os error 20)");

  auto present = fs::read_file_if_exists(tmp / "f");
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->value(), "x");
}

TEST(PathText, LossyForNonUtf8Bytes) {
  EXPECT_EQ(fs::path_text("/home/é/a.mp4"), "/home/é/a.mp4");
  // The byte FF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, written as
  // EF BF BD.
  EXPECT_EQ(fs::path_text("/tmp/\xFF.mp4"), "/tmp/\xEF\xBF\xBD.mp4");
}

TEST(WriteAll, WritesEverythingThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(40000, 'x');  // more than one write may take
  std::string read_back;
  // Drains the pipe while write_all is running, since a full pipe would block the writer.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) read_back.append(buf, size_t(n));
  });
  EXPECT_TRUE(fs::write_all(fds[1], data));
  ::close(fds[1]);
  // The reader ends only at end of file, which comes once the write end is closed, so joining
  // before that close would hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back, data);
  EXPECT_FALSE(fs::write_all(-1, "x"));
}

TEST(PathExists, AnyEntryAndFollowedLinks) {
  testing::TempDir tmp;
  EXPECT_TRUE(fs::path_exists(tmp.path()));
  EXPECT_FALSE(fs::path_exists(tmp / "none"));
  // The link itself exists but its target does not. The query follows the link and reports a miss.
  stdfs::create_symlink(tmp / "none", tmp / "dangling");
  EXPECT_FALSE(fs::path_exists(tmp / "dangling"));
  std::ofstream(tmp / "f") << "x";
  EXPECT_TRUE(fs::path_exists(tmp / "f"));
  EXPECT_FALSE(fs::path_exists(tmp / "f" / "below"));  // a failed query is a miss
}

TEST(FileLock, ExclusiveUntilReleased) {
  testing::TempDir tmp;
  const auto path = tmp / "store.lock";
  auto other_can_lock = [&] {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // flock locks belong to the open file, not to the process, so this second open competes just
    // as another process would. LOCK_NB makes it fail at once instead of waiting, and closing the
    // descriptor gives up a lock the probe did get.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ok;
  };
  auto lock = fs::lock_file(path);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->held());
  EXPECT_FALSE(other_can_lock());
  // Moving hands the lock over without a gap; the object moved from must not release it.
  fs::FileLock moved = std::move(lock).value();
  EXPECT_FALSE(other_can_lock());
  moved.reset();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(other_can_lock());
  EXPECT_TRUE(stdfs::exists(path));  // the lock file stays

  stdfs::create_directories(tmp / "dir.lock");
  // A lock needs a file it can open: a folder will not do, and a missing parent is not created.
  EXPECT_FALSE(fs::lock_file(tmp / "dir.lock").ok());
  EXPECT_FALSE(fs::lock_file(tmp / "missing" / "x.lock").ok());
}

}  // namespace
}  // namespace halvexa
