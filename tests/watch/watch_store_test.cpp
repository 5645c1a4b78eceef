/*
 * Exercises the watch store on a real file below a temporary HOME, which reaches the store
 * functions through env_. A typical test seeds watched.json, calls a store function, then reads
 * the file again, so both the returned value and the saved state are checked. Listing is not a
 * pure read: it creates a missing file, rewrites the array form and saves the folders it fills in.
 * The last tests put the same file under two threads and under a process killed while it saves.
 */
#include "watch/watch_store.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kJsonText = "Could not read video information.";

// Uses mp4 and 1080 where playlist() uses mp3 and best, so after a merge the values show which
// side won.
WatchPlaylistRequest request(std::string id, std::vector<std::string> video_ids = {},
                             std::string title = "Joinery basics") {
  return {std::move(id),
          std::move(title),
          "https://www.youtube.com/playlist?list=PLx",
          std::move(video_ids),
          false,
          "mp4",
          "1080"};
}

// The title is built from the id because the default folder comes from the title: id "a" gives a
// folder named "List a".
WatchedPlaylist playlist(std::string id, std::optional<std::string> output_dir) {
  WatchedPlaylist p;
  p.id = std::move(id);
  p.title = "List " + p.id;
  p.url = "https://www.youtube.com/playlist?list=" + p.id;
  p.format = "mp3";
  p.quality = "best";
  p.outputDir = std::move(output_dir);
  return p;
}

class WatchStoreTest : public ::testing::Test {
 protected:
  stdfs::path file() const { return tmp_.path() / ".local/share/com.halvexa.app/watched.json"; }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper but not the
  // calling test.
  void write_file(std::string_view text) const {
    ASSERT_TRUE(fs::atomic_write_file(file(), text).ok());
  }
  // Yields a marker instead of failing, so an unreadable file shows up in the caller's comparison.
  std::string read_back() const {
    auto r = fs::read_file(file());
    return r ? *r : std::string("<unreadable>");
  }
  void store(const WatchStore& s) const { write_file(serialize_watch_store_pretty(s)); }
  // Returns a value, so it can use EXPECT_TRUE but not ASSERT_TRUE; after a failed read the test
  // goes on with an empty store.
  WatchStore stored() const {
    auto s = read_saved_watches(read_back());
    EXPECT_TRUE(s.ok()) << read_back();
    return s ? *s : WatchStore{};
  }
  std::string downloads() const { return load_settings(env_).downloadDirectory; }

  testing::TempDir tmp_;
  // Must stay declared after tmp_, since members are initialised in declaration order and this one
  // reads the temporary path.
  Env env_ = env_from_map({{"HOME", tmp_.path().string()}});
};

TEST_F(WatchStoreTest, AMissingFileIsAnEmptyStoreAndTheFirstListingCreatesIt) {
  // The flag has to be asked for before the listing, because the listing creates the file.
  auto paused = get_watch_store_paused(env_);
  ASSERT_TRUE(paused.ok());
  EXPECT_FALSE(*paused);
  EXPECT_FALSE(stdfs::exists(file())) << "asking for the flag writes nothing";
  EXPECT_TRUE(load_watched_playlists(env_).empty());
  EXPECT_EQ(read_back(), "{\n  \"paused\": false,\n  \"items\": []\n}");
}

TEST_F(WatchStoreTest, TheOlderArrayFormIsReadAndRewrittenAsAStore) {
  // The entry already has an outputDir, so no folder needs filling in and the rewrite is due to
  // the array form alone.
  write_file(R"([{"id":"PL1","title":"One","url":"u1","autoDownload":true,"format":"mp4",)"
             R"("quality":"best","outputDir":"/keep"}])");
  auto listed = load_watched_playlists(env_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "PL1");
  // The first 29 characters end just after the word items; a file still in the array form would
  // start with a bracket.
  EXPECT_EQ(read_back().substr(0, 29), "{\n  \"paused\": false,\n  \"items");
  EXPECT_EQ(stored().items, listed);
  EXPECT_FALSE(*get_watch_store_paused(env_));
}

