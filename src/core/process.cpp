#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <tuple>

extern char** environ;

namespace halvexa::process {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Keeps pipe ends off descriptors 0-2, so that dup2 onto the standard streams
// never meets the same number (which would leave close-on-exec set).
bool lift_above_stdio(int& fd) {
  if (fd > 2) return true;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  ::close(fd);
  fd = moved;
  return true;
}

std::string_view env_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> build_env(const Command& command) {
  std::vector<std::string> env;
  if (command.base_env) {
    env = *command.base_env;
  } else {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  std::erase_if(env, [&](const std::string& entry) {
    for (const auto& [name, value] : command.env_set)
      if (env_name(entry) == name) return true;
    return false;
  });
  for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);
  return env;
}

AppError nul_error() {
  return AppError::io("nul byte found in provided data");
}

uint32_t decode_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status) & 0xFFu;
  // Killed or dumped: the shell's convention, so a signal never reads as success.
  return 128u + static_cast<uint32_t>(info.si_status);
}

// Splits arriving bytes into lines for the streaming callback.
struct LineSplitter {
  std::string pending;

  void feed(std::string_view data, Stream stream,
            const std::function<void(Stream, std::string_view)>& on_line) {
    size_t start = 0;
    while (true) {
      size_t nl = data.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (pending.empty()) {
        on_line(stream, data.substr(start, nl - start));
      } else {
        pending.append(data.substr(start, nl - start));
        on_line(stream, pending);
        pending.clear();
      }
      start = nl + 1;
    }
    pending.append(data.substr(start));
  }

  void finish(Stream stream, const std::function<void(Stream, std::string_view)>& on_line) {
    if (!pending.empty()) on_line(stream, pending);
    pending.clear();
  }
};

// Children from their start until they are reaped. A pid stays in the list
// only while its child is unreaped, so a signal sent under the lock can never
// reach a process that took over the number.
// The guardian: a small process that shares this program's memory (not its
// descriptors or signals) and waits for the end of a pipe whose only write
// end this program holds. When this program ends in any way, a SIGKILL
// included, the pipe reaches its end and the guardian kills the groups of
// the children still listed, so no grandchild outlives a crash either (the
// death signal reaches direct children only).
constexpr std::size_t kGuardSlots = 1024;
constexpr size_t kGuardStack = 64 * 1024;

struct Guard {
  std::atomic<pid_t> slots[kGuardSlots] = {};
  int read_fd = -1;
  pid_t owner = 0;  // the process it watches; a forked copy needs its own
};

// Raw system calls that never touch errno: the guardian runs on the thread
// area of the thread that made it, which may be gone by then.
__attribute__((no_sanitize("address", "undefined"))) long raw_syscall3(long n, long a, long b,
                                                                       long c) {
#if defined(__x86_64__)
  long ret;
  __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return ret;
#else
  return syscall(n, a, b, c);
#endif
}

__attribute__((no_sanitize("address", "undefined"))) int guardian_main(void* arg) {
  auto* guard = static_cast<Guard*>(arg);
  int keep = guard->read_fd;
  // Descriptors copied at its start (pipes of running children among them)
  // must not stay open here.
  if (keep > 0) raw_syscall3(SYS_close_range, 0, keep - 1, 0);
  raw_syscall3(SYS_close_range, keep + 1, ~0u, 0);
  char byte;
  while (true) {
    long n = raw_syscall3(SYS_read, keep, reinterpret_cast<long>(&byte), 1);
    if (n == 0 || (n < 0 && n != -EINTR)) break;
  }
  for (auto& slot : guard->slots) {
    pid_t pid = slot.load(std::memory_order_acquire);
    if (pid > 0) raw_syscall3(SYS_kill, -pid, SIGKILL, 0);
  }
  raw_syscall3(SYS_exit, 0, 0, 0);
  return 0;
}

struct Registry {
  std::mutex mu;
  std::vector<pid_t> live;
  Guard guard;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: children may outlive statics
  return *r;
}

