// The queue commands through the dispatcher, on an application set up as
// the program sets it up, with the stand-in yt-dlp doing the downloads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/startup.hpp"
#include "commands/dispatch.hpp"
#include "downloader/download/download_world.hpp"
#include "downloader/queue/queue.hpp"
#include "media/clips.hpp"
#include "records/events.hpp"
#include "stores/history.hpp"
#include "support/eventually.hpp"

namespace halvexa::commands {
namespace {

using std::chrono::milliseconds;
using testing::DownloadWorld;

using testing::eventually;

// The id is inserted without escaping, so it must not contain quotes or backslashes. It also
// becomes part of the URL, by which a scenario can recognise the video.
std::string video_json(const std::string& id) {
  return R"({"id":")" + id + R"(","url":"https://www.youtube.com/watch?v=)" + id +
         R"(","title":"Clip )" + id +
         R"(","webpageUrl":"","availableQualities":[],"available":true,"selected":true,)"
         R"("audioLanguages":[]})";
}

std::string order_json(const std::vector<std::string>& ids) {
  std::string videos;
  for (const auto& id : ids) videos += (videos.empty() ? "" : ",") + video_json(id);
  return R"({"payload":{"videos":[)" + videos + R"(],"format":"mp4","quality":"best"}})";
}

class QueueCommands : public ::testing::Test {
 protected:
  // Sets the application up with the settings' limit and this yt-dlp.
  void start(uint32_t limit, const std::string& scenario) {
    w.write_settings([&](AppSettings& s) { s.parallelDownloads = limit; });
    w.set_scenario_text(scenario);
    context = make_app_context(w.context());
    ASSERT_TRUE(app_setup(*context).ok());
    ASSERT_NE(context->queue, nullptr);
    dispatcher = std::make_unique<Dispatcher>(context, application_commands());
  }

  void TearDown() override {
    // Null when start stopped early, in which case there is nothing to shut down.
    if (!dispatcher) return;
    dispatcher->shutdown();
    close_app_context(*context);
  }

  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher->call_now(name, args);
  }
  std::vector<DownloadJob> queue() {
    Answer a = call("get_queue");
    EXPECT_TRUE(a.ok) << a.error;
    return json::from_text<std::vector<DownloadJob>>(a.json).value();
  }
  // Collects the statuses from the emitted events, which also shows short-lived ones that polling
  // the queue could miss.
  std::vector<DownloadStatus> statuses_of(const std::string& id) {
    std::vector<DownloadStatus> out;
    for (const auto& e : w.host().events_named(kEventDownloadStatus)) {
      auto p = json::from_text<DownloadStatusPayload>(e.payload).value();
      if (p.taskId == id) out.push_back(p.status);
    }
    return out;
  }

  DownloadWorld w;
  std::shared_ptr<AppContext> context;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(QueueCommands, StartDownloadsRunsToTheHistory) {
  start(2, R"({"steps": [
      {"stdout": "[info] abc123XYZ_0: Downloading 1 format(s): 18\n"},
      {"stdout": "[download] Destination: {temp}/x.mp4\n"},
      {"stdout": "[download]  50.0% of   10.00MiB at    2.00MiB/s ETA 00:02\n"},
      {"stdout": "[download] 100% of   10.00MiB in 00:00:03 at 3.00MiB/s\n"},
      {"stdout": "[MoveFiles] Moving file \"{temp}/x.mp4\" to \"{out:mp4}\"\n"},
      {"copy_file": ")" +
               testing::Clips::av().string() +
               R"(", "to": "{out:mp4}"},
      {"stdout": "FILE::{out:mp4}\n"},
      {"stdout": "FILE::NA\n"}], "exit": 0})");
  Answer started = call("start_downloads", order_json({"abc123XYZ_0"}));
  ASSERT_TRUE(started.ok) << started.error;
  auto created = json::from_text<std::vector<DownloadJob>>(started.json).value();
  ASSERT_EQ(created.size(), 1u);
  const std::string id = created[0].id;
  // The answer describes the jobs as they were created, whatever the queue has begun since.
  EXPECT_EQ(created[0].status, DownloadStatus::Queued);

  ASSERT_TRUE(eventually([&] { return queue().at(0).status == DownloadStatus::Completed; }))
      << call("get_queue").json;
  DownloadJob done = queue().at(0);
  ASSERT_TRUE(done.outputPath);
  EXPECT_TRUE(std::filesystem::is_regular_file(*done.outputPath));

  auto seen = statuses_of(id);
  ASSERT_FALSE(seen.empty());
  // The event stream starts with Preparing; being queued was told by the answer above and not by
  // an event.
  EXPECT_EQ(seen.front(), DownloadStatus::Preparing);
  EXPECT_EQ(seen.back(), DownloadStatus::Completed);
  EXPECT_FALSE(w.host().events_named(kEventDownloadProgress).empty());

  // Read without waiting, so this relies on the entry being stored by the time the queue shows the
  // job as Completed.
  auto history = load_history(context->env);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, DownloadStatus::Completed);
  EXPECT_EQ(history[0].file_path, done.outputPath);

  // The same video again while its job is done is a new job; finished ones
  // are cleared, the file stays.
  EXPECT_EQ(call("clear_completed"), Answer::null());
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(*done.outputPath));
}

