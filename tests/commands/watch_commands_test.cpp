// The watched-playlist commands through the dispatcher.

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "downloader/metadata/analysis_world.hpp"
#include "downloader/queue/queue.hpp"
#include "stores/settings.hpp"
#include "support/read_fault.hpp"
#include "watch/watch_store.hpp"

namespace halvexa::commands {
namespace {

using testing::AnalysisWorld;
using testing::FakeCase;
namespace stdfs = std::filesystem;

// The fake tool's one case is tied to this address, so a check finds videos through entries that
// carry it.
const std::string kJoineryUrl =
    "https://www.youtube.com/playlist?list=PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh";

class WatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.set_cases(
        {FakeCase{{kJoineryUrl}, testing::ytdlp_fixture("playlist_flat.jsonl"), "", 0}});
    // A copy of the world's context, so completing it and adding a queue leave the world's own
    // untouched.
    auto context = std::make_shared<AppContext>(world_.context());
    complete_app_context(*context);
    QueueOptions options;
    // The jobs stay queued: no download runs in these tests.
    options.run_job = [](DownloadJob, CancelFlag, std::shared_ptr<DownloadQueue>, std::stop_token) {
    };
    context->queue = create_download_queue(*context, 1, std::move(options));
    // Built last, when the context already has the queue that the watch commands look into.
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
  }
  stdfs::path file() const {
    return world_.dir().path() / "home/.local/share/com.halvexa.app/watched.json";
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_->call_now(name, args);
  }
  // The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value. Text that does not parse gives an empty list, so callers check the size before they
  // index.
  std::vector<WatchedPlaylist> listed() {
    Answer a = call("list_watched_playlists");
    EXPECT_TRUE(a.ok);
    auto v = json::from_text<std::vector<WatchedPlaylist>>(a.json);
    return v ? *v : std::vector<WatchedPlaylist>{};
  }

  // Declared before the dispatcher and so destroyed after it, which keeps the temporary folder and
  // the fake tools there while the dispatcher is in use.
  AnalysisWorld world_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The ids are passed as a finished JSON array. The playlist's id is independent of the address,
// which stays the same for every entry made here.
std::string watch_payload(const std::string& id, const std::string& ids, bool auto_download) {
  return R"({"payload":{"id":")" + id + R"(","title":"Joinery basics","url":")" + kJoineryUrl +
         R"(","videoIds":)" + ids + R"(,"autoDownload":)" + (auto_download ? "true" : "false") +
         R"(,"format":"mp4","quality":"720"}})";
}

TEST_F(WatchCommands, WatchingSwitchingAndUnwatching) {
  EXPECT_EQ(call("list_watched_playlists"), Answer::value_json("[]"));
  EXPECT_EQ(call("get_watch_paused"), Answer::value_json("false"));

  // A job of the playlist in the queue gives the new entry its folder.
  VideoItem v;
  v.id = "k3J9xQ2mB7w";
  v.url = "https://www.youtube.com/watch?v=k3J9xQ2mB7w";
  v.available = true;
  v.playlistId = "PLw";
  v.playlistTitle = "Queued title";
  // Queued before the playlist is watched, because the folder is chosen when the entry is made.
  // The job's playlistId, PLw, is what ties the two together.
  auto jobs = dispatcher_->context().queue->enqueue_videos({{v}, "mp4", "720"});
  ASSERT_EQ(jobs.size(), 1u);

  Answer watched = call("watch_playlist", watch_payload("PLw", R"(["k3J9xQ2mB7w"])", false));
  ASSERT_TRUE(watched.ok) << watched.error;
  auto stored = listed();
  ASSERT_EQ(stored.size(), 1u);
  // The creation answers the entry as it was stored, including the folder chosen for it.
  EXPECT_EQ(watched.json, serialize_watched_playlist(stored[0]));
  const std::string downloads = load_settings(world_.context().env).downloadDirectory;
  // The two titles differ on purpose: a folder named after the entry's own title would end in
  // "Joinery basics".
  EXPECT_EQ(stored[0].outputDir, downloads + "/Queued title")
      << "the job's folder, not the default";

  EXPECT_EQ(call("set_watch_auto_download", R"({"playlistId":"PLw","enabled":true})"),
            Answer::null());
  // Pausing one playlist and pausing the watch as a whole are separate flags. The entry's own is
  // read from the listing, the global one through get_watch_paused.
  EXPECT_EQ(call("set_watch_paused", R"({"playlistId":"PLw","paused":true})"), Answer::null());
  EXPECT_EQ(call("set_watch_global_paused", R"({"paused":true})"), Answer::null());
  EXPECT_EQ(call("get_watch_paused"), Answer::value_json("true"));
  stored = listed();
  EXPECT_TRUE(stored[0].autoDownload);
  EXPECT_TRUE(stored[0].paused);
  EXPECT_EQ(call("unwatch_playlist", R"({"playlistId":"PLw"})"), Answer::null());
  EXPECT_TRUE(listed().empty());
}

