/*
 * Checks the periodic look at watched playlists: which videos count as new, what is written back
 * to the store, and what is announced or queued. The first tests call apply_watch_check on a store
 * in memory. The WatchCheckTest fixture then runs whole checks against a store file, a scripted
 * yt-dlp and a real download queue, and compares the returned payloads with the host's events, the
 * queue and the file. Later tests swap in an analysis function of their own to change the store in
 * mid-check, to overlap two checks or to count calls. The last ones drive the loop that repeats
 * the check, with replaced waits or short delays.
 */
#include "watch/watch_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/fs.hpp"
#include "downloader/metadata/analysis_world.hpp"
#include "downloader/queue/queue.hpp"
#include "shared/context.hpp"
#include "watch/watch_store.hpp"

namespace halvexa {
namespace {

using testing::AnalysisWorld;
using testing::FakeCase;
using testing::ytdlp_fixture;
namespace stdfs = std::filesystem;

const std::string kJoinery = "PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh";
const std::string kJoineryUrl = "https://www.youtube.com/playlist?list=" + kJoinery;

// The playlistId is a marker that apply_watch_check has to overwrite with the watched playlist's
// id; a video that still carries it was passed through unchanged.
VideoItem video(std::string id, bool available = true) {
  VideoItem v;
  v.id = id;
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.title = "Clip " + id;
  v.available = available;
  v.playlistId = "from-analysis";
  return v;
}

// The old fixed lastChecked makes a new time stamp show up as a difference. An outputDir is set,
// so a check has no missing folder to fill in and an untouched entry compares equal to the one
// stored.
WatchedPlaylist watched(std::string id, std::string url, std::vector<std::string> seen = {}) {
  WatchedPlaylist p;
  p.id = std::move(id);
  p.title = "Stored " + p.id;
  p.url = std::move(url);
  p.seenIds = std::move(seen);
  p.format = "mp4";
  p.quality = "720";
  p.lastChecked = "2020-01-01T00:00:00+00:00";
  p.outputDir = "/videos/" + p.id;
  return p;
}

// Order and duplicates are kept, so comparing the result also checks the order of the videos and
// that none is listed twice.
std::vector<std::string> ids(const std::vector<VideoItem>& videos) {
  std::vector<std::string> out;
  for (const auto& v : videos) out.push_back(v.id);
  return out;
}

// With a and c already seen, b is unavailable and d is listed twice, so d and e are left. Since b
// is not added to seenIds, it can still be announced later.
TEST(ApplyWatchCheck, RecordsTheNewAvailableVideosOnce) {
  WatchStore store;
  store.items = {watched("PL1", "u", {"a", "c"})};
  AnalyzeResult result;
  result.videos = {video("a"), video("b", false), video("c"), video("d"), video("d"), video("e")};
  // The matching summary is second on purpose: the title must be found by playlist id and not by
  // taking the first entry.
  result.playlists = {{"synthetic", "Other title", 3}, {"PL1", "Current title", 6}};
  auto outcome = apply_watch_check(store, "PL1", &result);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(ids(outcome->videos), (std::vector<std::string>{"d", "e"}));
  for (const auto& v : outcome->videos) {
    EXPECT_EQ(v.playlistId, "PL1");
    EXPECT_EQ(v.playlistTitle, "Current title");
  }
  EXPECT_EQ(store.items[0].seenIds, (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(store.items[0].title, "Current title");
  EXPECT_NE(store.items[0].lastChecked, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(outcome->playlist, store.items[0]);
  EXPECT_FALSE(outcome->autoQueued);

  // b is announced once it is available.
  result.videos[1].available = true;
  auto later = apply_watch_check(store, "PL1", &result);
  ASSERT_TRUE(later);
  EXPECT_EQ(ids(later->videos), std::vector<std::string>{"b"});
}

// The first three cases must leave the store exactly as it was. The last two were checked without
// a find, so only lastChecked moves, along with the title when there is a result to take it from.
TEST(ApplyWatchCheck, WhenNothingIsRecordedOrAnnounced) {
  AnalyzeResult result;
  result.videos = {video("new")};
  result.playlists = {{"PL1", "Renamed", 1}};
  struct Case {
    const char* what;
    std::function<void(WatchStore&)> prepare;
    const AnalyzeResult* result;
    bool stamped;  // lastChecked changes
  };
  const Case cases[] = {
      {"store paused", [](WatchStore& s) { s.paused = true; }, &result, false},
      {"playlist paused", [](WatchStore& s) { s.items[0].paused = true; }, &result, false},
      {"playlist gone", [](WatchStore& s) { s.items[0].id = "PL2"; }, &result, false},
      {"no result", [](WatchStore&) {}, nullptr, true},
      {"nothing new", [](WatchStore& s) { s.items[0].seenIds = {"new"}; }, &result, true},
  };
  for (const auto& c : cases) {
    WatchStore store;
    store.items = {watched("PL1", "u")};
    c.prepare(store);
    // Copied after prepare, so the comparison covers only what apply_watch_check changes.
    WatchStore before = store;
    EXPECT_FALSE(apply_watch_check(store, "PL1", c.result)) << c.what;
    if (!c.stamped) {
      EXPECT_EQ(store, before) << c.what;
      continue;
    }
    EXPECT_NE(store.items[0].lastChecked, before.items[0].lastChecked) << c.what;
    EXPECT_EQ(store.items[0].seenIds, before.items[0].seenIds) << c.what;
    EXPECT_EQ(store.items[0].title, c.result ? "Renamed" : before.items[0].title) << c.what;
  }
}

class WatchCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run on the joinery link prints the recorded listing. The case without arguments answers
    // for other links, which fail with exit code 1.
    world_.set_cases({FakeCase{{kJoineryUrl}, ytdlp_fixture("playlist_flat.jsonl"), "", 0}},
                     FakeCase{{}, "", "ERROR: [youtube:tab] The playlist does not exist", 1});
    // As at start-up: the queue reads the watched playlists' folders. The
    // context has no task group, so the queue has no worker.
    QueueOptions options;
    options.playlist_folders = [env = ctx_.env] { return watched_playlist_folders(env); };
    queue_ = create_download_queue(ctx_, 2, std::move(options));
  }
  stdfs::path file() const {
    return world_.dir().path() / "home/.local/share/com.halvexa.app/watched.json";
  }
  void store(const WatchStore& s) {
    ASSERT_TRUE(fs::atomic_write_file(file(), serialize_watch_store_pretty(s)).ok());
  }
  // Uses a non-fatal check because gtest's fatal assertions cannot be used in a function that
  // returns a value. An unreadable file is reported and gives an empty store.
  WatchStore stored() const {
    auto s = read_saved_watches(testing::read_text(file()));
    EXPECT_TRUE(s.ok());
    return s ? *s : WatchStore{};
  }
  // The empty stop token can never be triggered, so checks made through this helper run to their
  // end.
  Result<std::vector<WatchNewPayload>> check(const WatchCheckOptions& options = {}) {
    return run_watch_check(ctx_, queue_.get(), {}, options);
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : world_.host().events_named("app://notice")) out.push_back(e.payload);
    return out;
  }

  AnalysisWorld world_;
  // Declared after world_, which it is built from, and before queue_, so the queue pointer is
  // released first when the fixture is destroyed.
  AppContext ctx_ = world_.context();
  std::shared_ptr<DownloadQueue> queue_;
};

// Both entries use one link and so get the same three videos. The first has already seen one of
// them and is offered two; the second has seen none and is offered three. The listing's own id is
// that of the first entry, so only that title is updated.
TEST_F(WatchCheckTest, NewVideosAreAnnouncedOnceAndQueuedOnlyWithAutoDownload) {
  WatchStore s;
  WatchedPlaylist offered = watched(kJoinery, kJoineryUrl, {"k3J9xQ2mB7w"});
  WatchedPlaylist queued = watched("PLsame", kJoineryUrl);
  queued.autoDownload = true;
  s.items = {offered, queued};
  store(s);

  auto found = check();
  ASSERT_TRUE(found.ok()) << app_error_message(found.error());
  ASSERT_EQ(found->size(), 2u);
  const WatchNewPayload& first = (*found)[0];
  EXPECT_EQ(ids(first.videos), (std::vector<std::string>{"Qm7bX2kL9sD", "Vb1cN6mK4xZ"}));
  EXPECT_EQ(first.playlist.title, "Joinery basics") << "the analysis names this playlist";
  EXPECT_FALSE(first.autoQueued);
  const WatchNewPayload& second = (*found)[1];
  EXPECT_EQ(ids(second.videos),
            (std::vector<std::string>{"k3J9xQ2mB7w", "Qm7bX2kL9sD", "Vb1cN6mK4xZ"}));
  EXPECT_EQ(second.playlist.title, "Stored PLsame") << "a summary of another id changes nothing";
  EXPECT_TRUE(second.autoQueued);
  for (const auto& v : second.videos) EXPECT_EQ(v.playlistId, "PLsame");

  auto jobs = queue_->queue_snapshot();
  // Three and not five: the two videos of the entry without autoDownload are announced but not
  // queued. Format, quality and folder come from the watched entry.
  ASSERT_EQ(jobs.size(), 3u);
  for (const auto& j : jobs) {
    EXPECT_EQ(j.playlistId, "PLsame");
    EXPECT_EQ(j.format, "mp4");
    EXPECT_EQ(j.quality, "720");
    EXPECT_EQ(j.outputDir, "/videos/PLsame");
  }

  auto events = world_.host().events_named("watch://new");
  ASSERT_EQ(events.size(), 2u);
  // The event must carry the same payload as the one returned, so a listener and the caller learn
  // the same thing.
  EXPECT_EQ(events[0].payload, json::to_json(first));
  EXPECT_EQ(events[1].payload, json::to_json(second));
  EXPECT_EQ(notices(), (std::vector<std::string>{
                           R"({"title":"New videos","body":"2 new video(s) in Joinery basics"})",
                           R"({"title":"New videos","body":"3 new video(s) in Stored PLsame"})"}));
  // The payload holds the entry as it was after the update, so the new title, time and seen ids
  // must match the file.
  EXPECT_EQ(stored().items[0], first.playlist);
  EXPECT_EQ(stored().items[1], second.playlist);

  // Nothing new the second time: nothing announced, nothing queued.
  auto again = check();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(world_.host().events_named("watch://new").size(), 2u);
  EXPECT_EQ(notices().size(), 2u);
  EXPECT_EQ(queue_->queue_snapshot().size(), 3u);
}

TEST_F(WatchCheckTest, VideosAlreadyQueuedAreNotQueuedTwice) {
  WatchedPlaylist p = watched("PLsame", kJoineryUrl);
  p.autoDownload = true;
  WatchStore s;
  s.items = {p};
  store(s);
  VideoItem v = video("k3J9xQ2mB7w");
  v.playlistId = "PLsame";
  VideoItem w = v;
  w.id = "Qm7bX2kL9sD";
  VideoItem x = v;
  x.id = "Vb1cN6mK4xZ";
  // The queue starts with the same three videos under the same playlist id. The check still
  // reports them, because the store has not seen them, but autoQueued stays false since no job was
  // added.
  ASSERT_EQ(queue_->enqueue_videos({{v, w, x}, "mp4", "720"}).size(), 3u);
  auto found = check();
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_FALSE((*found)[0].autoQueued);
  EXPECT_EQ(queue_->queue_snapshot().size(), 3u);
}

// A paused entry is not even analysed. A failed analysis is not an error of the check: it is
// recorded by its time alone, and the seen ids, title and settings stay.
TEST_F(WatchCheckTest, PausedPlaylistsAndFailedAnalysesRecordOnlyTheirState) {
  WatchedPlaylist paused = watched(kJoinery, kJoineryUrl);
  paused.paused = true;
  WatchedPlaylist broken = watched("PLbroken", "https://www.youtube.com/playlist?list=PLbroken");
  WatchStore s;
  s.items = {paused, broken};
  store(s);
  auto found = check();
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 1u) << "the paused playlist is not analysed";
  EXPECT_EQ(testing::links_of(runs[0]), std::vector<std::string>{broken.url});
  WatchStore after = stored();
  EXPECT_EQ(after.items[0], paused);
  EXPECT_NE(after.items[1].lastChecked, broken.lastChecked);
  // Puts the old time back, so that one comparison of the whole entry covers the other fields.
  after.items[1].lastChecked = broken.lastChecked;
  EXPECT_EQ(after.items[1], broken) << "only the check time changes";
  EXPECT_TRUE(world_.host().events_named("watch://new").empty());
  EXPECT_TRUE(notices().empty());
}

// The check succeeds with nothing found although yt-dlp cannot be started. With seenIds still
// empty, the videos can be announced by a later check.
TEST_F(WatchCheckTest, AMissingToolIsAFailedAnalysisNotAFailedCheck) {
  auto ctx = world_.context({{"YT_DLP_PATH", "/nonexistent/yt-dlp"}});
  WatchStore s;
  s.items = {watched(kJoinery, kJoineryUrl)};
  store(s);
  auto found = run_watch_check(ctx, queue_.get());
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(stored().items[0].seenIds.empty());
}

TEST_F(WatchCheckTest, WhileEverythingIsPausedNothingIsAnalysed) {
  WatchStore s;
  s.paused = true;
  s.items = {watched(kJoinery, kJoineryUrl)};
  // Removes the folder that watched() set, to show that missing folders are filled in even when
  // the pause then ends the check before an analysis.
  s.items[0].outputDir.reset();
  store(s);
  auto found = check();
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(world_.runs().empty());
  WatchStore after = stored();
  EXPECT_EQ(after.items[0].lastChecked, s.items[0].lastChecked);
  EXPECT_TRUE(after.items[0].outputDir) << "missing folders are still filled";
}

TEST_F(WatchCheckTest, AStoredLinkNeverBecomesAnOption) {
  // The file would appear only if the stored text had been run as a command, so its absence checks
  // the effect as well as the argument lists.
  const std::string marker = (world_.dir().path() / "ran").string();
  WatchStore s;
  s.items = {watched("PLevil", "--exec=touch " + marker),
             watched("PLevil2", "-o/tmp/x https://www.youtube.com/playlist?list=PLx")};
  store(s);
  auto found = check();
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  for (const auto& run : world_.runs()) {
    for (const auto& arg : run) {
      EXPECT_EQ(arg.find("--exec"), std::string::npos) << arg;
      EXPECT_FALSE(arg.starts_with("-o/tmp")) << arg;
    }
  }
  EXPECT_FALSE(stdfs::exists(marker));
}

// The text is cut off in the middle of the JSON. The check must return an error and leave the
// bytes alone, since writing a fresh store here would lose the user's list.
TEST_F(WatchCheckTest, AMalformedStoreFailsTheCheckAndStaysAsItIs) {
  ASSERT_TRUE(fs::atomic_write_file(file(), "{\"items\": [").ok());
  auto found = check();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(app_error_message(found.error()), "Could not read video information.");
  EXPECT_EQ(testing::read_text(file()), "{\"items\": [");
}

// An analysis of the test's own, which can change the store while it runs.
struct ScriptedAnalysis {
  std::map<std::string, AnalyzeResult> results;
  // Runs before the result is handed back, so a change it makes to the store falls between the
  // start of an analysis and the recording of its result.
  std::function<void(const std::string& url)> during;
  std::vector<std::string> analysed;
  // The returned function keeps a pointer to this object, which must therefore outlive the check
  // and stay where it is. A link without an entry in results gives an empty analysis and not an
  // error.
  WatchCheckOptions options() {
    return {[this](const AppContext&, const std::string& url,
                   std::stop_token) -> Result<AnalyzeResult> {
      analysed.push_back(url);
      if (during) during(url);
      return results[url];
    }};
  }
};

// The pause is set while u2 is being analysed. PL1 is already recorded and announced, the result
// for u2 is thrown away, and u3 is never asked for.
TEST_F(WatchCheckTest, PausingEverythingDuringACheckEndsIt) {
  WatchStore s;
  s.items = {watched("PL1", "u1"), watched("PL2", "u2"), watched("PL3", "u3")};
  store(s);
  ScriptedAnalysis analysis;
  for (const char* u : {"u1", "u2", "u3"})
    analysis.results[u].videos = {video(std::string(u) + "v")};
  analysis.during = [&](const std::string& url) {
    if (url == "u2") {
      ASSERT_TRUE(set_watch_store_paused(ctx_.env, true));
    }
  };
  auto found = check(analysis.options());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].playlist.id, "PL1");
  EXPECT_EQ(analysis.analysed, (std::vector<std::string>{"u1", "u2"}));
  WatchStore after = stored();
  EXPECT_EQ(after.items[0].seenIds, std::vector<std::string>{"u1v"});
  EXPECT_EQ(after.items[1], s.items[1]) << "nothing of the second is recorded";
  EXPECT_EQ(after.items[2], s.items[2]);
  EXPECT_EQ(world_.host().events_named("watch://new").size(), 1u);
}

