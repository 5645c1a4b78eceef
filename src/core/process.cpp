#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

}  // namespace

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
  if (flag_.load(std::memory_order_acquire)) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int rc = 0;
  rc = rc ? rc : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Descriptors that some library opened without close-on-exec stay here.
  rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.cwd)
    rc = rc ? rc : posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  rc = rc ? rc : posix_spawnattr_setsigdefault(&attr, &all);
  rc = rc ? rc : posix_spawnattr_setsigmask(&attr, &none);
  rc = rc ? rc
          : posix_spawnattr_setflags(
                &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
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

  // Returns false on a read error (errno set).
  auto drain = [&](int& fd, Stream stream, std::string& sink, LineSplitter& split) -> bool {
    while (fd >= 0) {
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
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    return true;
  };

  while (out_ >= 0 || err_ >= 0 || !exited) {
    if (options.cancel && options.cancel->triggered()) return abort_with(Ending::Cancelled);

    int wait_ms = -1;
    if (deadline) {
      auto left = *deadline - clock::now();
      if (left <= clock::duration::zero()) return abort_with(Ending::TimedOut);
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    // Without a pidfd or an eventfd, look again every few milliseconds.
    bool must_poll = (!exited && pidfd_ < 0) || (options.cancel && options.cancel->fd() < 0);
    if (must_poll) wait_ms = (wait_ms < 0 || wait_ms > 20) ? 20 : wait_ms;

    pollfd fds[4];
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

    int n = ::poll(fds, count, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      (void)abort_with(Ending::Cancelled);
      return AppError::io_code(e);
    }

    auto ready = [&](int slot) { return slot >= 0 && fds[slot].revents != 0; };
    if (ready(out_slot) && !drain(out_, Stream::Stdout, outcome.out, split_out)) {
      int e = errno;
      (void)abort_with(Ending::Cancelled);
      return AppError::io_code(e);
    }
    if (ready(err_slot) && !drain(err_, Stream::Stderr, outcome.err, split_err)) {
      int e = errno;
      (void)abort_with(Ending::Cancelled);
      return AppError::io_code(e);
    }
    if (!exited && (pidfd_ < 0 || ready(pid_slot))) exited = peek_exit();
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