TEST_F(WatchStoreTest, AMalformedFileIsNeverReplaced) {
  const std::string item = R"({"id":"a","title":"t","url":"u","autoDownload":false,)"
                           R"("format":"mp3","quality":"best"})";
  // The fifth case cuts the closing brace off a valid entry and appends seenIds twice, so a
  // repeated key inside an entry is covered as well as one at the top level.
  const std::string cases[] = {
      "not json",
      "null",
      "",
      R"({"paused":false,"paused":true})",
      "[" + item.substr(0, item.size() - 1) + R"(,"seenIds":[],"seenIds":[]}])",
      R"({"items":[{"id":"x"}]})",
  };
  for (const auto& text : cases) {
    write_file(text);
    // Listing has no error to return: a malformed file looks like an empty list here, while the
    // calls below report the failure.
    EXPECT_TRUE(load_watched_playlists(env_).empty()) << text;
    std::vector<std::pair<const char*, AppError>> failures;
    // Takes a Status, so the three calls that return a value on success are checked separately
    // below.
    auto collect = [&](const char* what, const Status& s) {
      if (s)
        ADD_FAILURE() << what << " succeeded on " << text;
      else
        failures.emplace_back(what, s.error());
    };
    collect("unwatch", unwatch_playlist_entry(env_, "a"));
    collect("pause", set_watch_playlist_paused(env_, "a", true));
    collect("auto", set_watch_playlist_auto_download(env_, "a", true));
    collect("global", set_watch_store_paused(env_, true));
    auto added = add_watched_playlist(env_, request("a"), {});
    ASSERT_FALSE(added.ok()) << text;
    failures.emplace_back("add", added.error());
    auto paused = get_watch_store_paused(env_);
    ASSERT_FALSE(paused.ok()) << text;
    failures.emplace_back("get", paused.error());
    auto check = load_watch_check_items(env_);
    ASSERT_FALSE(check.ok()) << text;
    failures.emplace_back("check", check.error());
    for (const auto& [what, error] : failures)
      EXPECT_EQ(app_error_message(error), kJsonText) << what << " on " << text;
    // Compared after all the calls, so a single one that saved an empty or repaired store over the
    // text would be caught.
    EXPECT_EQ(read_back(), text);
  }
}

