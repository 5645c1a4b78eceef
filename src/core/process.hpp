#pragma once
// Child processes: every outside program Halvexa runs goes through here.
//
// A child is started in a session (and so a process group) of its own,
// standard input from /dev/null, standard output and error on pipes that no
// other child can inherit, and default signal handling. It gets SIGKILL when
// the thread that started it ends (PR_SET_PDEATHSIG), so a crash of this
// program leaves no child behind: start a child from the thread that waits
// for it. One poll() loop reads both pipes, watches the child's exit through
// a pidfd, a cancel signal, a stop token and a deadline. A time-out, a cancel,
// a stop or an abandoned child kills the whole group, so the tools a child
// started itself go too. The child is always reaped, and no signal is sent
// once it has been.
//
// Every child is listed in a process-wide registry from its start until it
// is reaped, so that shutdown can kill the groups of whatever is left.
//
// A tool may leave processes behind that leave its group or even its session
// (setsid). This program is a child subreaper, so such a process becomes its
// child once its own parent ends instead of escaping to init; each child
// carries a run mark in its environment (HALVEXA_RUN) that its descendants
// inherit. When a run ends, every descendant that is still in the child's
// session or carries the run's mark is killed and reaped, so a run ends with
// its child and everything the child started. Only processes known to be a
// run's are ever reaped here; a child that other code started and waits for
// keeps its exit status.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace halvexa::process {

struct Command {
  std::filesystem::path program;
  // The arguments after the program name; argv[0] is the program path.
  std::vector<std::string> args;
  // Set (or replace) these variables in the child's environment.
  std::vector<std::pair<std::string, std::string>> env_set;
  // The environment the additions go into; the parent's when absent.
  // Entries are "NAME=value".
  std::optional<std::vector<std::string>> base_env;
  std::optional<std::filesystem::path> cwd;
};

// A one-shot cancel request that a poll loop can wait on (an eventfd).
// Thread-safe; trigger() may be called from any thread, any number of times.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void trigger();
  bool triggered() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> flag_{false};  // still seen if the eventfd could not be made
};

enum class Stream { Stdout, Stderr };

inline constexpr std::size_t kDefaultMaxLine = 256 * 1024;
// Follows the cut piece of an over-long line.
inline constexpr std::string_view kLineCutMark = " [line cut]";
// The environment variable that marks a child and its descendants.
inline constexpr std::string_view kRunMarkName = "HALVEXA_RUN";

struct WaitOptions {
  // Counted from the start of the wait; none waits without limit.
  std::optional<std::chrono::steady_clock::duration> timeout;
  const CancelSignal* cancel = nullptr;
  // A stop request ends the wait as a cancel does.
  std::stop_token stop;
  // Called for each line as it arrives (bytes without the "\n"; a last piece
  // without one is delivered at the end). Runs on the waiting thread.
  std::function<void(Stream, std::string_view line)> on_line;
  // Keep each stream's bytes whole in the result.
  bool collect = true;
  // The longest line handed to on_line. A longer line is cut there, its cut
  // piece delivered with kLineCutMark after it and the rest dropped up to
  // the next line break, so a flood without breaks never grows a buffer.
  std::size_t max_line = kDefaultMaxLine;
  // How long the pipes may stay open once the child has exited and every
  // process the run left was ended (they can only be held by a process that
  // shed both the session and the run mark); then the wait ends with the
  // child's exit status and `drain_cut` set. None waits for the pipes' end.
  std::optional<std::chrono::steady_clock::duration> drain_limit = std::chrono::milliseconds(1000);
};

enum class Ending { Exited, TimedOut, Cancelled };

struct Outcome {
  Ending ending = Ending::Exited;
  // The exit code, or 128 + the signal number when a signal ended the child.
  // Meaningful only for Ending::Exited.
  uint32_t status = 0;
  std::string out;  // raw bytes
  std::string err;
  // The pipes were still open at the drain limit and were left unread.
  bool drain_cut = false;
  // Lines cut at max_line, and the most bytes of one line held at once.
  std::size_t lines_cut = 0;
  std::size_t line_buffer_peak = 0;
  // Processes the run left behind (out of the child's group, or that
  // outlived it) that were ended and reaped when it ended.
  std::size_t leftovers_ended = 0;
};

class Child {
 public:
  // Refuses an argument, a variable or a path with a NUL byte, and reports
  // a program that cannot be started, as Io errors.
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running here is abandoned: its group is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // The value of this child's run mark.
  const std::string& run_mark() const { return mark_; }

  // Reads both streams and waits for the exit. Returns when the child has
  // exited and both streams reached their end, or at the deadline or the
  // cancel, which kill the group. The child is reaped before this returns.
  // Call once.
  Result<Outcome> wait(const WaitOptions& options);

  // SIGKILL to the child's whole process group, while the child is known
  // and not yet reaped. The group keeps the child's pid as its id. For the
  // owning thread only; another thread stops a wait with a CancelSignal
  // (a std::stop_callback can trigger one).
  void kill_group();

 private:
  Child() = default;
  void release();
  void reap();

  std::size_t end_leftovers();

  pid_t pid_ = -1;
  std::string mark_;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = true;
};

// spawn() and wait() in one.
Result<Outcome> run(const Command& command, const WaitOptions& options);

// The children started here and not yet reaped, oldest first.
std::vector<pid_t> live_children();
// SIGKILL to the process group of every child not yet reaped; the owners
// still reap them. Returns how many groups were signalled.
std::size_t kill_live_children();
// Kills and reaps every descendant of this program that carries a run mark
// of this program, apart from the children listed above (their owners reap
// them). Returns how many were ended.
std::size_t end_all_leftovers();

// A test seam: called by every sweep before each of its looks at the
// process table, on the sweeping thread (it may start a run there).
void set_sweep_scan_hook(std::function<void()> hook);

// Makes this program a child subreaper (done at the first spawn too), so
// that a process a child leaves behind is re-parented here, not to init.
void become_subreaper();

// Kills the process group whose id is `pgid` (a child started here leads its
// own group). Refuses ids that would hit this process's own group or every
// process (0, 1, negative, or beyond pid range). Reports nothing.
void kill_group(int64_t pgid);

}  // namespace halvexa::process
