#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>
#include <optional>
#include <set>
#include <sstream>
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

TEST(Process, AnOverlongLineIsCutAndMarkedAtTheBound) {
  const std::string mark(kLineCutMark);
  struct Case {
    const char* printf_arg;
    std::size_t max_line;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcd\\n", 4, {"abcd"}},                      // at the bound: whole
      {"abcdef\\nxy\\n", 4, {"abcd" + mark, "xy"}},  // past it: cut, then on
      {"ab\\303\\251\\n", 3, {"ab" + mark}},         // no character is split
      {"ab\\303\\251\\n", 4, {"ab\xc3\xa9"}},
      {"abcdefghij", 4, {"abcd" + mark}},  // no break at all
      {"ab", 4, {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printf_arg);
    for (bool stderr_side : {false, true}) {
      std::vector<std::string> seen;
      WaitOptions w;
      w.collect = false;
      w.max_line = c.max_line;
      w.on_line = [&](Stream, std::string_view line) { seen.emplace_back(line); };
      std::string script =
          std::string("printf '") + c.printf_arg + "'" + (stderr_side ? " >&2" : "");
      auto o = run_ok(sh(script), w);
      EXPECT_EQ(seen, c.lines);
      EXPECT_LE(o.line_buffer_peak, c.max_line);
    }
  }
}

TEST(Process, ABurstWithoutLineBreaksIsNeverHeldWhole) {
  // 200 MB without a break, then one more line, on either stream.
  for (const char* redirect : {"", " >&2"}) {
    SCOPED_TRACE(redirect);
    std::vector<std::size_t> sizes;
    std::string last;
    WaitOptions w;
    w.timeout = 120s;
    w.collect = false;
    w.on_line = [&](Stream, std::string_view line) {
      sizes.push_back(line.size());
      last = line;
    };
    auto o = run_ok(
        sh(std::string("{ head -c 209715200 /dev/zero | tr '\\0' x; printf '\\nafter\\n'; }") +
           redirect),
        w);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.lines_cut, 1u);
    EXPECT_LE(o.line_buffer_peak, kDefaultMaxLine);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kDefaultMaxLine + kLineCutMark.size(), 5}));
    EXPECT_EQ(last, "after");
  }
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

TEST(Process, AGrandchildHoldingThePipesDoesNotKeepAnExitedRunToItsTimeOut) {
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  // The direct child exits at once with 0; its grandchild keeps both pipes.
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"stdout": "partial"}, {"grandchild": ")" + pid_file.string() +
                      R"("}], "exit": 0})");
  auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
  ASSERT_TRUE(child.ok());
  auto grandchild = testing::wait_for_text(pid_file);
  ASSERT_TRUE(grandchild);
  WaitOptions w;
  w.timeout = 60s;
  auto started = std::chrono::steady_clock::now();
  auto r = child->wait(w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::Exited);
  EXPECT_EQ(r->status, 0u);
  EXPECT_EQ(r->out, "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(testing::wait_reaped(std::stoi(*grandchild), 0ms));
  EXPECT_TRUE(testing::wait_group_empty(child->pid()));
}

// How a run ends, for the tests of what it leaves behind.
enum class RunEnd { Exit, TimeOut, Cancel, Abandon };

TEST(Process, ARunEndsWithEverythingItsChildLeftInTheGroupOrOutOfTheSession) {
  struct Case {
    bool new_session;
    RunEnd end;
  } cases[] = {
      {false, RunEnd::Exit},   {true, RunEnd::Exit},   {false, RunEnd::TimeOut},
      {true, RunEnd::TimeOut}, {true, RunEnd::Cancel}, {true, RunEnd::Abandon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "new session " << c.new_session << ", end " << static_cast<int>(c.end));
    TempDir dir;
    auto pid_file = dir / "grandchild.pid";
    // The grandchild holds the pipes; the child exits with 3 or hangs.
    const std::string grandchild_step = R"({"grandchild": ")" + pid_file.string() +
                                        R"(", "new_session": )" +
                                        (c.new_session ? "true" : "false") + "}";
    auto tool = testing::install_fake_ytdlp(
        dir.path(),
        c.end == RunEnd::Exit
            ? R"({"steps": [{"stdout": "done\n"}, )" + grandchild_step + R"(], "exit": 3})"
            : R"({"steps": [)" + grandchild_step + R"(, {"hang": true}]})");
    auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
    ASSERT_TRUE(child.ok());
    auto grandchild = testing::wait_for_text(pid_file);
    ASSERT_TRUE(grandchild);
    const pid_t leftover = std::stoi(*grandchild);
    CancelSignal cancel;
    WaitOptions w;
    // Far beyond the test: the run must end with its leftovers, not with
    // the pipes' end or a limit.
    w.drain_limit = std::nullopt;
    w.timeout = c.end == RunEnd::TimeOut ? 1ms : 600s;
    w.cancel = &cancel;
    if (c.end == RunEnd::Cancel) cancel.trigger();
    auto started = std::chrono::steady_clock::now();
    if (c.end == RunEnd::Abandon) {
      Child dropped = std::move(*child);
    } else {
      auto r = child->wait(w);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->ending, c.end == RunEnd::Exit      ? Ending::Exited
                           : c.end == RunEnd::TimeOut ? Ending::TimedOut
                                                      : Ending::Cancelled);
      if (c.end == RunEnd::Exit) {
        EXPECT_EQ(r->status, 3u);
        EXPECT_EQ(r->out, "done\n");
        EXPECT_FALSE(r->drain_cut);
      }
      EXPECT_EQ(r->leftovers_ended, 1u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Ended and reaped before the run returned: not even a zombie is left.
    EXPECT_TRUE(testing::wait_reaped(leftover, 0ms));
    EXPECT_TRUE(live_children().empty());
  }
}

