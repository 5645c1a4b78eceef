#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>
#include <set>
#include <stop_token>
#include <thread>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace halvexa::process {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

Command sh(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}, {}};
}

Outcome run_ok(const Command& command, WaitOptions options = {}) {
  if (!options.timeout) options.timeout = 10s;
  auto r = run(command, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().detail);
  return r.ok() ? std::move(r).value() : Outcome{};
}

TEST(Process, ExitStatusIncludingSignals) {
  struct Case {
    const char* script;
    uint32_t status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto o = run_ok(sh(c.script));
    EXPECT_EQ(o.ending, Ending::Exited) << c.script;
    EXPECT_EQ(o.status, c.status) << c.script;
  }
}

TEST(Process, StreamsStdinEnvAndFolder) {
  TempDir dir;
  Command c = sh("printf 'out:%s:%s' \"$A\" \"$B\"; printf 'err' >&2; cat; pwd >&2");
  c.base_env = std::vector<std::string>{"A=old", "B=kept", "PATH=/usr/bin:/bin"};
  c.env_set = {{"A", "new"}};
  c.cwd = dir.path();
  auto o = run_ok(c);
  EXPECT_EQ(o.status, 0u);
  // `cat` ends at once: standard input is the null device.
  EXPECT_EQ(o.out, "out:new:kept");
  EXPECT_EQ(o.err, "err" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, RefusesNulBytesAndReportsStartFailures) {
  Command with_nul = sh("exit 0");
  with_nul.args.push_back(std::string("a\0b", 3));
  Command env_nul = sh("exit 0");
  env_nul.env_set = {{"X", std::string("a\0b", 3)}};
  Command missing{"/nonexistent/tool", {}, {}, {}, {}};
  for (const Command* c : {&with_nul, &env_nul, &missing}) {
    auto r = run(*c, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
  }
  EXPECT_EQ(run(missing, {}).error().detail, os_error_text(ENOENT));
}

TEST(Process, ChildHoldsOnlyStandardDescriptorsAndDefaultSignals) {
  // A descriptor left inheritable by someone else, SIGPIPE ignored and
  // SIGUSR1 blocked in the parent: none of it may reach the child.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  auto fds = run_ok(sh("ls /proc/$$/fd"));
  auto piped = run_ok(sh("kill -PIPE $$; exit 0"));
  auto usr = run_ok(sh("kill -USR1 $$; exit 0"));

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(stray);

  // `ls` opens the folder itself, so its own descriptor may show as well.
  std::set<std::string> listed;
  for (size_t at = 0; at < fds.out.size();) {
    auto nl = fds.out.find('\n', at);
    listed.insert(fds.out.substr(at, nl - at));
    at = nl == std::string::npos ? fds.out.size() : nl + 1;
  }
  listed.erase("3");
  EXPECT_EQ(listed, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(piped.status, 128u + SIGPIPE);
  EXPECT_EQ(usr.status, 128u + SIGUSR1);
}

TEST(Process, LinesArriveWhetherSplitOrUnterminated) {
  std::vector<std::pair<Stream, std::string>> seen;
  WaitOptions w;
  w.timeout = 10s;
  w.collect = false;
  w.on_line = [&](Stream s, std::string_view line) { seen.emplace_back(s, std::string(line)); };
  auto o = run_ok(
      sh("printf 'a'; sleep 0.05; printf 'b\\nc\\r\\n\\n'; printf 'e' >&2; printf 'tail'"), w);
  EXPECT_TRUE(o.out.empty());
  std::vector<std::pair<Stream, std::string>> out_lines;
  for (auto& l : seen)
    if (l.first == Stream::Stdout) out_lines.push_back(l);
  EXPECT_EQ(out_lines, (std::vector<std::pair<Stream, std::string>>{{Stream::Stdout, "ab"},
                                                                    {Stream::Stdout, "c\r"},
                                                                    {Stream::Stdout, ""},
                                                                    {Stream::Stdout, "tail"}}));
  EXPECT_NE(
      std::find(seen.begin(), seen.end(), std::pair<Stream, std::string>{Stream::Stderr, "e"}),
      seen.end());
}

TEST(Process, BothLargeStreamsAreDrained) {
  TempDir dir;
  // 4 MiB on standard error first, then 4 MiB on standard output: a reader
  // that waits on one stream while the other fills would stall.
  auto tool = testing::install_fake_ytdlp(dir.path(), R"({"steps": [
      {"stderr": "0123456789abcdef", "repeat": 262144},
      {"stdout": "fedcba9876543210", "repeat": 262144}], "exit": 0})");
  auto o = run_ok(Command{tool, {}, {}, {}, {}});
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.err.size(), 4u << 20);
  EXPECT_EQ(o.out.size(), 4u << 20);
  EXPECT_EQ(o.out.substr(0, 16), "fedcba9876543210");
}

