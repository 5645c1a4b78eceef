#include "shared/context.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "commands/dispatch.hpp"
#include "core/process.hpp"
#include "downloader/metadata/analysis_world.hpp"
#include "downloader/runner/runner.hpp"

namespace halvexa {
namespace {

using namespace std::chrono_literals;
using testing::AnalysisWorld;
using testing::FakeCase;

// The threads of this process by id, with their names. Task threads carry
// the name of their task; the test's own helpers (the loopback server's
// pool) keep the program's name.
std::map<std::string, std::string> threads() {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    auto name = testing::read_text(e.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out[e.path().filename().string()] = name;
  }
  return out;
}

// Threads started since `before` that are still there, other than helpers
// of the test itself.
std::vector<std::string> new_task_threads(const std::map<std::string, std::string>& before) {
  auto own = testing::read_text("/proc/self/comm");
  if (!own.empty() && own.back() == '\n') own.pop_back();
  std::vector<std::string> out;
  for (const auto& [tid, name] : threads())
    if (!before.count(tid) && name != own) out.push_back(name);
  return out;
}

// Waits until the stand-in yt-dlp has recorded `count` runs.
bool wait_for_runs(const AnalysisWorld& world, std::size_t count) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (world.runs().size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<pid_t> recorded_pids(const AnalysisWorld& world) {
  std::vector<pid_t> out;
  auto text = testing::read_text(world.dir() / "runs.jsonl");
  for (auto line : text::lines(text)) {
    auto v = json::parse(line);
    if (v.ok()) out.push_back(static_cast<pid_t>(v->find("pid")->as_uint()));
  }
  return out;
}

TEST(AppContext, ClosingEndsHungAnalysisAndCaptureWithEveryThreadAndProcess) {
  AnalysisWorld world;
  // Every yt-dlp run starts a grandchild in its group, then hangs.
  std::string pid_file = (world.dir() / "grandchild.pid").string();
  world.set_cases({}, FakeCase{{}, "", "", 0, true, pid_file});
  // Declared before the context, so that a failed check's early return
  // leaves them to the task threads until the context has joined them.
  std::promise<commands::Answer> analysis_answer;
  std::promise<Result<YtdlpOutput>> capture_result;
  auto parts = world.context();
  // The analysis must still hang when the close comes, however long a busy
  // machine takes to start the runs: only the close may end it.
  for (auto* limit : {&parts.analysis.timeouts.playlist, &parts.analysis.timeouts.site,
                      &parts.analysis.timeouts.probe_base})
    *limit = std::chrono::minutes(10);
  auto context = make_app_context(std::move(parts));
  const auto threads_before = threads();

  commands::Dispatcher dispatcher(context, commands::application_commands());
  ASSERT_TRUE(dispatcher.dispatch(
      "analyze_urls", R"({"urls":["https://www.youtube.com/playlist?list=PLhung"]})",
      commands::Reply([&](commands::Answer a) { analysis_answer.set_value(std::move(a)); })));
  ASSERT_TRUE(context->tasks->spawn("capture", [&](std::stop_token stop) {
    capture_result.set_value(
        capture_ytdlp({world.ytdlp(), world.ffmpeg()}, {"--version"}, 600s, std::move(stop)));
  }));
  ASSERT_TRUE(wait_for_runs(world, 2));
  auto groups = recorded_pids(world);
  ASSERT_EQ(groups.size(), 2u);
  for (pid_t g : groups) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (testing::live_group_members(g) < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(testing::live_group_members(g), 2) << "each run and its grandchild";
  }

  EXPECT_EQ(dispatcher.shutdown(5s), 0u);
  EXPECT_EQ(analysis_answer.get_future().get().error, commands::kClosingText);
  CloseReport report = close_app_context(*context);
  EXPECT_EQ(report.threads_left, 0u);
  // The stop requests ended the children themselves; the sweep found none.
  EXPECT_EQ(report.children_killed, 0u);
  EXPECT_EQ(app_error_message(capture_result.get_future().get().error()), "The run was stopped.");

  // A joined thread leaves /proc a moment after the join returns.
  auto until = std::chrono::steady_clock::now() + 2s;
  while (!new_task_threads(threads_before).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(new_task_threads(threads_before), std::vector<std::string>{});
  for (pid_t g : groups) EXPECT_TRUE(testing::wait_group_empty(g, 2s)) << g;
  EXPECT_TRUE(process::live_children().empty());
}

TEST(AppContext, TheSweepKillsChildrenWhoseTaskIgnoresTheStop) {
  testing::TempDir dir;
  auto tool = testing::install_fake_ytdlp(dir.path(), R"({"steps": [{"hang": true}]})");
  auto context = make_app_context();
  std::promise<pid_t> started;
  ASSERT_TRUE(context->tasks->spawn("deaf", [&](std::stop_token) {
    auto child = process::Child::spawn(process::Command{tool, {}, {}, {}, {}});
    started.set_value(child.ok() ? child->pid() : -1);
    if (child.ok()) (void)child->wait({});  // no time limit, no stop
  }));
  pid_t pid = started.get_future().get();
  ASSERT_GT(pid, 0);
  CloseReport report = close_app_context(*context, {20ms, 5s});
  EXPECT_EQ(report.children_killed, 1u);
  EXPECT_EQ(report.threads_left, 0u);
  EXPECT_TRUE(testing::wait_group_empty(pid, 2s));
}

TEST(AppContext, ClosingEndsWhatARunLeftEvenWhenItsOwnerNeverEndsIt) {
  for (bool new_session : {true, false}) {
    SCOPED_TRACE(new_session ? "out of the session" : "in the group");
    testing::TempDir dir;
    auto pid_file = dir / "grandchild.pid";
    // The tool starts a grandchild, then hangs.
    auto tool = testing::install_fake_ytdlp(
        dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"(", "new_session": )" +
                        (new_session ? "true" : "false") + R"(}, {"hang": true}]})");
    auto context = make_app_context();
    // An owner that is stuck somewhere and never waits or lets go.
    auto child = process::Child::spawn(process::Command{tool, {}, {}, {}, {}});
    ASSERT_TRUE(child.ok());
    auto stuck = std::make_unique<process::Child>(std::move(*child));
    auto grandchild = testing::wait_for_text(pid_file);
    ASSERT_TRUE(grandchild);
    const pid_t leftover = std::stoi(*grandchild);
    if (new_session) {
      // Out of the tool's group once it leads a session of its own.
      auto until = std::chrono::steady_clock::now() + 5s;
      while (::getsid(leftover) != leftover && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      ASSERT_EQ(::getsid(leftover), leftover);
    }
    CloseReport report = close_app_context(*context, {20ms, 20ms});
    EXPECT_EQ(report.children_killed, 1u);
    // The group's kill may have ended it already; then its zombie is reaped.
    EXPECT_EQ(report.leftovers_ended, 1u);
    EXPECT_TRUE(testing::wait_reaped(leftover, 0ms));
    stuck.reset();  // the owner lets go at last and reaps its child
    EXPECT_TRUE(process::live_children().empty());
  }
}

TEST(AppContext, MadeOnceWithItsOwnLogAndTasksAndEmptySlots) {
  auto context = make_app_context();
  ASSERT_TRUE(context->log);
  ASSERT_TRUE(context->tasks);
  EXPECT_FALSE(context->queue);
  EXPECT_FALSE(context->media_jobs);
  EXPECT_FALSE(context->deep_links);
  EXPECT_FALSE(context->asset_scope);
  // A task that throws leaves an error line.
  auto task =
      context->tasks->spawn("thrower", [](std::stop_token) { throw std::runtime_error("x"); });
  while (!task.done()) std::this_thread::sleep_for(1ms);
  auto entries = context->log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[0].message, "task thrower failed: x");
}

}  // namespace
}  // namespace halvexa