TEST_F(WatchCommands, AMalformedFileListsEmptyWhileChangesFail) {
  ASSERT_TRUE(fs::atomic_write_file(file(), "{oops").ok());
  const Answer json_error = Answer::failure("Could not read video information.");
  // The listing is the lenient one: it shows a damaged file as no entries, while the other
  // commands report it.
  EXPECT_EQ(call("list_watched_playlists"), Answer::value_json("[]"));
  EXPECT_EQ(call("get_watch_paused"), json_error);
  // A change must fail here, since writing one would replace the damaged content with a fresh file
  // and lose what might be recovered by hand.
  EXPECT_EQ(call("set_watch_global_paused", R"({"paused":false})"), json_error);
  EXPECT_EQ(call("watch_playlist", watch_payload("PLw", "[]", false)), json_error);
  EXPECT_EQ(call("check_watched_playlists"), json_error);
  EXPECT_EQ(testing::read_text(file()), "{oops");
}

TEST_F(WatchCommands, AFileThatCannotBeReadFailsAndIsNotWrittenOver) {
  const std::string stored =
      R"({"paused":false,"items":[{"id":"PLw","title":"T","url":"https://www.youtube.com/)"
      R"(playlist?list=PLw","seenIds":[],"autoDownload":false,"format":"mp4","quality":"720",)"
      R"("lastChecked":null,"outputDir":null,"paused":false}]})";
  ASSERT_TRUE(fs::atomic_write_file(file(), stored).ok());
  const Answer io_error = Answer::failure("File system error: Input/output error (os error 5)");
  {
    testing::ReadFault fault(file(), EIO);
    EXPECT_EQ(call("list_watched_playlists"), io_error);
    EXPECT_EQ(call("get_watch_paused"), io_error);
    // The stored value is false, so a write that slipped through would show in the comparison
    // below.
    EXPECT_EQ(call("set_watch_global_paused", R"({"paused":true})"), io_error);
    EXPECT_EQ(call("watch_playlist", watch_payload("PLx", "[]", false)), io_error);
  }
  EXPECT_EQ(testing::read_text(file()), stored);

  // The playlist's folder comes from the settings: folders made from
  // defaults taken for an unreadable settings file would be kept for good.
  const auto settings_file = settings_path(world_.context().env).value();
  AppSettings settings = load_settings(world_.context().env);
  settings.downloadDirectory = "/media/videos";
  ASSERT_TRUE(save_settings_file(world_.context().env, settings).ok());
  {
    // The watch file is readable now and the settings are not. The stored entry has no folder yet,
    // so even listing it needs the download folder from the settings.
    testing::ReadFault fault(settings_file, EIO);
    EXPECT_EQ(call("list_watched_playlists"), io_error);
    EXPECT_EQ(call("watch_playlist", watch_payload("PLx", "[]", false)), io_error);
  }
  // The folder in the file is still null: the failed listing did not write back one made from
  // defaults.
  EXPECT_EQ(testing::read_text(file()), stored);
  auto listed_now = listed();
  ASSERT_EQ(listed_now.size(), 1u);
  // With the settings readable again the folder is the saved download folder plus the entry's
  // title, T.
  EXPECT_EQ(listed_now[0].outputDir, "/media/videos/T");
}

TEST_F(WatchCommands, CheckingAnswersWhatItFound) {
  EXPECT_EQ(call("check_watched_playlists"), Answer::value_json("[]"));
  // One video is given as already seen, and automatic download is on, so a check has to queue
  // whatever else the playlist holds.
  ASSERT_TRUE(call("watch_playlist",
                   watch_payload("PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh", R"(["k3J9xQ2mB7w"])", true))
                  .ok);
  Answer found = call("check_watched_playlists");
  ASSERT_TRUE(found.ok) << found.error;
  auto payloads = json::from_text<std::vector<WatchNewPayload>>(found.json);
  ASSERT_TRUE(payloads.ok()) << found.json;
  ASSERT_EQ(payloads->size(), 1u);
  EXPECT_TRUE((*payloads)[0].autoQueued);
  // Two videos of the listing are not among the seen ids; the one passed in above is left out.
  EXPECT_EQ((*payloads)[0].videos.size(), 2u);
  auto events = world_.host().events_named("watch://new");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the same object that the command answers inside its array, so the page gets
  // equal data either way.
  EXPECT_EQ("[" + events[0].payload + "]", found.json);
  // Both videos are still there to be counted because the queue's run_job does nothing.
  EXPECT_EQ(dispatcher_->context().queue->queue_snapshot().size(), 2u);
  // The first check marked its finds as seen, so an unchanged playlist gives nothing the second
  // time and no video is queued twice.
  EXPECT_EQ(call("check_watched_playlists"), Answer::value_json("[]"));
}

}  // namespace
}  // namespace halvexa::commands