// Under the registry's lock. Without a guardian, children still get the
// death signal; nothing fails for want of one.
void start_guardian_locked(Registry& r) {
  pid_t self = ::getpid();
  if (r.guard.owner == self) return;
  if (r.guard.owner != 0) {
    // A forked copy of this program: the copied list is the parent's.
    for (auto& slot : r.guard.slots) slot.store(0, std::memory_order_relaxed);
    r.live.clear();
  }
  r.guard.owner = self;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  void* stack = ::mmap(nullptr, kGuardStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  r.guard.read_fd = fds[0];
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  // Born with every signal blocked, so no handler of this program ever runs
  // in it; SIGKILL still ends it.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::clone(guardian_main, static_cast<char*>(stack) + kGuardStack, CLONE_VM, &r.guard);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);  // the guardian has its own copy
  if (pid < 0) {
    ::close(fds[1]);
    ::munmap(stack, kGuardStack);
    return;
  }
  // fds[1] stays open, unused, for the rest of the run: its end is the signal.
}

void guard_child_locked(Registry& r, pid_t pid) {
  for (auto& slot : r.guard.slots) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, pid, std::memory_order_release)) return;
  }
}

void forget_child(pid_t pid) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase(r.live, pid);
  for (auto& slot : r.guard.slots) {
    pid_t listed = pid;
    if (slot.compare_exchange_strong(listed, 0, std::memory_order_release)) break;
  }
}

// What the new process needs, prepared before it exists: it shares this
// process's memory until it has called execve, so it may only read these
// and make raw system calls.
struct SpawnPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int null_in = -1;
  int out_w = -1;
  int err_w = -1;
  pid_t parent = 0;
  volatile int error = 0;  // set by the new process when it cannot exec
};

struct KernelSigaction {
  __sighandler_t handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

constexpr int kKernelSignals = 64;

// The new process, before execve. Every signal is blocked on entry (the
// parent blocked them), so no handler of this program can run on the
// shared memory; dispositions go back to default before they are unblocked.
__attribute__((no_sanitize("address", "undefined"))) int spawn_child(void* arg) {
  auto* plan = static_cast<SpawnPlan*>(arg);
  auto fail = [plan](long rc) {
    plan->error = rc < 0 ? errno : EINVAL;
    syscall(SYS_exit, 127);
    return 127;
  };
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
  }
  if (long rc = syscall(SYS_setsid); rc < 0) return fail(rc);
  if (long rc = syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0); rc < 0) return fail(rc);
  // The parent may have ended before the death signal was armed.
  if (syscall(SYS_getppid) != plan->parent) syscall(SYS_exit, 127);
  if (long rc = syscall(SYS_dup3, plan->null_in, 0, 0); rc < 0) return fail(rc);
  if (long rc = syscall(SYS_dup3, plan->out_w, 1, 0); rc < 0) return fail(rc);
  if (long rc = syscall(SYS_dup3, plan->err_w, 2, 0); rc < 0) return fail(rc);
  // Descriptors that some library opened without close-on-exec stay here.
  if (syscall(SYS_close_range, 3u, ~0u, 0u) < 0) {
    for (int fd = 3; fd < 65536; ++fd) syscall(SYS_close, fd);
  }
  if (plan->cwd) {
    if (long rc = syscall(SYS_chdir, plan->cwd); rc < 0) return fail(rc);
  }
  uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  long rc = syscall(SYS_execve, plan->program, plan->argv, plan->envp);
  return fail(rc);
}

constexpr size_t kSpawnStack = 256 * 1024;

// Starts the plan's program; the pid, or the errno of the failure.
std::pair<pid_t, int> start_process(SpawnPlan& plan) {
  void* stack = ::mmap(nullptr, kSpawnStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return {-1, errno};
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  plan.parent = ::getpid();
  plan.error = 0;
  // CLONE_VFORK: this thread waits until the new process has called execve
  // or ended, so the plan and the stack stay valid as long as it needs them.
  pid_t pid = ::clone(spawn_child, static_cast<char*>(stack) + kSpawnStack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kSpawnStack);
  if (pid < 0) return {-1, clone_errno};
  if (plan.error != 0) {
    int e = plan.error;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return {-1, e};
  }
  return {pid, 0};
}

}  // namespace

// --- Registry -------------------------------------------------------------

std::vector<pid_t> live_children() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.live;
}

std::size_t kill_live_children() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (pid_t pid : r.live) ::kill(-pid, SIGKILL);
  return r.live.size();
}

// --- CancelSignal ---------------------------------------------------------