TEST(Process, PipesHeldByAProcessWithNeitherSessionNorMarkAreCutAtTheDrainLimit) {
  // Out of the session and with a cleared environment, the holder cannot be
  // told from any other process; the drain limit ends the wait.
  WaitOptions w;
  w.timeout = 60s;
  w.drain_limit = 200ms;
  // The shell waits until the holder is sleep itself: setsid and env have
  // then done their work. An environment read while one of them is replacing
  // its image can come back empty, so that alone does not tell.
  auto r = run(sh("setsid env -i /bin/sleep 60 & p=$!; "
                  "until [ \"$(cat /proc/$p/comm)\" = sleep ] && "
                  "! grep -q HALVEXA_RUN /proc/$p/environ; do sleep 0.01; done; "
                  "echo $p; exit 4"),
               w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::Exited);
  EXPECT_EQ(r->status, 4u);
  EXPECT_TRUE(r->drain_cut);
  EXPECT_EQ(r->leftovers_ended, 0u);
  const pid_t holder = std::stoi(r->out);
  ::kill(holder, SIGKILL);
  // It was handed to this process when its shell ended.
  EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
}

TEST(Process, TheSweepNeverTakesWhatOtherCodeStartedOrWaitsFor) {
  // Two children of this process that are no run's: one that has exited and
  // waits for its parent's wait, one in a session of its own that runs.
  pid_t exited = ::fork();
  ASSERT_GE(exited, 0);
  if (exited == 0) ::_exit(7);
  pid_t own_session = ::fork();
  ASSERT_GE(own_session, 0);
  if (own_session == 0) {
    ::setsid();
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(testing::wait_gone(exited));  // a zombie now
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto tool =
      testing::install_fake_ytdlp(dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() +
                                                  R"(", "new_session": true}], "exit": 0})");
  auto r = run_ok(Command{tool, {}, {}, {}, {}});
  EXPECT_EQ(r.leftovers_ended, 1u);
  EXPECT_EQ(end_all_leftovers(), 0u);
  EXPECT_FALSE(testing::process_gone(own_session));
  int status = 0;
  EXPECT_EQ(::waitpid(exited, &status, 0), exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  ::kill(own_session, SIGKILL);
  EXPECT_EQ(::waitpid(own_session, &status, 0), own_session);
}

TEST(Process, EveryChildCarriesItsOwnRunMark) {
  auto a = run_ok(sh("printf %s \"$HALVEXA_RUN\""));
  auto b = run_ok(sh("printf %s \"$HALVEXA_RUN\""));
  const std::string prefix = std::to_string(::getpid()) + ".";
  EXPECT_TRUE(a.out.starts_with(prefix)) << a.out;
  EXPECT_TRUE(b.out.starts_with(prefix)) << b.out;
  EXPECT_NE(a.out, b.out);
  // A mark the program was started with is not passed on as this program's.
  Command inherited = sh("printf %s \"$HALVEXA_RUN\"");
  inherited.base_env = std::vector<std::string>{"HALVEXA_RUN=1.1"};
  EXPECT_TRUE(run_ok(inherited).out.starts_with(prefix));
}

// What the program that starts runs from a fresh start found wrong (see
// process_fresh_start.cpp); empty when all was well.
std::string in_fresh_program(std::vector<std::string> args) {
  WaitOptions w;
  w.timeout = 60s;
  auto r = run(Command{HALVEXA_FRESH_START, std::move(args), {}, {}, {}}, w);
  if (!r.ok()) return "not started: " + r.error().detail;
  if (r->ending != Ending::Exited || r->status != 0)
    return "ended with " + std::to_string(r->status) + ": " + r->err;
  return r->out;
}

TEST(Process, TheFirstRunsOfAStartEachGetTheirOwnMark) {
  EXPECT_EQ(in_fresh_program({"marks"}), "");
}