// The store is consulted again after an analysis and before each further playlist. PL1's result
// has no entry left to go to and must not bring it back, PL2 is gone before its turn, and PL3 is
// paused before its turn, so u1 is the only link analysed.
TEST_F(WatchCheckTest, UnwatchingOrPausingDuringACheck) {
  WatchStore s;
  s.items = {watched("PL1", "u1"), watched("PL2", "u2"), watched("PL3", "u3")};
  store(s);
  ScriptedAnalysis analysis;
  for (const char* u : {"u1", "u2", "u3"})
    analysis.results[u].videos = {video(std::string(u) + "v")};
  analysis.during = [&](const std::string& url) {
    if (url == "u1") {
      ASSERT_TRUE(unwatch_playlist_entry(ctx_.env, "PL1"));  // during its analysis
      ASSERT_TRUE(unwatch_playlist_entry(ctx_.env, "PL2"));  // before its turn
      ASSERT_TRUE(set_watch_playlist_paused(ctx_.env, "PL3", true));
    }
  };
  auto found = check(analysis.options());
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(analysis.analysed, std::vector<std::string>{"u1"});
  WatchStore after = stored();
  ASSERT_EQ(after.items.size(), 1u) << "no entry is made again";
  EXPECT_EQ(after.items[0].id, "PL3");
  EXPECT_EQ(after.items[0].lastChecked, s.items[2].lastChecked);
}