CancelSignal::CancelSignal() {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CancelSignal::~CancelSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::trigger() {
  flag_.store(true, std::memory_order_release);
  if (fd_ < 0) return;
  uint64_t one = 1;
  // A full counter is still readable, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

bool CancelSignal::triggered() const {
  // trigger() sets the flag before it writes the eventfd, so the flag alone
  // answers; the descriptor only wakes a poll.
  return flag_.load(std::memory_order_acquire);
}

// --- Child ----------------------------------------------------------------

Result<Child> Child::spawn(const Command& command) {
  if (has_nul(command.program.native())) return nul_error();
  for (const auto& a : command.args)
    if (has_nul(a)) return nul_error();
  for (const auto& [name, value] : command.env_set) {
    if (has_nul(name) || has_nul(value)) return nul_error();
    if (name.empty() || name.find('=') != std::string::npos) return AppError::io_code(EINVAL);
  }
  if (command.base_env)
    for (const auto& e : *command.base_env)
      if (has_nul(e)) return nul_error();
  if (command.cwd && has_nul(command.cwd->native())) return nul_error();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[0]);
    close_fd(err_pipe[1]);
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return AppError::io_code(e);
  }
  for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) {
    if (!lift_above_stdio(*fd)) {
      int e = errno;
      close_all();
      return AppError::io_code(e);
    }
  }

  std::vector<std::string> env = build_env(command);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = command.program.native();
  std::vector<std::string> args_copy = command.args;
  std::vector<char*> argv;
  argv.reserve(args_copy.size() + 2);
  argv.push_back(program.data());
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0 || !lift_above_stdio(null_in)) {
    int e = errno;
    if (null_in >= 0) ::close(null_in);
    close_all();
    return AppError::io_code(e);
  }

  std::string cwd;
  if (command.cwd) cwd = command.cwd->native();
  SpawnPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = command.cwd ? cwd.c_str() : nullptr;
  plan.null_in = null_in;
  plan.out_w = out_pipe[1];
  plan.err_w = err_pipe[1];

  pid_t pid = -1;
  int rc = 0;
  {
    // Listed before anyone can see the pid, so a sweep never misses it.
    auto& r = registry();
    std::lock_guard lock(r.mu);
    start_guardian_locked(r);
    auto [started, error] = start_process(plan);
    pid = started;
    rc = error;
    if (pid > 0) {
      r.live.push_back(pid);
      guard_child_locked(r, pid);
    }
  }
  ::close(null_in);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (pid <= 0) {
    close_all();
    return AppError::io_code(rc);
  }

  Child child;
  child.pid_ = pid;
  child.reaped_ = false;
  child.out_ = out_pipe[0];
  child.err_ = err_pipe[0];
  for (int fd : {child.out_, child.err_}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  // Without a pidfd (old kernels) the wait falls back to polling waitid.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

Child::Child(Child&& other) noexcept {
  *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  if (!reaped_) {
    kill_group();
    reap();
  }
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

void Child::kill_group() {
  // An unreaped child (a zombie at worst) still holds its pid, so the group
  // id cannot have been handed to another process.
  if (!reaped_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

void Child::reap() {
  if (reaped_) return;
  // Out of the registry first: once reaped, the pid may belong to another.
  forget_child(pid_);
  siginfo_t info{};
  while (true) {
    int r = pidfd_ >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED)
                        : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    if (r == 0 || errno != EINTR) break;
  }
  reaped_ = true;
}

Result<Outcome> Child::wait(const WaitOptions& options) {
  using clock = std::chrono::steady_clock;
  Outcome outcome;
  if (reaped_) return AppError::io_code(ECHILD);

  std::optional<clock::time_point> deadline;
  if (options.timeout) deadline = clock::now() + *options.timeout;

  // A stop request wakes the poll through an eventfd of its own.
  std::optional<CancelSignal> stop_signal;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (options.stop.stop_possible()) {
    stop_signal.emplace();
    on_stop.emplace(options.stop,
                    std::function<void()>([&stop_signal] { stop_signal->trigger(); }));
  }

  LineSplitter split_out;
  LineSplitter split_err;
  bool exited = false;
  char buf[kReadChunk];

  auto abort_with = [&](Ending ending) -> Result<Outcome> {
    kill_group();
    reap();
    close_fd(out_);
    close_fd(err_);
    Outcome o;
    o.ending = ending;
    return o;
  };

  // Why the wait must end now, if it must: looked at before every poll and
  // between reads, so a child that floods its pipes cannot delay either.
  auto interruption = [&]() -> std::optional<Ending> {
    if ((options.cancel && options.cancel->triggered()) ||
        (stop_signal && stop_signal->triggered()))
      return Ending::Cancelled;
    if (deadline && clock::now() >= *deadline) return Ending::TimedOut;
    return std::nullopt;
  };

  auto peek_exit = [&]() -> bool {
    siginfo_t info{};
    info.si_pid = 0;
    int r = pidfd_ >= 0
                ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT)
                : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r != 0 || info.si_pid == 0) return false;
    outcome.status = decode_status(info);
    return true;
  };

  enum class Drained { Empty, Interrupted, Failed };
  // Reads until the pipe is empty or the wait must end. Failed sets errno.
  auto drain = [&](int& fd, Stream stream, std::string& sink, LineSplitter& split) -> Drained {
    while (fd >= 0) {
      if (interruption()) return Drained::Interrupted;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        std::string_view data(buf, static_cast<size_t>(n));
        if (options.collect) sink.append(data);
        if (options.on_line) split.feed(data, stream, options.on_line);
        continue;
      }
      if (n == 0) {
        if (options.on_line) split.finish(stream, options.on_line);
        close_fd(fd);
        return Drained::Empty;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Drained::Empty;
      return Drained::Failed;
    }
    return Drained::Empty;
  };

  std::optional<clock::time_point> drain_until;
  auto on_exit = [&] {
    if (options.end_group_on_exit) kill_group();
    if (options.drain_limit) drain_until = clock::now() + *options.drain_limit;
  };

  while (out_ >= 0 || err_ >= 0 || !exited) {
    if (auto ending = interruption()) return abort_with(*ending);
    if (drain_until && clock::now() >= *drain_until) {
      close_fd(out_);
      close_fd(err_);
      outcome.drain_cut = true;
      break;
    }

    int wait_ms = -1;
    auto limit_to = [&](clock::time_point until) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
      int bounded = ms > INT_MAX ? INT_MAX : static_cast<int>(std::max<int64_t>(ms, 0));
      if (wait_ms < 0 || bounded < wait_ms) wait_ms = bounded;
    };
    if (deadline) limit_to(*deadline);
    if (drain_until) limit_to(*drain_until);
    // Without a pidfd or an eventfd, look again every few milliseconds.
    bool must_poll = (!exited && pidfd_ < 0) || (options.cancel && options.cancel->fd() < 0) ||
                     (stop_signal && stop_signal->fd() < 0);
    if (must_poll) wait_ms = (wait_ms < 0 || wait_ms > 20) ? 20 : wait_ms;

    pollfd fds[5];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, pid_slot = -1;
    if (out_ >= 0) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out_, POLLIN, 0};
    }
    if (err_ >= 0) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err_, POLLIN, 0};
    }
    if (!exited && pidfd_ >= 0) {
      pid_slot = static_cast<int>(count);
      fds[count++] = {pidfd_, POLLIN, 0};
    }
    if (options.cancel && options.cancel->fd() >= 0)
      fds[count++] = {options.cancel->fd(), POLLIN, 0};
    if (stop_signal && stop_signal->fd() >= 0) fds[count++] = {stop_signal->fd(), POLLIN, 0};

    int n = ::poll(fds, count, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      (void)abort_with(Ending::Cancelled);
      return AppError::io_code(e);
    }

    auto ready = [&](int slot) { return slot >= 0 && fds[slot].revents != 0; };
    for (auto [slot, fd, stream, sink, split] :
         {std::tuple{out_slot, &out_, Stream::Stdout, &outcome.out, &split_out},
          std::tuple{err_slot, &err_, Stream::Stderr, &outcome.err, &split_err}}) {
      if (!ready(slot)) continue;
      Drained d = drain(*fd, stream, *sink, *split);
      if (d == Drained::Interrupted) break;  // the loop's first check ends the wait
      if (d == Drained::Failed) {
        int e = errno;
        (void)abort_with(Ending::Cancelled);
        return AppError::io_code(e);
      }
    }
    if (!exited && (pidfd_ < 0 || ready(pid_slot))) {
      exited = peek_exit();
      if (exited) on_exit();
    }
  }

  reap();
  outcome.ending = Ending::Exited;
  return outcome;
}

Result<Outcome> run(const Command& command, const WaitOptions& options) {
  auto child = Child::spawn(command);
  if (!child) return std::move(child).error();
  return child->wait(options);
}

void kill_group(int64_t pgid) {
  if (pgid <= 1 || pgid > INT_MAX) return;
  if (static_cast<pid_t>(pgid) == ::getpgrp()) return;
  ::kill(-static_cast<pid_t>(pgid), SIGKILL);
}

}  // namespace halvexa::process