TEST(Process, TheEndOfOneRunSparesTheToolsOfAnother) {
  // The first run's tool keeps working while the second run starts and ends.
  TempDir dir;
  auto pid_file = dir / "grandchild.pid";
  auto tool = testing::install_fake_ytdlp(
      dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"("}, {"hang": true}]})");
  EXPECT_EQ(in_fresh_program({"tools", tool.string(), pid_file.string()}), "");
}

TEST(Process, TheCloseSweepSparesARunStartedWhileItRuns) {
  (void)run_ok(sh("exit 0"));  // the sweep has this program's runs to look for
  std::optional<Child> started;
  set_sweep_scan_hook([&] {
    if (started) return;
    auto child = Child::spawn(sh("exec sleep 30"));
    if (!child.ok()) return;
    // The sweep looks now: with its run mark readable, as a child started a
    // moment earlier has it.
    const auto proc = "/proc/" + std::to_string(child->pid()) + "/";
    auto settled = [&] {
      return testing::read_proc_text(proc + "cmdline").starts_with("sleep") &&
             testing::read_proc_text(proc + "environ").find(kRunMarkName) != std::string::npos;
    };
    for (int i = 0; i < 5000 && !settled(); ++i) std::this_thread::sleep_for(1ms);
    started.emplace(std::move(*child));
  });
  end_all_leftovers();
  set_sweep_scan_hook({});
  ASSERT_TRUE(started);
  EXPECT_FALSE(testing::process_gone(started->pid())) << "killed by the sweep";
  WaitOptions w;
  w.timeout = 100ms;
  auto r = started->wait(w);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ending, Ending::TimedOut) << "ended with " << r->status;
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
  // This process takes in what the killed program leaves, as the program's
  // own parent would, so the test can see and reap it.
  become_subreaper();
  struct Case {
    bool new_session;
    bool child_exits;  // the grandchild was the program's orphan already
    // Left the child's group but not its session, and dropped its
    // environment with the run mark: only the session tells it.
    bool own_group_no_mark = false;
  } cases[] = {
      {false, false}, {true, false}, {true, true}, {false, false, true}, {false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "new session " << c.new_session << ", child exits " << c.child_exits
                 << ", own group without mark " << c.own_group_no_mark);
    TempDir dir;
    auto pid_file = dir / "grandchild.pid";
    const std::string extra =
        c.own_group_no_mark ? R"(, "new_group": true, "clear_env": true)" : "";
    auto tool = testing::install_fake_ytdlp(
        dir.path(), R"({"steps": [{"grandchild": ")" + pid_file.string() + R"(", "new_session": )" +
                        (c.new_session ? "true" : "false") + extra + "}" +
                        (c.child_exits ? "]}" : R"(, {"hang": true}]})"));
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      // Stands for this program: starts the tool, then is killed outright.
      auto child = Child::spawn(Command{tool, {}, {}, {}, {}});
      if (child.ok()) {
        testing::wait_for_text(pid_file);
        if (c.child_exits) {
          siginfo_t info{};
          ::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT);
        }
      }
      ::kill(::getpid(), SIGKILL);
    }
    ::waitpid(program, nullptr, 0);
    auto grandchild = testing::wait_for_text(pid_file);
    ASSERT_TRUE(grandchild);
    const pid_t pid = std::stoi(*grandchild);
    EXPECT_TRUE(testing::wait_gone(pid));
    // Handed to this process when the program died: reap what is ours.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  }
}

TEST(Process, AProgramThatReplacesItselfKeepsTheRunsOfItsNewImage) {
  // The restart after an update: the program execs its new version, which
  // starts runs whose marks begin as the old program's did. The old
  // guardian sees its pipe end but must leave them alone.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(out[0]);
    (void)run(sh("exit 0"), {});  // the guardian is there now
    ::dup2(out[1], 1);
    ::execl("/bin/sh", "sh", "-c", "HALVEXA_RUN=$$.1 exec sleep 60 & echo $!; wait", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[32] = {};
  ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0);
  ::close(out[0]);
  const pid_t run_of_new_image = std::stoi(buf);
  // The old guardian is the program's other child; wait until it is done.
  auto guardian_done = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = testing::read_proc_text(entry.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == program && std::stoi(name) != run_of_new_image && state != 'Z') return false;
    }
    return true;
  };
  // A machine busy with other work can take long to let the old guardian
  // see its pipe end and finish.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!guardian_done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(guardian_done());
  EXPECT_FALSE(testing::process_gone(run_of_new_image));
  ::kill(run_of_new_image, SIGKILL);
  ::waitpid(program, nullptr, 0);
}

TEST(Process, GroupKillRefusesOwnGroupAndSpecialIds) {
  // Each of these would signal this test process or every process.
  for (int64_t id : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{::getpgrp()}, int64_t{1} << 40})
    kill_group(id);
  SUCCEED();
}

}  // namespace
}  // namespace halvexa::process
