/*
 * Tests the download history store: a JSON array, newest entry first, kept in the data folder with
 * a lock file beside it. Recording is a read-modify-write under that lock, so threads and
 * processes must not lose each other's entries. The tests separate three outcomes: a missing or
 * empty file counts as no history, a damaged one is moved aside before it is replaced, and one
 * that cannot be read blocks the write. read_history reports a read failure, while load_history
 * turns it into an empty list.
 */
#include "stores/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "support/read_fault.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// Gives each test its own home folder. Only HOME is set, so the data folder falls back to
// .local/share below it.
class HistoryTest : public ::testing::Test {
 protected:
  stdfs::path data_dir() const { return tmp_.path() / ".local/share/com.halvexa.app"; }
  stdfs::path file() const { return data_dir() / "history.json"; }
  // Relies on the atomic write to make the data folder, since several tests call this first. A
  // failed assertion here leaves only this helper, not the calling test.
  void write_file(std::string_view text) const {
    ASSERT_TRUE(fs::atomic_write_file(file(), text).ok());
  }
  // Returns a marker text on failure, so that a comparison fails with a readable message and the
  // test goes on.
  std::string read_back(const stdfs::path& p) const {
    auto r = fs::read_file(p);
    return r ? *r : std::string("<unreadable>");
  }
  static HistoryItem item(int n) {
    return {"id-" + std::to_string(n),
            "Video " + std::to_string(n),
            "https://v/" + std::to_string(n),
            "2025-03-14T09:26:53+01:00",
            DownloadStatus::Completed,
            std::nullopt,
            std::nullopt};
  }
  // Index 0 stands for the newest entry, matching the store's order; id-0 is therefore the last to
  // be trimmed.
  static std::vector<HistoryItem> items(int count) {
    std::vector<HistoryItem> out;
    for (int i = 0; i < count; ++i) out.push_back(item(i));
    return out;
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(data_dir()))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in declaration order and this one reads
  // the path of tmp_.
  Env env_ = env_from_map({{"HOME", tmp_.path().string()}});
};

TEST_F(HistoryTest, FreshInstallLoadsEmptyAndCreatesOnlyTheFolder) {
  EXPECT_TRUE(load_history(env_).empty());
  EXPECT_TRUE(stdfs::is_directory(data_dir()));
  EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(HistoryTest, InvalidFilesLoadEmptyAndStayUntouched) {
  const std::string valid_entry =
      R"({"id":"a","title":"t","url":"u","date":"d","status":"completed"})";
  // One bad entry voids the whole list: the unknown status "done" also drops the valid entry
  // before it. A repeated key, a missing id, trailing text and a byte that is not UTF-8 are
  // rejected too.
  const std::string cases[] = {
      "[]",
      "",
      "null",
      "[] x",
      "[" + valid_entry + R"(,{"id":"b","title":"t","url":"u","date":"d","status":"done"}])",
      R"([{"id":"a","id":"b","title":"t","url":"u","date":"d","status":"completed"}])",
      R"([{"title":"t","url":"u","date":"d","status":"completed"}])",
      "[\"\xff\"]",
  };
  for (const auto& text : cases) {
    write_file(text);
    EXPECT_TRUE(load_history(env_).empty()) << text;
    // Loading must not repair or move the file; only a write may do that.
    EXPECT_EQ(read_back(file()), text);
  }
}

TEST_F(HistoryTest, ReadsLooseEntriesAndWritesThemInFullCompactForm) {
  // The first entry has its keys in another order, lacks the optional ones and carries an unknown
  // key. The second is the positional form: id, title, url, date, status, filePath, thumbnail.
  write_file(
      "[ {\"status\":\"failed\",\"date\":\"d\",\"url\":\"u\",\"title\":\"\",\"id\":\"a\","
      "\"extra\":1},\n [\"b\",\"T\",\"v\",\"e\",\"skipped\",\"/x.mp4\",null] ]\n");
  auto loaded = load_history(env_);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].status, DownloadStatus::Failed);
  EXPECT_FALSE(loaded[0].file_path.has_value());
  EXPECT_FALSE(loaded[0].thumbnail.has_value());
  EXPECT_EQ(loaded[1].file_path, "/x.mp4");

  ASSERT_TRUE(save_history(env_, loaded).ok());
  // Absent optional values are written as null, the unknown key is gone, and the positional entry
  // comes back as an object.
  EXPECT_EQ(read_back(file()),
            R"([{"id":"a","title":"","url":"u","date":"d","status":"failed","filePath":null,)"
            R"("thumbnail":null},{"id":"b","title":"T","url":"v","date":"e","status":"skipped",)"
            R"("filePath":"/x.mp4","thumbnail":null}])");
  // Saved through a temporary file that is gone afterwards.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"history.json", "history.json.lock"}));
}