TEST_F(WatchCheckTest, OnlyOneCheckRunsAtATime) {
  WatchStore s;
  s.items = {watched("PL1", "u1")};
  store(s);
  // Counts the analyses in progress, while most keeps the highest count seen. The 60 ms sleep
  // gives the other check time to enter if nothing held it back, and the count would then reach 2.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  WatchCheckOptions slow{
      [&](const AppContext&, const std::string&, std::stop_token) -> Result<AnalyzeResult> {
        int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        --inside;
        return AnalyzeResult{};
      }};
  // The async policy matters: deferred calls would run one after the other inside get() and could
  // never overlap.
  auto a = std::async(std::launch::async, [&] { return check(slow).ok(); });
  auto b = std::async(std::launch::async, [&] { return check(slow).ok(); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(most.load(), 1);
}

TEST_F(WatchCheckTest, AStoppedWaitForTheLockEndsTheCall) {
  WatchStore s;
  s.items = {watched("PL1", "u1")};
  store(s);
  // The first check signals entered from inside its analysis and stays there until leave is set. A
  // promise can be set only once, so the store holds a single playlist and the analysis runs once.
  std::promise<void> entered;
  std::promise<void> leave;
  auto left = leave.get_future().share();
  WatchCheckOptions holding{
      [&](const AppContext&, const std::string&, std::stop_token) -> Result<AnalyzeResult> {
        entered.set_value();
        left.wait();
        return AnalyzeResult{};
      }};
  auto first = std::async(std::launch::async, [&] { return check(holding).ok(); });
  // Waiting here makes sure that the first check is already running, and so holds the lock, before
  // the second one starts.
  entered.get_future().wait();
  std::stop_source stop;
  auto second = std::async(std::launch::async,
                           [&] { return run_watch_check(ctx_, queue_.get(), stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  // The answer has to arrive while the first check is still held, since leave is set only
  // afterwards. This shows that the stop request ended the wait, not a lock that had become free.
  auto answer = second.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(app_error_message(answer.error()), "The analysis was stopped.");
  // Lets the first check finish normally; the stopped second call must not have disturbed it.
  leave.set_value();
  EXPECT_TRUE(first.get());
}

TEST_F(WatchCheckTest, TheLoopWaitsFirstThenAfterEachCheck) {
  WatchStore s;
  s.items = {watched("PL1", "u1")};
  store(s);
  std::vector<std::string> trace;
  WatchLoopOptions options;
  options.check.analyze = [&](const AppContext&, const std::string&,
                              std::stop_token) -> Result<AnalyzeResult> {
    trace.push_back("check");
    return AnalyzeResult{};
  };
  options.sleep = [&](std::chrono::milliseconds d, std::stop_token) {
    trace.push_back("wait " + std::to_string(d.count()));
    // The wait that brings the trace to five entries returns false, which ends the loop. The waits
    // come at sizes 1, 3 and 5, so two checks run, the first after 15 seconds and the next 20
    // minutes later.
    return trace.size() < 5;
  };
  watch_loop(ctx_, queue_, {}, options);
  EXPECT_EQ(trace, (std::vector<std::string>{"wait 15000", "check", "wait 1200000", "check",
                                             "wait 1200000"}));
}

// The text "null" is valid JSON but not a store, so each check fails. The first three waits return
// true and the fourth false, so the loop must survive three failures, and the file must keep its
// text.
TEST_F(WatchCheckTest, TheLoopGoesOnAfterAFailedCheckWithoutTouchingTheFile) {
  ASSERT_TRUE(fs::atomic_write_file(file(), "null").ok());
  int waits = 0;
  WatchLoopOptions options;
  options.sleep = [&](std::chrono::milliseconds, std::stop_token) { return ++waits < 4; };
  watch_loop(ctx_, queue_, {}, options);
  EXPECT_EQ(waits, 4);
  EXPECT_EQ(testing::read_text(file()), "null");
}

TEST_F(WatchCheckTest, TheStartedLoopRunsAsATaskAndStops) {
  WatchStore s;
  s.items = {watched(kJoinery, kJoineryUrl)};
  store(s);
  // A context of its own, completed here, because the loop has to run as a task and the fixture's
  // context has no task group.
  auto context = std::make_shared<AppContext>(world_.context());
  complete_app_context(*context);
  context->queue = queue_;
  WatchLoopOptions options;
  options.first_delay = std::chrono::milliseconds(1);
  // Much longer than the ten seconds allowed below, so a second check cannot run while the test is
  // looking and the event count stays at one.
  options.period = std::chrono::milliseconds(60'000);
  auto task = start_watch_loop(*context, options);
  ASSERT_TRUE(task);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls with a deadline: the loop runs on another thread, and a check that never announces
  // anything should fail the test and not hang it.
  while (world_.host().events_named("watch://new").empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world_.host().events_named("watch://new").size(), 1u);
  // The loop is by now in its one-minute wait, so closing has to interrupt that wait; no thread
  // may be left and the task must be finished.
  auto report = close_app_context(*context);
  EXPECT_EQ(report.threads_left, 0u);
  EXPECT_TRUE(task.done());
}

}  // namespace
}  // namespace halvexa
