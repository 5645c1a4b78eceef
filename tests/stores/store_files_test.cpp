/*
 * Tests the file handling shared by the stores: locking, clearing temporary files left by
 * interrupted saves, and moving damaged files aside. Cleanup takes a store's lock before it
 * removes anything, so it cannot pull a temporary file from under a running save. Waiting for a
 * lock can end through a time limit or a stop request, each with its own error code. Pipes, a
 * child process and threads set up the contention.
 */
#include "stores/store_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

void touch(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Config and data have separate roots, and neither exists until a test or the code under test
// creates it.
class StoreFiles : public ::testing::Test {
 protected:
  stdfs::path config() const { return tmp_.path() / "config" / "com.halvexa.app"; }
  stdfs::path data() const { return tmp_.path() / "data" / "com.halvexa.app"; }
  Env env() const {
    return env_from_map({{"HOME", tmp_.path().string()},
                         {"XDG_CONFIG_HOME", (tmp_.path() / "config").string()},
                         {"XDG_DATA_HOME", (tmp_.path() / "data").string()}});
  }
  testing::TempDir tmp_;
};

TEST_F(StoreFiles, StartUpRemovesWhatInterruptedSavesLeft) {
  for (const char* name : {"settings.json", "settings.json.tmp-1a2b3c4d", "settings.json.lock",
                           "settings.json.bad", "other.json.tmp-00000000"})
    touch(config() / name);
  for (const char* name :
       {"history.json", "history.json.tmp-0f0f0f0f", "history.json.tmp-12345678",
        "watched.json.tmp", "watched.json.tmp-abcdef01", "schedules.json.tmp-ffffffff",
        "history.jsonx.tmp-1", "history.json.tmpfile", "download-archive-mp4-best.txt"})
    touch(data() / name);
  stdfs::create_directories(data() / "history.json.tmp-folder");  // not a file of a save

  // The six are one for settings, two for history, two for watched and one for schedules. A
  // leftover goes even when its store file is missing. Near matches such as history.jsonx.tmp-1
  // and history.json.tmpfile stay, as does the temp file of other.json.
  EXPECT_EQ(remove_stale_store_temp_files(env()), 6u);
  EXPECT_EQ(names_in(config()),
            (std::vector<std::string>{"other.json.tmp-00000000", "settings.json",
                                      "settings.json.bad", "settings.json.lock"}));
  // The new .lock files show that cleanup locked each store that had leftovers.
  EXPECT_EQ(names_in(data()),
            (std::vector<std::string>{"download-archive-mp4-best.txt", "history.json",
                                      "history.json.lock", "history.json.tmp-folder",
                                      "history.json.tmpfile", "history.jsonx.tmp-1",
                                      "schedules.json.lock", "watched.json.lock"}));
  EXPECT_EQ(remove_stale_store_temp_files(env()), 0u);
}

TEST_F(StoreFiles, NothingToDoCreatesNothing) {
  EXPECT_EQ(remove_stale_store_temp_files(env()), 0u);
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "config"));
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "data"));
  touch(data() / "history.json");
  EXPECT_EQ(remove_stale_store_temp_files(env()), 0u);
  // With no leftovers no lock is taken, so not even a lock file appears.
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"history.json"});
  EXPECT_EQ(remove_stale_store_temp_files(env_from_map({})), 0u);
}

// A save that is still running in another process holds the store's lock;
// its temporary file goes only once that save is done.
TEST_F(StoreFiles, WaitsForASaveInAnotherProcess) {
  const auto store = data() / "history.json";
  const auto temp = data() / "history.json.tmp-live0001";
  touch(store);
  // The child reports through ready that it holds the lock and has its temporary file; the parent
  // lets it finish through go.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The lock comes before the temporary file, in the order of a real save.
    auto lock = lock_store(store);
    touch(temp);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    std::error_code ec;
    stdfs::rename(temp, store, ec);  // the save completes
    ::_exit(lock && !ec ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // A value the cleanup would not return here, so the final 0 must come from the call.
  std::size_t removed = 99;
  std::thread cleaner([&] { removed = remove_stale_temp_files(store); });
  // Gives the cleaner time to find the leftover and start waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(stdfs::exists(temp));  // not taken from under the running save
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  cleaner.join();
  // The child renamed the file into place before releasing the lock, so nothing was left to
  // remove.
  EXPECT_EQ(removed, 0u);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(stdfs::exists(store));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(StoreFiles, ALockHeldElsewhereIsWaitedForUntilTheLimitOrTheStop) {
  const auto store = data() / "history.json";
  touch(store);
  auto lock_path = store;
  lock_path += ".lock";
  // A lock of its own open file: to flock, as another process's.
  auto other = fs::lock_file(lock_path);
  ASSERT_TRUE(other.ok());

  // The hold never ends during this wait, so the limit must end it, with EWOULDBLOCK.
  auto limited = lock_store(store, {{}, std::chrono::milliseconds(50)});
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error(), AppError::io_code(EWOULDBLOCK));

  std::stop_source stop;
  std::thread closer([&] {
    // The wait has begun, or will find the stop when it begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // An hour's limit leaves the stop request as the only practical way out, told apart by
  // ECANCELED.
  auto stopped = lock_store(store, {stop.get_token(), std::chrono::hours(1)});
  closer.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), AppError::io_code(ECANCELED));

  // Free again: taken, except after the stop, so that nothing is written then.
  other->reset();
  EXPECT_TRUE(lock_store(store, {{}, std::chrono::milliseconds(50)}).ok());
  // The lock is free here, yet a stop already requested still wins.
  auto after_stop = lock_store(store, {stop.get_token()});
  ASSERT_FALSE(after_stop.ok());
  EXPECT_EQ(after_stop.error(), AppError::io_code(ECANCELED));

  // Another thread's hold of the same store is waited for the same way.
  auto held = lock_store(store);
  ASSERT_TRUE(held.ok());
  std::thread waiter([&] {
    auto second = lock_store(store, {{}, std::chrono::milliseconds(50)});
    EXPECT_FALSE(second.ok());
    // The error is read only if there is one, because the check above does not end the thread's
    // work.
    if (!second.ok()) {
      EXPECT_EQ(second.error(), AppError::io_code(EWOULDBLOCK));
    }
  });
  waiter.join();
}

TEST_F(StoreFiles, DamagedFileGoesToTheFirstFreeName) {
  const auto store = data() / "s.json";
  stdfs::create_directories(data());
  for (int round = 1; round <= 3; ++round) {
    // Each round creates the file anew, as the previous one was moved away: v1 goes to .bad, v2 to
    // .bad.2 and v3 to .bad.3.
    std::ofstream(store.string(), std::ios::trunc) << "v" << round;
    ASSERT_TRUE(keep_damaged_file(store).ok());
  }
  EXPECT_EQ(names_in(data()),
            (std::vector<std::string>{"s.json.bad", "s.json.bad.2", "s.json.bad.3"}));
  EXPECT_FALSE(keep_damaged_file(store).ok());  // nothing to move
}

}  // namespace
}  // namespace halvexa