TEST_F(HistoryTest, ClearingLeavesAnEmptyArray) {
  write_file(json::to_json(items(3)));
  ASSERT_TRUE(save_history(env_, {}).ok());
  EXPECT_EQ(read_back(file()), "[]");
}

TEST_F(HistoryTest, OnlyEndedStatusesAreRecorded) {
  // A status that has not ended is no error: the call succeeds but leaves no file behind.
  for (auto status : {DownloadStatus::Queued, DownloadStatus::Preparing,
                      DownloadStatus::Downloading, DownloadStatus::Merging, DownloadStatus::Paused})
    EXPECT_TRUE(record_history(env_, "t", "u", status, std::nullopt, std::nullopt).ok());
  EXPECT_FALSE(stdfs::exists(file()));

  const DownloadStatus ended[] = {DownloadStatus::Completed, DownloadStatus::Failed,
                                  DownloadStatus::Cancelled, DownloadStatus::Skipped};
  for (auto status : ended)
    ASSERT_TRUE(record_history(env_, " A title ", "https://x/1", status, "/f", "th").ok());
  auto loaded = load_history(env_);
  ASSERT_EQ(loaded.size(), 4u);
  std::set<std::string> ids;
  // Each record goes to the front, so loaded[0] matches ended[3], Skipped, and loaded[3] matches
  // ended[0], Completed.
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = loaded[i];
    EXPECT_EQ(e.status, ended[3 - i]);  // newest first
    EXPECT_EQ(e.title, " A title ");
    EXPECT_EQ(e.url, "https://x/1");
    EXPECT_EQ(e.file_path, "/f");
    EXPECT_EQ(e.thumbnail, "th");
    EXPECT_TRUE(is_uuid_text(e.id)) << e.id;
    EXPECT_TRUE(parse_time_text(e.date).has_value()) << e.date;
    // The stamp must parse as a time yet not use the Z suffix for UTC.
    EXPECT_EQ(e.date.find('Z'), std::string::npos) << e.date;
    ids.insert(e.id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(HistoryTest, KeepsTheNewest200) {
  // With 200 stored, the new entry pushes out id-199. With 250 stored, 251 entries are cut to 200,
  // dropping id-199 to id-249. Both end as "new" followed by id-0 to id-198.
  for (int stored : {200, 250}) {
    write_file(json::to_json(items(stored)));
    ASSERT_TRUE(record_history(env_, "new", "https://new", DownloadStatus::Completed, std::nullopt,
                               std::nullopt)
                    .ok());
    auto loaded = load_history(env_);
    ASSERT_EQ(loaded.size(), 200u) << stored;
    EXPECT_EQ(loaded[0].title, "new");
    EXPECT_EQ(loaded[1].id, "id-0");
    EXPECT_EQ(loaded[199].id, "id-198");
  }
}

TEST_F(HistoryTest, ParallelRecordersLoseNoEntry) {
  // Two threads of 100 records fill the limit of 200 exactly. More would let trimming hide a lost
  // entry; here each loss shows in the count.
  auto run = [this](char tag) {
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(record_history(env_, std::string(1, tag) + std::to_string(i), "u",
                                 DownloadStatus::Completed, std::nullopt, std::nullopt)
                      .ok());
  };
  std::thread a(run, 'a');
  std::thread b(run, 'b');
  a.join();
  b.join();
  auto loaded = load_history(env_);
  ASSERT_EQ(loaded.size(), 200u);
  std::set<std::string> titles;
  for (const auto& e : loaded) titles.insert(e.title);
  EXPECT_EQ(titles.size(), 200u);
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"history.json", "history.json.lock"}));
}