TEST_F(WatchStoreTest, ListingFillsMissingFoldersAndKeepsTheOthers) {
  WatchStore s;
  // No value, an empty string and pure white space, including the ideographic space U+3000, all
  // count as a missing folder. The last path is never created by the test and must still be kept.
  s.items = {playlist("a", std::nullopt), playlist("b", ""), playlist("c", " \t\u3000"),
             playlist("d", "/gone/folder")};
  store(s);
  auto listed = load_watched_playlists(env_);
  ASSERT_EQ(listed.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(listed[i].outputDir, downloads() + "/List " + listed[i].id) << listed[i].id;
  EXPECT_EQ(listed[3].outputDir, "/gone/folder");
  EXPECT_EQ(stored().items, listed) << "the folders are written back";
}

TEST_F(WatchStoreTest, DefaultFolders) {
  struct Case {
    std::string title, id, folder;
  };
  // Slash, colon and question mark each become an underscore, so "a/b: c?" gives "a_b_ c_". A
  // title that is empty, blank, a form of "n/a" or just dots and spaces gives way to the id. The
  // id is cleaned too: "../../etc" shrinks to "etc", and "/" leaves nothing, so the fixed name
  // "playlist" is used.
  const Case cases[] = {
      {"Joinery basics", "PL1", "/dl/Joinery basics"},
      {"a/b: c?", "PL1", "/dl/a_b_ c_"},
      {"", "PL1", "/dl/PL1"},
      {"   ", "PL1", "/dl/PL1"},
      {"n/a", "PL1", "/dl/PL1"},
      {"NA", "PL1", "/dl/PL1"},
      {". . ..", "PL1", "/dl/PL1"},
      {"", "../../etc", "/dl/etc"},
      {"..", "/", "/dl/playlist"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_watch_folder("/dl", c.title, c.id), c.folder) << c.title << " " << c.id;
}

TEST_F(WatchStoreTest, ANewPlaylistTakesItsFolderFromTheQueueThenTheHistory) {
  DownloadJob other;
  other.playlistId = "PLother";
  other.outputDir = "/queued/other";
  DownloadJob mine = other;
  mine.playlistId = "PL1";
  mine.outputDir = "/queued/mine";
  DownloadJob later = mine;
  later.outputDir = "/queued/later";

  // The first job with the same playlist id wins: other is passed over, mine matches, and later is
  // not used.
  auto from_queue = add_watched_playlist(env_, request("PL1", {"v1"}), {other, mine, later});
  ASSERT_TRUE(from_queue.ok());
  EXPECT_EQ(from_queue->outputDir, "/queued/mine");

  // The newest entry of one of the videos that names a file; one without a
  // file is passed over, and so is a link that names another video.
  ASSERT_TRUE(record_history(env_, "old", "https://www.youtube.com/watch?v=v2",
                             DownloadStatus::Completed, "/old/v2.mp4", std::nullopt));
  ASSERT_TRUE(record_history(env_, "other", "https://www.youtube.com/watch?v=zz",
                             DownloadStatus::Completed, "/other/zz.mp4", std::nullopt));
  ASSERT_TRUE(record_history(env_, "no file", " https://youtu.be/v2 ", DownloadStatus::Failed,
                             std::nullopt, std::nullopt));
  ASSERT_TRUE(record_history(env_, "bare", "https://www.youtube.com/watch?v=v3",
                             DownloadStatus::Completed, "v3.mp4", std::nullopt));
  // The queued job belongs to another playlist, so the history decides. From the newest entry
  // back, "v3.mp4" has no folder part, the failed entry has no file and zz was not asked for,
  // which leaves /old/v2.mp4 and so the folder /old.
  auto from_history = add_watched_playlist(env_, request("PL2", {"v2", "v3"}), {other});
  ASSERT_TRUE(from_history.ok());
  EXPECT_EQ(from_history->outputDir, "/old");

  // With no queued job and no video ids to look up, the folder falls back to the download
  // directory plus the title.
  auto no_ids = add_watched_playlist(env_, request("PL3", {}, "Fresh"), {});
  ASSERT_TRUE(no_ids.ok());
  EXPECT_EQ(no_ids->outputDir, downloads() + "/Fresh");

  EXPECT_EQ(stored().items, (std::vector<WatchedPlaylist>{*from_queue, *from_history, *no_ids}));
}

TEST_F(WatchStoreTest, ANewPlaylistKeepsItsIdsAndIsStampedWithTheTime) {
  auto added = add_watched_playlist(env_, request("PL1", {"a", "b", "a"}), {});
  ASSERT_TRUE(added.ok());
  // A first add stores the ids as given, repeats included; the merge of a later add is what skips
  // ids already present.
  EXPECT_EQ(added->seenIds, (std::vector<std::string>{"a", "b", "a"}));
  ASSERT_TRUE(added->lastChecked);
  auto at = parse_time_text(*added->lastChecked);
  ASSERT_TRUE(at);
  EXPECT_NE(added->lastChecked->back(), 'Z');
  // Five seconds of slack cover the time between the stamp and this check.
  EXPECT_NEAR(static_cast<double>(at->unix_seconds), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_FALSE(added->paused);
  EXPECT_EQ(added->format, "mp4");
  EXPECT_EQ(added->quality, "1080");
}

TEST_F(WatchStoreTest, AddingAWatchedPlaylistAgainMerges) {
  WatchedPlaylist old = playlist("PL1", "/mine");
  old.seenIds = {"b"};
  old.lastChecked = "2025-01-02T03:04:05+01:00";
  old.paused = true;
  WatchStore s;
  s.items = {old, playlist("PL2", "/two")};
  store(s);
  // This job would supply the folder for a new playlist; here it must lose to the folder already
  // stored.
  DownloadJob queued;
  queued.playlistId = "PL1";
  queued.outputDir = "/elsewhere";
  auto req = request("PL1", {"a", "b", "a", "c"}, "Renamed");
  req.autoDownload = true;
  auto merged = add_watched_playlist(env_, req, {queued});
  ASSERT_TRUE(merged.ok());
  // Stored ids stay in front and new ones follow in request order, once each: "b" plus "a", "b",
  // "a", "c" gives "b", "a", "c".
  EXPECT_EQ(merged->seenIds, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(merged->title, "Renamed");
  EXPECT_EQ(merged->url, req.url);
  EXPECT_TRUE(merged->autoDownload);
  EXPECT_EQ(merged->format, "mp4");
  EXPECT_EQ(merged->quality, "1080");
  // The last check time, the folder and the paused flag come from the stored entry, while the
  // fields compared above follow the request.
  EXPECT_EQ(merged->lastChecked, old.lastChecked);
  EXPECT_EQ(merged->outputDir, "/mine");
  EXPECT_TRUE(merged->paused);
  ASSERT_EQ(stored().items.size(), 2u);
  EXPECT_EQ(stored().items[0], *merged);
}

TEST_F(WatchStoreTest, SwitchesAndUnwatching) {
  WatchStore base;
  // The id "a" appears twice on purpose: pausing changes the first match, while unwatching removes
  // both and leaves "b".
  base.items = {playlist("a", "/a"), playlist("b", "/b"), playlist("a", "/a2")};
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::function<void(WatchStore&)> expect;
  };
  // Ids are matched exactly, so "A" and " a" are unknown. An unknown id counts as success and
  // leaves the store as it was.
  const Case cases[] = {
      {"pause", [&] { return set_watch_playlist_paused(env_, "a", true); },
       [](WatchStore& s) { s.items[0].paused = true; }},
      {"auto", [&] { return set_watch_playlist_auto_download(env_, "b", true); },
       [](WatchStore& s) { s.items[1].autoDownload = true; }},
      {"unwatch", [&] { return unwatch_playlist_entry(env_, "a"); },
       [](WatchStore& s) { s.items.erase(s.items.begin()), s.items.pop_back(); }},
      {"global", [&] { return set_watch_store_paused(env_, true); },
       [](WatchStore& s) { s.paused = true; }},
      {"unknown pause", [&] { return set_watch_playlist_paused(env_, "A", true); },
       [](WatchStore&) {}},
      {"unknown auto", [&] { return set_watch_playlist_auto_download(env_, "zz", true); },
       [](WatchStore&) {}},
      {"unknown unwatch", [&] { return unwatch_playlist_entry(env_, " a"); }, [](WatchStore&) {}},
  };
  for (const auto& c : cases) {
    // Seeded anew for each case, so no case depends on the one before.
    store(base);
    const std::string before = read_back();
    ASSERT_TRUE(c.run().ok()) << c.what;
    WatchStore expected = base;
    c.expect(expected);
    EXPECT_EQ(stored(), expected) << c.what;
    // When nothing should change, the text itself must be identical, not just the store read from
    // it.
    if (expected == base) {
      EXPECT_EQ(read_back(), before) << c.what;
    }
  }
}

TEST_F(WatchStoreTest, TheGlobalFlagLeavesEachPlaylistsOwnFlag) {
  WatchStore s;
  s.items = {playlist("a", "/a"), playlist("b", "/b")};
  s.items[1].paused = true;
  store(s);
  ASSERT_TRUE(set_watch_store_paused(env_, true));
  EXPECT_TRUE(*get_watch_store_paused(env_));
  // The global flag empties the check list while the normal listing still shows both playlists.
  auto none = load_watch_check_items(env_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(load_watched_playlists(env_).size(), 2u) << "the list still shows them";
  ASSERT_TRUE(set_watch_store_paused(env_, false));
  auto items = load_watch_check_items(env_);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_FALSE((*items)[0].paused);
  // A playlist paused on its own is still handed out for checking, so the caller has to look at
  // its flag.
  EXPECT_TRUE((*items)[1].paused);
}

TEST_F(WatchStoreTest, TwoThreadsChangingTheStoreLoseNothing) {
  constexpr int kEach = 25;
  store(WatchStore{});
  // The prefixes keep the two threads' ids apart. Both threads change one shared file, so a save
  // based on a stale read would drop the other thread's entry or switch.
  auto worker = [&](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      auto added = add_watched_playlist(env_, request(prefix + std::to_string(i), {"v"}), {});
      EXPECT_TRUE(added.ok());
      EXPECT_TRUE(set_watch_playlist_auto_download(env_, prefix + std::to_string(i), true));
    }
  };
  std::thread one(worker, "x");
  std::thread two(worker, "y");
  one.join();
  two.join();
  auto items = stored().items;
  ASSERT_EQ(items.size(), size_t(2 * kEach));
  // Requests start with autoDownload off, so an entry that is still off here reveals a lost
  // switch.
  for (const auto& item : items) EXPECT_TRUE(item.autoDownload) << item.id;
}

TEST_F(WatchStoreTest, AKillDuringASaveLeavesAReadableFile) {
  // 300 playlists with 50 ids each make a save long enough for a kill to have a fair chance of
  // landing inside it.
  WatchStore big;
  for (int i = 0; i < 300; ++i) {
    big.items.push_back(playlist("PL" + std::to_string(i), "/f"));
    big.items.back().seenIds.assign(50, "abcdefghijk");
  }
  store(big);
  for (int round = 0; round < 3; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot run on into the rest of the test program.
      // Flipping the value each time gives every pass a real change to save.
      for (bool on = true;; on = !on) (void)set_watch_playlist_auto_download(env_, "PL7", on);
    }
    // The kill comes after 40, 55 and 70 ms in turn, to hit different points of the save cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 15 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting reaps the child and makes sure it has stopped writing before the file is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    auto loaded = load_watch_store(env_);
    ASSERT_TRUE(loaded.ok()) << "round " << round;
    // Old and new contents both hold 300 playlists, so either is accepted and a cut-off file is
    // not.
    EXPECT_EQ(loaded->items.size(), big.items.size());
  }
}

}  // namespace
}  // namespace halvexa