TEST(Process, TimeOutKillsTheGroupIncludingAGrandchildHoldingThePipes) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  // The direct child exits at once; its grandchild keeps both pipes open.
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"stdout": "partial"}, {"grandchild": ")" + pid_file.string() +
                      R"("}], "exit": 0})");
  auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
  ASSERT_TRUE(child.ok());
  auto grandchild = testing::wait_for_text(pid_file);
  ASSERT_TRUE(grandchild);
  WaitOptions w;
  w.timeout = 100ms;
  auto r = child->wait(w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::TimedOut);
  EXPECT_TRUE(r->out.empty());
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
  EXPECT_TRUE(testing::wait_group_empty(child->pid()));
}

TEST(Process, AnExitedChildsGroupEndsBeforeTheReapAndTheDrainIsBounded) {
  TempDir dir;
  // The child exits with 3; a grandchild in its group keeps the pipes.
  auto pid_file = dir / "grandchild.pid";
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"stdout": "done\n"}, {"grandchild": ")" + pid_file.string() +
                      R"("}], "exit": 3})");
  WaitOptions w;
  w.timeout = 10s;
  w.end_group_on_exit = true;
  auto started = std::chrono::steady_clock::now();
  auto r = run(Command{tool, {}, {}, {}, {}}, w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::Exited);
  EXPECT_EQ(r->status, 3u);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_FALSE(r->drain_cut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto grandchild = testing::wait_for_text(pid_file);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));

  // Outside the group the pipes stay open: the wait ends at the drain limit
  // with the exit status.
  std::filesystem::remove(pid_file);
  tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() +
                      R"(", "new_session": true}], "exit": 4})");
  w.drain_limit = 200ms;
  r = run(Command{tool, {}, {}, {}, {}}, w);
  auto escaped = testing::wait_for_text(pid_file);
  ASSERT_TRUE(escaped);
  ::kill(std::stoi(*escaped), SIGKILL);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::Exited);
  EXPECT_EQ(r->status, 4u);
  EXPECT_TRUE(r->drain_cut);
}

TEST(Process, CancelAndAbandonKillTheGroup) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"("}, {"hang": true}]})");

  {  // Cancelled from another thread while the wait runs.
    CancelSignal cancel;
    WaitOptions w;
    w.timeout = 10s;
    w.cancel = &cancel;
    std::jthread trigger([&] {
      testing::wait_for_text(pid_file);
      cancel.trigger();
    });
    auto r = run(Command{tool, {}, {}, {}, {}}, w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ending, Ending::Cancelled);
    auto grandchild = testing::wait_for_text(pid_file);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
  }
  std::filesystem::remove(pid_file);
  {  // Abandoned without a wait: dropping the child ends its group.
    pid_t pid = -1;
    {
      auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
      ASSERT_TRUE(child.ok());
      pid = child->pid();
      ASSERT_TRUE(testing::wait_for_text(pid_file));
      EXPECT_EQ(testing::live_group_members(pid), 2);  // the tool and its grandchild
    }
    EXPECT_TRUE(testing::process_gone(pid));
    EXPECT_TRUE(testing::wait_group_empty(pid));
    EXPECT_TRUE(testing::wait_gone(std::stoi(*testing::wait_for_text(pid_file))));
  }
}

