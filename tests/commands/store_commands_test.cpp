/*
 * Runs the settings, history, download statistics and queue commands through a Dispatcher over a
 * temporary app folder, then compares the answers with the files on disk. Simple cases use
 * call_now and get the answer directly. The cases about a held history lock switch on the command
 * thread, collect answers through futures, and release the lock at a chosen moment to see who
 * writes. For saving settings, a second fixture puts recorders in place of the live limit and the
 * shortcut registration, so a test can tell which effects followed a save.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "downloader/queue/queue.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"
#include "support/eventually.hpp"
#include "support/read_fault.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

class StoreCommands : public ::testing::Test {
 protected:
  std::filesystem::path data(const std::string& name) { return app_.data_dir() / name; }
  // One call through the dispatcher, its answer to be waited for.
  static std::future<Answer> call(Dispatcher& d, std::string_view name, const std::string& args) {
    // The promise is shared because the reply can run after this function has returned, on another
    // thread. A second set_value on it would throw, so one call has one answer.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(d.dispatch(name, args, Reply([promise](Answer a) { promise->set_value(a); })));
    return future;
  }
  // The title is derived from the id, which lets a test recognise a job later by its title in the
  // history.
  static StartDownloadsRequest queued_order(const std::vector<std::string>& ids) {
    StartDownloadsRequest order;
    order.format = "mp4";
    order.quality = "best";
    for (const auto& id : ids) {
      VideoItem v;
      v.id = id;
      v.url = "https://www.youtube.com/watch?v=" + id;
      v.title = "Clip " + id;
      v.available = true;
      order.videos.push_back(v);
    }
    return order;
  }
  testing::TestApp app_;
  // A reference into app_, so it has to be declared after it.
  const testing::TempDir& home_ = app_.home();
  Dispatcher dispatcher_{app_.context(), application_commands()};
};

TEST_F(StoreCommands, SettingsDefaultsWithoutAFile) {
  Answer a = dispatcher_.call_now("get_settings");
  ASSERT_TRUE(a.ok) << a.error;
  auto v = json::parse(a.json);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v->get_string("theme"), "dark");
  EXPECT_EQ(v->find("parallelDownloads")->as_uint(), 2u);
  // The path is spelled out from the home folder, which also pins where the settings belong.
  EXPECT_FALSE(std::filesystem::exists(home_ / "config" / "com.halvexa.app" / "settings.json"))
      << "reading the settings never writes them";
}

TEST_F(StoreCommands, HistoryReadAndClear) {
  EXPECT_EQ(dispatcher_.call_now("get_history"), Answer::value_json("[]"));
  const char* stored =
      R"([{"id":"1","title":"T","url":"https://youtu.be/x","date":"2026-01-01T10:00:00+00:00",)"
      R"("status":"completed","filePath":null,"thumbnail":null}])";
  ASSERT_TRUE(fs::atomic_write_file(data("history.json"), stored).ok());
  Answer listed = dispatcher_.call_now("get_history");
  // The stored text comes back unchanged, so its field order and spacing must match what the
  // serializer writes. Reformatting the literal would break this comparison.
  EXPECT_EQ(listed, Answer::value_json(stored));

  EXPECT_EQ(dispatcher_.call_now("clear_history"), Answer::null());
  // Clearing writes an empty array; it does not delete the file.
  EXPECT_EQ(fs::read_file(data("history.json")).value_or(""), "[]");
  EXPECT_EQ(dispatcher_.call_now("get_history"), Answer::value_json("[]"));
}

TEST_F(StoreCommands, ClearHistoryReportsAWriteFailure) {
  // The data folder is a file, so nothing can be written below it.
  ASSERT_TRUE(fs::atomic_write_file(home_ / "data", "x").ok());
  Answer a = dispatcher_.call_now("clear_history");
  EXPECT_FALSE(a.ok);
  // Just the prefix is compared, which leaves the system's own wording open.
  EXPECT_TRUE(a.error.starts_with("File system error: ")) << a.error;
}

TEST_F(StoreCommands, AFileThatCannotBeReadFailsItsCommandsAndKeepsItsContent) {
  // Both fields are set to chosen values so that the file can be told from defaults: the default
  // theme is "dark", this one is "light".
  const std::string settings = serialize_app_settings_pretty([] {
    AppSettings s;
    s.theme = "light";
    s.downloadDirectory = "/media/videos";
    return s;
  }());
  const std::string history =
      R"([{"id":"1","title":"T","url":"https://youtu.be/x","date":"2026-01-01T10:00:00+00:00",)"
      R"("status":"completed","filePath":null,"thumbnail":null}])";
  const auto settings_file = app_.config_dir() / "settings.json";
  ASSERT_TRUE(fs::atomic_write_file(settings_file, settings).ok());
  ASSERT_TRUE(fs::atomic_write_file(data("history.json"), history).ok());
  const Answer io_error = Answer::failure("File system error: Input/output error (os error 5)");
  {
    testing::ReadFault fault(settings_file, EIO);
    EXPECT_EQ(dispatcher_.call_now("get_settings"), io_error)
        << "defaults answered now would be saved over the file by the page";
  }
  {
    // Clearing fails too, although its result would not depend on the old entries. An unreadable
    // history is therefore kept and not replaced by an empty one.
    testing::ReadFault fault(data("history.json"), EIO);
    EXPECT_EQ(dispatcher_.call_now("get_history"), io_error);
    EXPECT_EQ(dispatcher_.call_now("get_download_stats"), io_error);
    EXPECT_EQ(dispatcher_.call_now("clear_history"), io_error);
  }
  // Compared after both faults have gone out of scope, since a read inside them would fail as
  // well.
  EXPECT_EQ(fs::read_file(settings_file).value_or(""), settings);
  EXPECT_EQ(fs::read_file(data("history.json")).value_or(""), history);
  Answer shown = dispatcher_.call_now("get_settings");
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_NE(shown.json.find(R"("theme":"light")"), std::string::npos);
  EXPECT_EQ(dispatcher_.call_now("get_history"), Answer::value_json(history));
}

// The history's lock held by another process, as a slow drive holds a
// write: only what needs the store waits, and a call answered "closing"
// never writes once the lock is free.
TEST_F(StoreCommands, ASlowStoreHoldsOnlyItsOwnCommandsAndNothingWritesAfterTheClose) {
  auto context = app_.context();
  context->queue = std::make_shared<DownloadQueue>(*context, 2, QueueOptions{});
  Dispatcher d(context, application_commands());
  // With the command thread on, dispatch returns while the body still waits for the lock. The
  // futures below rely on that.
  d.use_command_thread();
  const char* stored =
      R"([{"id":"1","title":"T","url":"https://youtu.be/x","date":"2026-01-01T10:00:00+00:00",)"
      R"("status":"completed","filePath":null,"thumbnail":null}])";
  ASSERT_TRUE(fs::atomic_write_file(data("history.json"), stored).ok());
  // The lock is a file of its own beside the history, so holding it does not stop the test from
  // reading history.json directly.
  auto other = fs::lock_file(data("history.json.lock"));
  ASSERT_TRUE(other.ok());

  auto call = [&](std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(d.dispatch(name, args, Reply([promise](Answer a) { promise->set_value(a); })));
    return future;
  };
  // The clear goes first on purpose. If the queue's commands shared its lane, they would be stuck
  // behind it and run into the five seconds below.
  auto cleared = call("clear_history", "{}");
  auto cancelled = call("cancel_download", R"({"taskId":"none"})");
  auto queue = call("get_queue", "{}");
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the queue's commands wait behind the store";
  EXPECT_EQ(cancelled.get(), Answer::null());
  ASSERT_EQ(queue.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(queue.get().ok);
  // A wait of zero is a plain poll: the clear must still be unanswered after the two later calls
  // have finished.
  EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "still waiting for the lock";

  // The close answers it and ends its wait at once; then the lock is free.
  EXPECT_EQ(d.shutdown(std::chrono::seconds(5)), 0u) << "a body still waits for the lock";
  EXPECT_EQ(cleared.get(), Answer::failure(std::string(kClosingText)));
  // Released after the shutdown, not before: with the lock free earlier, the clear could rightly
  // empty the history and the last check would fail.
  other->reset();
  // Background tasks are joined before the file is read, so a late write would already be visible.
  EXPECT_EQ(context->tasks->join_for(std::chrono::seconds(5)), 0u);
  EXPECT_EQ(fs::read_file(data("history.json")).value_or(""), stored)
      << "the history was cleared after the close";
}

// Another process holds the history's lock: the queue's commands that end
// jobs (a cancel of a queued job, a cancel of all, a removal of a paused one)
// answer at once, and each end reaches the history once the lock is free.
TEST_F(StoreCommands, TheQueuesEndsWaitForTheHistoryOffTheCommandLane) {
  auto context = app_.context();
  auto q = std::make_shared<DownloadQueue>(*context, 2, QueueOptions{});
  context->queue = q;
  Dispatcher d(context, application_commands());
  d.use_command_thread();
  auto jobs = q->enqueue_videos(queued_order({"cancelled", "all", "removed"}));
  ASSERT_EQ(jobs.size(), 3u);
  // Nothing has been stored yet, so the data folder has to be made before a lock file can be
  // created in it.
  ASSERT_TRUE(fs::create_dirs(app_.data_dir()).ok());
  auto other = fs::lock_file(data("history.json.lock"));
  ASSERT_TRUE(other.ok());

  struct Case {
    std::string command, task;
  };
  // The order matters. The third job is paused before it is removed, and cancel_all comes last to
  // end the second job, the one no other command has named.
  const Case cases[] = {
      {"cancel_download", jobs[0].id},
      {"pause_download", jobs[2].id},
      {"remove_download", jobs[2].id},
      {"cancel_all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // An empty task stands for a command without arguments, as with cancel_all.
    auto answer = call(d, c.command, c.task.empty() ? "{}" : R"({"taskId":")" + c.task + R"("})");
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the command waits for the history's lock";
    EXPECT_EQ(answer.get(), Answer::null());
  }
  // The four answers came while the lock was held, so none of the ends can have been written yet.
  EXPECT_FALSE(std::filesystem::exists(data("history.json")));

  other->reset();
  auto titles = [&] {
    // A multiset keeps duplicates: a job recorded twice would give four titles where a plain set
    // would still show three.
    std::multiset<std::string> out;
    for (const auto& h : load_history(context->env)) {
      EXPECT_EQ(h.status, DownloadStatus::Cancelled) << h.title;
      out.insert(h.title);
    }
    return out;
  };
  // The removed job belongs here as well: a paused job that is removed ends as cancelled in the
  // history.
  const std::multiset<std::string> all{jobs[0].title, jobs[1].title, jobs[2].title};
  // The ends are written in the background once the lock is free, so the test has to poll for
  // them.
  EXPECT_TRUE(testing::eventually([&] { return titles() == all; })) << titles().size();
  EXPECT_EQ(d.shutdown(), 0u);
  q->close();
  EXPECT_EQ(context->tasks->join_for(std::chrono::seconds(5)), 0u);
  // Read once more after the dispatcher, the queue and the tasks have stopped. The poll above
  // succeeds as soon as three titles are there and would miss a duplicate written a moment later.
  EXPECT_EQ(titles(), all) << "each end is in the history once";
}

// A close while the history's lock stays held elsewhere: the end a command
// handed over is the close's to record, and once the close has returned no
// thread is left to write the history when the lock comes free.
TEST_F(StoreCommands, NothingWritesTheHistoryAfterACloseThatFoundItLocked) {
  auto context = app_.context();
  QueueOptions options;
  // The lock stays held through the whole close, so the wait is set to half a second here to keep
  // the test short.
  options.history_wait = std::chrono::milliseconds(500);
  auto q = std::make_shared<DownloadQueue>(*context, 2, options);
  context->queue = q;
  // Gives close_app_context a way to close this queue. The lambda holds its own shared pointer, so
  // the queue exists for as long as the seam does.
  context->seams.close_download_queue = [q] { q->close(); };
  Dispatcher d(context, application_commands());
  d.use_command_thread();
  auto jobs = q->enqueue_videos(queued_order({"cancelled", "left"}));
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(fs::create_dirs(app_.data_dir()).ok());
  auto other = fs::lock_file(data("history.json.lock"));
  ASSERT_TRUE(other.ok());

  auto cancelled = call(d, "cancel_download", R"({"taskId":")" + jobs[0].id + R"("})");
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(2)), std::future_status::ready)
      << "the cancel waits for the history's lock";
  EXPECT_EQ(cancelled.get(), Answer::null());
  // The dispatcher stops before the context is closed, so no command can hand over another end
  // while the queue is closing.
  EXPECT_EQ(d.shutdown(std::chrono::seconds(2)), 0u) << "a body still waits for the lock";
  CloseReport closed = close_app_context(*context);
  EXPECT_EQ(closed.threads_left, 0u);

  // The lock comes free after the close has returned. A writer left waiting would get its chance
  // now, and the join below gives it time to finish.
  other->reset();
  EXPECT_EQ(context->tasks->join_for(std::chrono::seconds(5)), 0u);
  // The file did not exist before and the lock was held until the close was over, so its mere
  // existence would prove a late write.
  EXPECT_FALSE(std::filesystem::exists(data("history.json")))
      << "the history was written after the close";
}

// A context whose queue and shortcut seams record what reaches them.
class SaveSettings : public ::testing::Test {
 protected:
  SaveSettings() {
    auto context = app_.context();
    context->queue = std::make_shared<DownloadQueue>(*context, 2, QueueOptions{});
    // The recorders capture the fixture itself, so they may run only while it exists.
    context->seams.set_parallel_limit = [this](uint32_t n) { limits_.push_back(n); };
    context->seams.apply_global_shortcuts =
        [this](const AppSettings& s) -> std::optional<std::string> {
      // One shortcut is enough to show that the call arrived and which settings it was given.
      shortcuts_.push_back(s.shortcutDownloadVideo);
      // Empty unless a test sets it, and empty means that the shortcuts were accepted.
      return shortcut_error_;
    };
    // Held by pointer because the queue and the seams are put into the context first, in the
    // constructor's body.
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
  }

  Answer save(const AppSettings& s) {
    return dispatcher_->call_now("save_settings",
                                 R"({"settings":)" + serialize_app_settings(s) + "}");
  }
  // Starts from what is stored, or the defaults, so a save differs from the previous one in the
  // limit alone unless the test changes more.
  AppSettings settings_with_limit(uint32_t n) {
    AppSettings s = load_settings(dispatcher_->context().env);
    s.parallelDownloads = n;
    return s;
  }
  // Reads the raw JSON and not load_settings, because reading through the settings limits the
  // value: a stored 7 would come back as 2 and hide what was written.
  std::optional<uint32_t> stored_limit() {
    auto text = fs::read_file(app_.config_dir() / "settings.json");
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    return v->find("parallelDownloads")->as_uint();
  }

  testing::TestApp app_;
  std::vector<uint32_t> limits_;
  std::vector<std::string> shortcuts_;
  std::optional<std::string> shortcut_error_;
  // Declared last and so destroyed first, before the vectors that the recorders write to.
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(SaveSettings, KeepsTheGivenLimitWhileTheLiveLimitIsOneOrTwo) {
  struct Case {
    uint32_t given, live, read_back;
  };
  // Given 7, the file and the save's answer keep 7, the queue is told 2, and reading the settings
  // again gives 2. Given 0, the file keeps 0 while the other two are 1.
  for (Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 2, 2}, Case{7, 2, 2}}) {
    limits_.clear();
    Answer a = save(settings_with_limit(c.given));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(json::parse(a.json)->find("parallelDownloads")->as_uint(), c.given);
    EXPECT_EQ(stored_limit(), c.given);
    // Comparing the whole vector also checks that the limit was set exactly once per save.
    EXPECT_EQ(limits_, std::vector<uint32_t>{c.live});
    Answer read = dispatcher_->call_now("get_settings");
    EXPECT_EQ(json::parse(read.json)->find("parallelDownloads")->as_uint(), c.read_back);
  }
}

TEST_F(SaveSettings, AnswersTheNormalisedSettingsAsWritten) {
  AppSettings s = settings_with_limit(2);
  s.cardGlowWidth = "enormous";
  s.shortcutDownloadVideo = "  ";
  Answer a = save(s);
  ASSERT_TRUE(a.ok) << a.error;
  AppSettings expected = s;
  normalize_settings(expected);
  // Guards the test itself: if normalising left these settings as they are, the comparisons below
  // would prove nothing.
  EXPECT_NE(expected, s);
  EXPECT_EQ(a, Answer::value_json(serialize_app_settings(expected)));
  // The file has the indented form and the answer the compact one, both made from the same
  // normalised settings.
  EXPECT_EQ(fs::read_file(app_.config_dir() / "settings.json").value_or(""),
            serialize_app_settings_pretty(expected));
  EXPECT_EQ(shortcuts_, std::vector<std::string>{expected.shortcutDownloadVideo});
}

TEST_F(SaveSettings, AnUnwritableFileChangesNothingElse) {
  // This first save creates the folder and fills the recorders, which are then emptied so that
  // they show the failing save alone.
  ASSERT_TRUE(save(settings_with_limit(1)).ok);
  limits_.clear();
  shortcuts_.clear();
  // The configuration folder is a file now, so nothing can be written.
  std::filesystem::remove_all(app_.config_dir());
  ASSERT_TRUE(fs::atomic_write_file(app_.config_dir(), "x").ok());
  Answer a = save(settings_with_limit(2));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("File system error: ")) << a.error;
  // The write comes before the live effects, so a failed write must leave both recorders empty.
  EXPECT_TRUE(limits_.empty()) << "the live limit stays as it was";
  EXPECT_TRUE(shortcuts_.empty());
}

TEST_F(SaveSettings, AShortcutTheDesktopRefusesIsAnsweredAfterTheSave) {
  // Whether another program holds the keys is known only by trying them.
  shortcut_error_ = "Could not use the shortcut Alt+T (another app may own it): the keys are taken";
  Answer a = save(settings_with_limit(2));
  // A failure here does not mean that nothing was saved: the file and the live limit already have
  // the new value, as the next two checks show.
  EXPECT_EQ(a, Answer::failure(*shortcut_error_));
  EXPECT_EQ(stored_limit(), 2u);
  EXPECT_EQ(limits_, std::vector<uint32_t>{2});
}

TEST_F(SaveSettings, ShortcutsThatCanNeverWorkAreNotWritten) {
  ASSERT_TRUE(save(settings_with_limit(1)).ok);
  const auto before = fs::read_file(app_.config_dir() / "settings.json");
  ASSERT_TRUE(before.ok());
  struct Case {
    std::string video, audio, error;
  };
  // The first pair is one combination in two spellings: the modifiers change places and Ctrl
  // counts as CommandOrControl, so comparing the plain texts would miss it. The second has
  // modifiers without a key.
  const Case cases[] = {
      {"Shift+Ctrl+D", "CommandOrControl+Shift+D", "The two shortcuts must be different."},
      {"Alt+V", "Ctrl+Shift",
       "Could not use the shortcut Ctrl+Shift (another app may own it): the shortcut has no key, "
       "only modifiers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video + " / " + c.audio);
    limits_.clear();
    shortcuts_.clear();
    // The stored limit is 1, so asking for 2 makes even a partial write show up in the file
    // comparison.
    AppSettings s = settings_with_limit(2);
    s.globalShortcutsEnabled = true;
    s.shortcutDownloadVideo = c.video;
    s.shortcutDownloadAudio = c.audio;
    EXPECT_EQ(save(s), Answer::failure(c.error));
    EXPECT_EQ(fs::read_file(app_.config_dir() / "settings.json").value_or(""), *before);
    EXPECT_TRUE(limits_.empty()) << "the live limit stays as it was";
    EXPECT_TRUE(shortcuts_.empty()) << "the shortcuts in use stay registered";
  }
}

TEST_F(SaveSettings, WithoutTheSeamsSetsTheQueuesOwnLimit) {
  // A context without the recorders: the save has to reach the queue directly, and parallel_limit
  // shows the result.
  auto context = app_.context();
  auto queue = std::make_shared<DownloadQueue>(*context, 2, QueueOptions{});
  context->queue = queue;
  Dispatcher bare(context, application_commands());
  // The limit is held between 1 and 2 on this path too, 0 becoming 1 and 7 becoming 2, while the
  // file keeps the given number.
  for (auto [given, live] : {std::pair{0u, 1u}, std::pair{7u, 2u}}) {
    Answer a =
        bare.call_now("save_settings",
                      R"({"settings":)" + serialize_app_settings(settings_with_limit(given)) + "}");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(stored_limit(), given);
    EXPECT_EQ(queue->parallel_limit(), live);
  }
}

TEST_F(SaveSettings, WithoutAQueueNothingIsSaved) {
  // The fixture's constructor put a queue into the context it was given, yet this one has none:
  // the two are separate.
  Dispatcher bare(app_.context(), application_commands());
  // The state is looked up before the settings are read.
  for (const std::string& args :
       {R"({"settings":)" + serialize_app_settings(settings_with_limit(1)) + "}",
        std::string("{}")}) {
    // The second request has no settings at all and still gets the missing state as its error,
    // which shows the order of the two checks.
    EXPECT_EQ(bare.call_now("save_settings", args),
              Answer::from_error(missing_state_error("save_settings")));
  }
  EXPECT_FALSE(std::filesystem::exists(app_.config_dir() / "settings.json"));
}

class DownloadStatsTest : public StoreCommands {
 protected:
  // The path is pasted in without escaping, so it must not contain quotes or backslashes. No path
  // gives a JSON null without quotes.
  std::string item(const std::string& id, const std::string& status,
                   const std::optional<std::filesystem::path>& file) {
    std::string out = R"({"id":")" + id + R"(","title":"T","url":"https://youtu.be/x",)" +
                      R"("date":"2026-01-01T10:00:00+00:00","status":")" + status +
                      R"(","filePath":)";
    out += file ? '"' + file->string() + '"' : std::string("null");
    return out + R"(,"thumbnail":null})";
  }
  // The content does not matter, just the length, which the statistics add up.
  void write_file(const std::filesystem::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  Answer stats() { return dispatcher_.call_now("get_download_stats"); }
};

TEST_F(DownloadStatsTest, CountsEachCompletedFileOnce) {
  EXPECT_EQ(stats().json, R"({"files":0,"bytes":0})");

  auto a = home_ / "a.mp4";
  auto b = home_ / "b.mp4";
  write_file(a, 10);
  write_file(b, 5);
  std::filesystem::create_directory(home_ / "folder");
  // Entries 1 to 3 name a.mp4 and count once, 10 bytes. Entry 9 reaches it through "./" and counts
  // as another file, 10 more, which makes 2 files and 20 bytes. The skipped, failed, missing, null
  // and folder entries add nothing, so the 5 bytes of b.mp4 must not appear.
  std::string history = "[" + item("1", "completed", a) + "," + item("2", "completed", a) + "," +
                        item("3", "completed", a) + "," + item("4", "skipped", b) + "," +
                        item("5", "failed", b) + "," + item("6", "completed", home_ / "gone.mp4") +
                        "," + item("7", "completed", std::nullopt) + "," +
                        item("8", "completed", home_ / "folder") + "," +
                        item("9", "completed", home_.path() / "." / "a.mp4") + "]";
  std::filesystem::create_directories(data(""));
  ASSERT_TRUE(fs::atomic_write_file(data("history.json"), history).ok());
  // a.mp4 once, and once more under its second spelling.
  EXPECT_EQ(stats().json, R"({"files":2,"bytes":20})");
}

}  // namespace
}  // namespace halvexa::commands