TEST_F(HistoryTest, DamagedFileIsKeptAsideBeforeBeingReplaced) {
  // Well-formed JSON with an unknown status still counts as damaged, as it does not load.
  const std::string broken = R"([{"id":"a","title":"t","url":"u","date":"d","status":"gone"}])";
  write_file(broken);
  ASSERT_TRUE(
      record_history(env_, "first", "u", DownloadStatus::Completed, std::nullopt, std::nullopt)
          .ok());
  EXPECT_EQ(read_back(data_dir() / "history.json.bad"), broken);
  ASSERT_EQ(load_history(env_).size(), 1u);

  // A second damage does not overwrite the first copy.
  write_file("not json");
  // Saving an empty list also keeps the damaged file first, this time under the next free name.
  ASSERT_TRUE(save_history(env_, {}).ok());
  EXPECT_EQ(read_back(data_dir() / "history.json.bad"), broken);
  EXPECT_EQ(read_back(data_dir() / "history.json.bad.2"), "not json");
  EXPECT_EQ(read_back(file()), "[]");

  // An empty file holds nothing to keep.
  write_file("");
  ASSERT_TRUE(
      record_history(env_, "x", "u", DownloadStatus::Failed, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(folder_entries(),
            (std::vector<std::string>{"history.json", "history.json.bad", "history.json.bad.2",
                                      "history.json.lock"}));
}

TEST_F(HistoryTest, AFileThatCannotBeReadIsNeitherSetAsideNorReplaced) {
  struct Case {
    const char* what;
    int error;
    const char* message;
  };
  // Both codes describe a failed read, not bad content, so the file may still hold a good history.
  // The caller must get the system's message.
  const Case cases[] = {
      {"an I/O error", EIO, "File system error: Input/output error (os error 5)"},
      {"no descriptor left", EMFILE, "File system error: Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(save_history(env_, items(3)).ok());
    const std::string before = read_back(file());
    {
      // The fault lasts until the end of this block, so the checks after it read the real file
      // again.
      testing::ReadFault fault(file(), c.error);
      auto shown = read_history(env_);
      ASSERT_FALSE(shown.ok()) << "the history is not shown as empty";
      EXPECT_EQ(app_error_message(shown.error()), c.message);
      EXPECT_TRUE(load_history(env_).empty());
      auto recorded =
          record_history(env_, "x", "u", DownloadStatus::Failed, std::nullopt, std::nullopt);
      ASSERT_FALSE(recorded.ok());
      EXPECT_EQ(app_error_message(recorded.error()), c.message);
      auto cleared = save_history(env_, {});
      ASSERT_FALSE(cleared.ok());
      EXPECT_EQ(app_error_message(cleared.error()), c.message);
      // The four reads are read_history, load_history, record_history and save_history. Even
      // clearing the history reads first, since it must know whether there is something to keep.
      EXPECT_EQ(fault.failed(), 4) << "every one of them read the file";
    }
    EXPECT_EQ(read_back(file()), before);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"history.json", "history.json.lock"}));
    ASSERT_TRUE(read_history(env_).ok());
    EXPECT_EQ(*read_history(env_), items(3));
  }

  // One passing failure: the next record sees all three entries again.
  {
    // The last argument limits the fault to one read: recording "x" fails and "y" goes through.
    // The result is "y" plus the three stored entries, four in all.
    testing::ReadFault once(file(), EIO, 1);
    EXPECT_FALSE(
        record_history(env_, "x", "u", DownloadStatus::Failed, std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(
        record_history(env_, "y", "u", DownloadStatus::Failed, std::nullopt, std::nullopt).ok());
  }
  auto after = read_history(env_);
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 4u);
  EXPECT_EQ((*after)[0].title, "y");
  EXPECT_FALSE(stdfs::exists(data_dir() / "history.json.bad"));

  // A folder in place of the file cannot be read either (even by root).
  stdfs::remove(file());
  // The inner folder keeps the directory from being empty, so neither a plain remove nor a rename
  // could quietly take its place.
  stdfs::create_directories(file() / "inner");
  EXPECT_TRUE(load_history(env_).empty());
  EXPECT_FALSE(
      record_history(env_, "x", "u", DownloadStatus::Failed, std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(stdfs::is_directory(file() / "inner"));
  EXPECT_FALSE(stdfs::exists(data_dir() / "history.json.bad"));
}

TEST_F(HistoryTest, MissingOrInvalidFilesReadAsEmpty) {
  EXPECT_EQ(read_history(env_).value(), std::vector<HistoryItem>{});
  EXPECT_FALSE(stdfs::exists(file()));
  // Empty or invalid content is a successful read of no entries, unlike an I/O error, which
  // read_history reports.
  for (std::string_view text : {"", "null", "[1]", "{"}) {
    write_file(text);
    auto read = read_history(env_);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_TRUE(read->empty()) << text;
  }
}

TEST_F(HistoryTest, FolderFailures) {
  Env no_home = env_from_map({});
  EXPECT_TRUE(load_history(no_home).empty());
  auto st = save_history(no_home, items(1));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Message);
  // Saving passes on the path lookup's error unchanged.
  EXPECT_EQ(history_path(no_home).error(), st.error());

  // A plain file as the data root makes folder creation fail: loading still answers with an empty
  // list, while saving and recording report Io.
  ASSERT_TRUE(fs::atomic_write_file(tmp_.path() / "file", "x").ok());
  Env blocked = env_from_map(
      {{"HOME", tmp_.path().string()}, {"XDG_DATA_HOME", (tmp_.path() / "file").string()}});
  EXPECT_TRUE(load_history(blocked).empty());
  auto io = save_history(blocked, items(1));
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(io.error().kind, ErrorKind::Io);
  auto recorded =
      record_history(blocked, "t", "u", DownloadStatus::Completed, std::nullopt, std::nullopt);
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_back(tmp_.path() / "file"), "x");
}

TEST_F(HistoryTest, FailedSaveIsReportedAndKeepsTheFile) {
  // A damaged file that cannot be moved aside (every spare name is taken by
  // a folder that is not empty) cannot be replaced either.
  write_file("[{\"broken\"");
  // Takes the names .bad, .bad.2 and so on up to .bad.100; the first one carries no number.
  for (int n = 1; n <= 100; ++n) {
    auto aside = file();
    aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    stdfs::create_directories(aside / "inner");
  }
  auto recorded =
      record_history(env_, "t", "u", DownloadStatus::Completed, std::nullopt, std::nullopt);
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().kind, ErrorKind::Io);
  EXPECT_FALSE(save_history(env_, items(1)).ok());
  EXPECT_EQ(read_back(file()), "[{\"broken\"");
  // A write given up midway must not leave its temporary file in the folder.
  for (const auto& name : folder_entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(HistoryTest, LockFileThatCannotBeOpenedFailsTheSave) {
  // A folder under the lock's name makes opening the lock fail. Without the lock nothing may be
  // written, so the store file must not appear.
  stdfs::create_directories(data_dir() / "history.json.lock" / "inner");
  EXPECT_FALSE(
      record_history(env_, "t", "u", DownloadStatus::Completed, std::nullopt, std::nullopt).ok());
  EXPECT_FALSE(save_history(env_, items(1)).ok());
  EXPECT_FALSE(stdfs::exists(file()));
}

// Separate processes share no mutex; the lock file beside the store keeps
// their read-modify-writes apart.
TEST_F(HistoryTest, ConcurrentProcessesLoseNoEntry) {
  // 4 processes with 40 records each make 160 entries, below the limit of 200, so trimming cannot
  // account for a missing one.
  constexpr int kProcesses = 4;
  constexpr int kEach = 40;
  ASSERT_TRUE(save_history(env_, {}).ok());
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Test assertions in a child would not reach the parent's results, so failures are counted
      // and handed over as the exit status. Leaving through _exit also skips the destructors and
      // exit handlers inherited from the parent.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string title = "p" + std::to_string(p) + "-" + std::to_string(i);
        if (!record_history(env_, title, "u", DownloadStatus::Completed, std::nullopt,
                            std::nullopt))
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children must have ended before the file is read, or the count could come too early.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto loaded = load_history(env_);
  // Distinct titles are counted beside the size, so a doubled entry cannot make up for a lost one.
  std::set<std::string> titles;
  for (const auto& e : loaded) titles.insert(e.title);
  EXPECT_EQ(loaded.size(), size_t(kProcesses * kEach));
  EXPECT_EQ(titles.size(), size_t(kProcesses * kEach));
}

}  // namespace
}  // namespace halvexa