TEST(Process, AFloodingChildStillEndsAtTheCancelTheStopAndTheDeadline) {
  enum class Trigger { Cancel, Stop, Deadline };
  for (Trigger trigger : {Trigger::Cancel, Trigger::Stop, Trigger::Deadline}) {
    SCOPED_TRACE(static_cast<int>(trigger));
    CancelSignal cancel;
    std::stop_source stop;
    std::size_t lines = 0;
    WaitOptions w;
    w.collect = false;
    w.cancel = &cancel;
    w.stop = stop.get_token();
    w.timeout = trigger == Trigger::Deadline ? 50ms : 60s;
    // 50 MB in lines of 4 KiB; the first line asks for the end (or outlasts
    // the deadline), and the burst behind it must not be read through.
    Command c = sh("yes \"$(head -c 4095 /dev/zero | tr '\\0' y)\" | head -c 52428800");
    // Reading is slower than the child's writing, so the pipe never runs
    // empty: only a look between reads can end the wait early.
    w.on_line = [&](Stream, std::string_view) {
      if (++lines > 1) {
        std::this_thread::sleep_for(100us);
        return;
      }
      if (trigger == Trigger::Cancel) cancel.trigger();
      if (trigger == Trigger::Stop) stop.request_stop();
      if (trigger == Trigger::Deadline) std::this_thread::sleep_for(100ms);
    };
    auto child = Child::spawn(c);
    ASSERT_TRUE(child.ok());
    pid_t pid = child->pid();
    auto r = child->wait(w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ending, trigger == Trigger::Deadline ? Ending::TimedOut : Ending::Cancelled);
    // At most what one read brings, far from the 12,800 lines of the burst.
    EXPECT_LE(lines, 64u * 1024 / 4096 + 1);
    EXPECT_TRUE(testing::wait_group_empty(pid));
  }
}

TEST(Process, AStopRequestFromAnotherThreadEndsTheGroup) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"("}, {"hang": true}]})");
  std::stop_source stop;
  std::jthread stopper([&] {
    testing::wait_for_text(pid_file);
    stop.request_stop();
  });
  WaitOptions w;
  w.stop = stop.get_token();
  auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
  ASSERT_TRUE(child.ok());
  auto r = child->wait(w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::Cancelled);
  EXPECT_TRUE(testing::wait_group_empty(child->pid()));
  EXPECT_TRUE(testing::wait_gone(std::stoi(*testing::wait_for_text(pid_file))));
}

TEST(Process, ChildrenAreListedUntilReapedAndTheSweepKillsTheirGroups) {
  auto child = Child::spawn(sh("sleep 30 & sleep 30"));
  ASSERT_TRUE(child.ok());
  pid_t pid = child->pid();
  EXPECT_EQ(live_children(), std::vector<pid_t>{pid});
  EXPECT_EQ(kill_live_children(), 1u);
  auto r = child->wait({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 128u + SIGKILL);
  EXPECT_TRUE(live_children().empty());
  EXPECT_TRUE(testing::wait_group_empty(pid));
  EXPECT_EQ(kill_live_children(), 0u);
}

TEST(Process, AChildDiesWithTheThreadThatStartedIt) {
  // A thread that ends without reaping (here: a process that exits without
  // running any destructor) takes its child along.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::close(fds[0]);
    auto child = Child::spawn(sh("exec sleep 60"));
    pid_t pid = child.ok() ? child->pid() : -1;
    [[maybe_unused]] auto n = ::write(fds[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  ASSERT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ::waitpid(helper, nullptr, 0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing::wait_gone(pid));
}

TEST(Process, AKilledProgramLeavesNoGrandchildBehind) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"("}, {"hang": true}]})");
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // Stands for this program: starts the tool, then is killed outright.
    auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
    if (child.ok()) testing::wait_for_text(pid_file);
    ::kill(::getpid(), SIGKILL);
  }
  ::waitpid(program, nullptr, 0);
  auto grandchild = testing::wait_for_text(pid_file);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
}

TEST(Process, GroupKillRefusesOwnGroupAndSpecialIds) {
  // Each of these would signal this test process or every process.
  for (int64_t id : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{::getpgrp()}, int64_t{1} << 40})
    kill_group(id);
  SUCCEED();
}

}  // namespace
}  // namespace halvexa::process