TEST_F(QueueCommands, ManageTheQueue) {
  // One download at a time; yt-dlp hangs, except for the video that fails
  // for good.
  start(1, R"({"cases": [{"when_args": ["https://www.youtube.com/watch?v=cccccccccc3"],
                "steps": [{"stderr": "ERROR: [youtube] cccccccccc3: Private video\n"}],
                "exit": 1}],
               "steps": [{"stdout": "[download]  10.0% of 1.00MiB\n"}, {"hang": true}]})");
  Answer started =
      call("start_downloads", order_json({"aaaaaaaaaa1", "bbbbbbbbbb2", "cccccccccc3"}));
  ASSERT_TRUE(started.ok) << started.error;
  std::map<std::string, std::string> ids;  // A, B, C -> job id
  const auto created = json::from_text<std::vector<DownloadJob>>(started.json).value();
  // The size of the map before the insertion picks the letter: 0 gives A, 1 gives B and 2 gives C.
  for (const auto& job : created) ids[std::string(1, static_cast<char>('A' + ids.size()))] = job.id;
  ASSERT_EQ(ids.size(), 3u);

  // The list after each call, once the running jobs have reacted to it:
  // jobs in list order, with their status.
  auto listed = [&] {
    std::string out;
    const json::Value jobs = json::parse(call("get_queue").json).value();
    // A blank follows each entry, the last one included, which is why the expected texts end in
    // one.
    for (const auto& job : jobs.as_array()) {
      for (const auto& [name, id] : ids)
        if (id == *job.get_string("id")) out += name + ":" + *job.get_string("status") + " ";
    }
    return out;
  };
  // Replaces each mark such as {A} with that job's id, as often as it occurs. Job ids are known
  // only at run time, so the table below cannot hold them.
  auto args_with = [&](std::string text) {
    for (const auto& [name, id] : ids) {
      std::string mark = "{" + name + "}";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), id);
    }
    return text;
  };
  // The steps form one chain: each expected list builds on the state the step before left, so they
  // cannot be reordered or dropped singly. In the reorder step the unknown id and the second {C}
  // have no effect, and B, which is not named, keeps its place behind the others. A resumed or
  // retried job waits as queued while B holds the single slot, and its position in the list does
  // not change.
  struct Step {
    const char* command;
    const char* args;
    const char* then;
  } steps[] = {
      {"get_queue", "{}", "A:downloading B:queued C:queued "},
      {"reorder_queue", R"({"ids":["{C}","{A}","nope","{C}"]})",
       "C:queued A:downloading B:queued "},
      // The paused job frees its slot; C fails at once, then B runs.
      {"pause_download", R"({"taskId":"{A}"})", "C:failed A:paused B:downloading "},
      {"resume_download", R"({"taskId":"{A}"})", "C:failed A:queued B:downloading "},
      {"retry_failed", "{}", "C:queued A:queued B:downloading "},
      {"cancel_download", R"({"taskId":"{C}"})", "C:cancelled A:queued B:downloading "},
      {"retry_download", R"({"taskId":"{C}"})", "C:queued A:queued B:downloading "},
      {"remove_download", R"({"taskId":"{C}"})", "A:queued B:downloading "},
      {"cancel_all", "{}", "A:cancelled B:cancelled "},
      // Only completed and skipped jobs are cleared.
      {"clear_completed", "{}", "A:cancelled B:cancelled "},
  };
  for (const auto& step : steps) {
    Answer a = call(step.command, args_with(step.args));
    ASSERT_TRUE(a.ok) << step.command << ": " << a.error;
    if (std::string(step.command) != "get_queue") {
      EXPECT_EQ(a, Answer::null()) << step.command;
    }
    // Jobs react after the command has answered, so the list is polled until it matches.
    EXPECT_TRUE(eventually([&] { return listed() == step.then; }))
        << step.command << ": " << listed() << "instead of " << step.then;
  }
  // Cancelled jobs may still be winding down, so the queue has to become idle first. The loop
  // after it then checks that no process of a hanging run is left in its group.
  EXPECT_TRUE(eventually([&] { return context->queue->active_jobs() == 0; }));
  for (const auto& run : w.runs()) EXPECT_TRUE(testing::wait_group_empty(run.pid)) << run.pid;
  // The answer is the record writer's text of the queue's jobs.
  EXPECT_EQ(call("get_queue").json, json::to_json(context->queue->queue_snapshot()));
}

TEST_F(QueueCommands, SaveSettingsAppliesTheLimitAtOnce) {
  start(1, R"({"steps": [{"hang": true}]})");
  Answer started = call("start_downloads", order_json({"aaaaaaaaaa1", "bbbbbbbbbb2"}));
  ASSERT_TRUE(started.ok) << started.error;
  // With a limit of 1 just the first video runs, and since it hangs it never frees its slot. A
  // second run can therefore come only from the raised limit.
  ASSERT_TRUE(eventually([&] { return w.runs().size() == 1; }));
  EXPECT_EQ(context->queue->parallel_limit(), 1u);

  AppSettings raised = load_settings(context->env);
  // The requested 7 is not taken over as it is; the queue reports a limit of 2 after saving.
  raised.parallelDownloads = 7;
  Answer saved = call("save_settings", R"({"settings":)" + serialize_app_settings(raised) + "}");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(context->queue->parallel_limit(), 2u);
  // The waiting job starts without another change to the queue.
  EXPECT_TRUE(eventually([&] { return w.runs().size() == 2; }));
}

}  // namespace
}  // namespace halvexa::commands
