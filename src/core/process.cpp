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

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

// Splits arriving bytes into lines for the streaming callback. A line longer
// than the bound is delivered cut (at a character boundary, with the mark)
// as soon as the bound is reached, and its rest is skipped up to the next
// break, so no more than the bound is ever held.
struct LineSplitter {
  std::string pending;
  std::size_t max_line = kDefaultMaxLine;
  bool skipping = false;  // inside the dropped rest of a cut line
  std::size_t cut = 0;
  std::size_t peak = 0;

  using Callback = std::function<void(Stream, std::string_view)>;

  void deliver_cut(std::string_view head, Stream stream, const Callback& on_line) {
    // Back off to the start of a UTF-8 sequence that the cut would split.
    std::size_t end = head.size();
    for (std::size_t i = head.size(); i > 0 && head.size() - i < 4; --i) {
      unsigned char c = static_cast<unsigned char>(head[i - 1]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (i - 1 + len > head.size()) end = i - 1;
      break;
    }
    std::string line(head.substr(0, end));
    line.append(kLineCutMark);
    on_line(stream, line);
    ++cut;
    skipping = true;
  }

  void feed(std::string_view data, Stream stream, const Callback& on_line) {
    size_t start = 0;
    while (start < data.size()) {
      size_t nl = data.find('\n', start);
      std::string_view piece =
          data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (skipping) {
        if (nl == std::string_view::npos) return;
        skipping = false;
        start = nl + 1;
        continue;
      }
      if (pending.size() + piece.size() > max_line) {
        // The line reaches the bound here: deliver what fits, drop the rest.
        std::size_t room = max_line - pending.size();
        if (pending.empty()) {
          deliver_cut(piece.substr(0, room), stream, on_line);
        } else {
          pending.append(piece.substr(0, room));
          peak = std::max(peak, pending.size());
          deliver_cut(pending, stream, on_line);
          pending.clear();
        }
        continue;  // skipping now; the next break ends it
      }
      if (nl == std::string_view::npos) {
        pending.append(piece);
        peak = std::max(peak, pending.size());
        return;
      }
      if (pending.empty()) {
        on_line(stream, piece);
      } else {
        pending.append(piece);
        peak = std::max(peak, pending.size());
        on_line(stream, pending);
        pending.clear();
      }
      start = nl + 1;
    }
  }

  void finish(Stream stream, const Callback& on_line) {
    if (!pending.empty()) on_line(stream, pending);
    pending.clear();
    skipping = false;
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
constexpr size_t kGuardStack = 128 * 1024;
constexpr std::size_t kMarkNeedle = 64;

struct Guard {
  std::atomic<pid_t> slots[kGuardSlots] = {};
  int read_fd = -1;
  pid_t owner = 0;  // the process it watches; a forked copy needs its own
  // "HALVEXA_RUN=<owner pid>." with a NUL in front: how an environment entry
  // carrying one of this program's run marks begins.
  char needle[kMarkNeedle] = {};
  int needle_len = 0;
};

#define HALVEXA_GUARDIAN_CODE \
  __attribute__((no_sanitize("address", "undefined"), no_stack_protector))

// Raw system calls that never touch errno: the guardian runs on the thread
// area of the thread that made it, which may be gone by then.
HALVEXA_GUARDIAN_CODE long raw_syscall4(long n, long a, long b, long c, long d) {
#if defined(__x86_64__)
  long ret;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return ret;
#else
  return syscall(n, a, b, c, d);
#endif
}

HALVEXA_GUARDIAN_CODE long raw_syscall3(long n, long a, long b, long c) {
  return raw_syscall4(n, a, b, c, 0);
}

HALVEXA_GUARDIAN_CODE void raw_nap_ms(long ms) {
  struct {
    long sec;
    long nsec;
  } t{0, ms * 1000000L};
  raw_syscall3(SYS_nanosleep, reinterpret_cast<long>(&t), 0, 0);
}

// "/proc/<pid>/<leaf>" into `out`.
HALVEXA_GUARDIAN_CODE void raw_proc_path(char* out, long pid, const char* leaf) {
  const char* head = "/proc/";
  int n = 0;
  while (*head) out[n++] = *head++;
  char digits[24];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0);
  while (d > 0) out[n++] = digits[--d];
  out[n++] = '/';
  while (*leaf) out[n++] = *leaf++;
  out[n] = 0;
}

// The parent pid and the session from /proc/<pid>/stat; the parent is -1
// when the file cannot be read.
struct RawStat {
  long ppid = -1;
  long sid = -1;
};

HALVEXA_GUARDIAN_CODE RawStat raw_stat_of(long pid) {
  RawStat out;
  char path[64];
  raw_proc_path(path, pid, "stat");
  long fd =
      raw_syscall4(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return out;
  char buf[1024];
  long n = raw_syscall3(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf - 1);
  raw_syscall3(SYS_close, fd, 0, 0);
  if (n <= 0) return out;
  long close_paren = -1;
  for (long i = 0; i < n; ++i)
    if (buf[i] == ')') close_paren = i;
  // ") S <ppid> <pgrp> <session> ..."
  long i = close_paren + 4;
  if (close_paren < 0 || i >= n) return out;
  long fields[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    if (i >= n || buf[i] < '0' || buf[i] > '9') return out;
    while (i < n && buf[i] >= '0' && buf[i] <= '9') fields[f] = fields[f] * 10 + (buf[i++] - '0');
    ++i;  // the space
  }
  out.ppid = fields[0];
  out.sid = fields[2];
  return out;
}

// Whether the environment of the process behind `pid` has an entry that
// begins with the guard's needle (streamed, so a long environment is fine).
HALVEXA_GUARDIAN_CODE bool raw_carries_mark(const Guard& guard, long pid) {
  char path[64];
  raw_proc_path(path, pid, "environ");
  long fd =
      raw_syscall4(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const int len = guard.needle_len;
  char buf[4096 + kMarkNeedle];
  int carry = 1;
  buf[0] = 0;  // the first entry follows no NUL of its own
  bool found = false;
  while (!found) {
    long n = raw_syscall3(SYS_read, fd, reinterpret_cast<long>(buf + carry), 4096);
    if (n <= 0) break;
    long total = carry + n;
    for (long i = 0; i + len <= total && !found; ++i) {
      int k = 0;
      while (k < len && buf[i + k] == guard.needle[k]) ++k;
      found = k == len;
    }
    carry = total < len - 1 ? static_cast<int>(total) : len - 1;
    for (int k = 0; k < carry; ++k) buf[k] = buf[total - carry + k];
  }
  raw_syscall3(SYS_close, fd, 0, 0);
  return found;
}

// After this program has died: kill every process that was handed to the
// same reaper as the guardian (this program's orphans, and theirs once they
// die) and carries one of its run marks or is still in the session of one
// of the children listed at the death (`sessions`, `session_count`), until
// none is left. The session catches what left its child's group and shed
// its environment.
HALVEXA_GUARDIAN_CODE void raw_end_marked_orphans(const Guard& guard, const pid_t* sessions,
                                                  int session_count) {
  if (guard.needle_len <= 1) return;
  // The guardian is re-parented in the same step as this program's other
  // children; until then their parent still reads as this program.
  for (int i = 0; i < 2000 && raw_syscall3(SYS_getppid, 0, 0, 0) == guard.owner; ++i) raw_nap_ms(1);
  const long reaper = raw_syscall3(SYS_getppid, 0, 0, 0);
  // Still this program's child: it did not die but replaced itself (the
  // restart after an update), and the marks of the new program's runs
  // begin as this program's did.
  if (reaper == guard.owner) return;
  const long self = raw_syscall3(SYS_getpid, 0, 0, 0);
  constexpr int kTracked = 128;
  int tracked[kTracked];
  long tracked_pid[kTracked];
  int count = 0;
  for (int round = 0; round < 500; ++round) {
    bool killed_now = false;
    long dir = raw_syscall4(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return;
    char entries[4096];
    while (true) {
      long n = raw_syscall3(SYS_getdents64, dir, reinterpret_cast<long>(entries), sizeof entries);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        unsigned short reclen;
        __builtin_memcpy(&reclen, entries + off + 16, sizeof reclen);
        const char* name = entries + off + 19;
        off += reclen;
        long pid = 0;
        bool numeric = *name != 0;
        for (const char* c = name; *c; ++c) {
          if (*c < '0' || *c > '9') {
            numeric = false;
            break;
          }
          pid = pid * 10 + (*c - '0');
        }
        if (!numeric || pid == self) continue;
        const RawStat stat = raw_stat_of(pid);
        if (stat.ppid != reaper) continue;
        bool known = false;
        for (int i = 0; i < count && !known; ++i) known = tracked_pid[i] == pid;
        if (known) continue;
        long pidfd = raw_syscall3(SYS_pidfd_open, pid, 0, 0);
        if (pidfd < 0) continue;
        // Looked at through the pidfd's process: a number handed on in
        // between would fail the mark or the signal.
        bool in_session = false;
        for (int i = 0; i < session_count && !in_session; ++i) in_session = sessions[i] == stat.sid;
        // The session is looked at again through the pidfd's process below,
        // as the mark is.
        if (in_session) in_session = raw_stat_of(pid).sid == stat.sid;
        if ((in_session || raw_carries_mark(guard, pid)) &&
            raw_syscall4(SYS_pidfd_send_signal, pidfd, SIGKILL, 0, 0) == 0) {
          killed_now = true;
          if (count < kTracked) {
            tracked_pid[count] = pid;
            tracked[count++] = static_cast<int>(pidfd);
            continue;
          }
        }
        raw_syscall3(SYS_close, pidfd, 0, 0);
      }
    }
    raw_syscall3(SYS_close, dir, 0, 0);
    if (killed_now) {
      raw_nap_ms(2);
      continue;
    }
    // Done once every killed process has died (and so handed its own
    // children on): a pidfd turns readable at its process's exit.
    bool all_dead = true;
    for (int i = 0; i < count && all_dead; ++i) {
      pollfd p{tracked[i], POLLIN, 0};
      all_dead = raw_syscall3(SYS_poll, reinterpret_cast<long>(&p), 1, 0) == 1;
    }
    if (all_dead) break;
    raw_nap_ms(2);
  }
  for (int i = 0; i < count; ++i) raw_syscall3(SYS_close, tracked[i], 0, 0);
}

HALVEXA_GUARDIAN_CODE int guardian_main(void* arg) {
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
  // The listed children are not reaped yet (their parent is only now
  // ending), so their numbers still name their groups and sessions.
  pid_t sessions[kGuardSlots];
  int ends[kGuardSlots];
  int session_count = 0;
  for (auto& slot : guard->slots) {
    pid_t pid = slot.load(std::memory_order_acquire);
    if (pid > 0) {
      ends[session_count] = static_cast<int>(raw_syscall3(SYS_pidfd_open, pid, 0, 0));
      raw_syscall3(SYS_kill, -pid, SIGKILL, 0);
      sessions[session_count++] = pid;
    }
  }
  // A killed child hands its own children on as it dies; until then they
  // do not read as orphans. So the search starts once the children are gone
  // (a pidfd turns readable at the exit, after the hand-over).
  for (int i = 0, waited = 0; i < session_count; ++i) {
    if (ends[i] < 0) continue;
    pollfd p{ends[i], POLLIN, 0};
    while (waited < 2000 && raw_syscall3(SYS_poll, reinterpret_cast<long>(&p), 1, 1) == 0) ++waited;
    raw_syscall3(SYS_close, ends[i], 0, 0);
  }
  raw_end_marked_orphans(*guard, sessions, session_count);
  raw_syscall3(SYS_exit, 0, 0, 0);
  return 0;
}

struct Registry {
  std::mutex mu;
  std::vector<pid_t> live;
  uint64_t runs = 0;  // numbers the run marks
  Guard guard;
  // One sweep at a time, so two never reap or signal the same number.
  std::mutex sweep_mu;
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
  r.runs = 0;
  become_subreaper();
  {
    std::string needle =
        std::string(1, '\0') + std::string(kRunMarkName) + "=" + std::to_string(self) + ".";
    std::memcpy(r.guard.needle, needle.data(), needle.size());
    r.guard.needle_len = static_cast<int>(needle.size());
  }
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

// --- Leftovers -------------------------------------------------------------

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t sid = 0;
  char state = 0;
};

std::optional<ProcEntry> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos) return std::nullopt;
  // After the name: state, ppid, pgrp, session.
  ProcEntry e;
  e.pid = pid;
  long fields[3] = {};
  size_t pos = close_paren + 2;
  if (pos >= text.size()) return std::nullopt;
  e.state = text[pos];
  pos += 1;
  for (long& field : fields) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), field);
    if (ec != std::errc()) return std::nullopt;
    pos = static_cast<size_t>(end - text.data());
  }
  e.ppid = static_cast<pid_t>(fields[0]);
  e.sid = static_cast<pid_t>(fields[2]);
  return e;
}

std::vector<ProcEntry> all_processes() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    std::string_view name(entry->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (auto e = read_stat(pid)) out.push_back(*e);
  }
  ::closedir(dir);
  return out;
}

// Whether an entry of the process's environment begins with `needle` (which
// has a NUL in front). A zombie's environment reads as empty.
bool environment_has(pid_t pid, std::string_view needle) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string env(1, '\0');
  char buf[16 * 1024];
  constexpr size_t kMaxEnvironment = 4u << 20;
  while (env.size() < kMaxEnvironment) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    env.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return env.find(needle) != std::string::npos;
}

// The descendants of this process (not itself), parents before children.
std::vector<ProcEntry> descendants(const std::vector<ProcEntry>& all, pid_t root) {
  std::unordered_map<pid_t, std::vector<const ProcEntry*>> children;
  for (const auto& e : all) children[e.ppid].push_back(&e);
  std::vector<ProcEntry> out;
  std::vector<pid_t> todo{root};
  std::unordered_set<pid_t> seen{root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto it = children.find(parent);
    if (it == children.end()) continue;
    for (const ProcEntry* child : it->second) {
      if (!seen.insert(child->pid).second) continue;
      out.push_back(*child);
      todo.push_back(child->pid);
    }
  }
  return out;
}

// What a sweep ends: processes still in one of `sessions` (sessions whose
// leaders are unreaped children, so each number names its session alone),
// and processes whose environment carries `needle`.
struct Leftovers {
  std::vector<pid_t> sessions;
  std::string needle;
};

bool is_leftover(const Leftovers& what, const ProcEntry& e) {
  if (std::find(what.sessions.begin(), what.sessions.end(), e.sid) != what.sessions.end())
    return true;
  return e.state != 'Z' && !what.needle.empty() && environment_has(e.pid, what.needle);
}

std::function<void()>& sweep_scan_hook() {
  static std::function<void()> hook;
  return hook;
}

std::size_t sweep(const Leftovers& what, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  auto& r = registry();
  std::lock_guard sweep_lock(r.sweep_mu);
  const pid_t self = ::getpid();
  const auto until = clock::now() + limit;
  // Killed and not yet reaped or gone, by pid; a pidfd names the very
  // process that was killed, whatever happens to its number.
  std::map<pid_t, int> held;
  std::size_t ended = 0;
  while (true) {
    bool found = false;
    if (const auto& hook = sweep_scan_hook()) hook();
    for (const auto& e : descendants(all_processes(), self)) {
      if (held.contains(e.pid) || !is_leftover(what, e)) continue;
      int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
      if (fd < 0) continue;
      // Looked at again through the pidfd's process, in case the number
      // was handed on between the scan and the open.
      auto again = read_stat(e.pid);
      if (!again || !is_leftover(what, *again)) {
        ::close(fd);
        continue;
      }
      {
        // Listed children are their owners' to reap. A child is listed in
        // the step that starts it, so the list read now, with the pidfd
        // held, knows every child that this process could name, also one
        // started while the sweep runs.
        std::lock_guard lock(r.mu);
        if (std::find(r.live.begin(), r.live.end(), e.pid) != r.live.end()) {
          ::close(fd);
          continue;
        }
      }
      ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      held[e.pid] = fd;
      found = true;
      ++ended;
    }
    std::vector<pollfd> running;
    for (auto it = held.begin(); it != held.end();) {
      siginfo_t info{};
      int rc = ::waitid(P_PIDFD, static_cast<id_t>(it->second), &info, WEXITED | WNOHANG);
      bool done = rc == 0 && info.si_pid != 0;  // reaped here
      if (rc != 0 && errno == ECHILD) {
        // Not (yet) this program's child: its parent, killed too, hands it
        // on when it dies, unless something reaped it already.
        done = ::syscall(SYS_pidfd_send_signal, it->second, 0, nullptr, 0) != 0 && errno == ESRCH;
      }
      if (done) {
        ::close(it->second);
        it = held.erase(it);
        continue;
      }
      if (rc == 0) running.push_back({it->second, POLLIN, 0});
      ++it;
    }
    if (!found && held.empty()) break;
    if (clock::now() >= until) break;
    // A pidfd turns readable at its process's exit; one that is already a
    // zombie waits for its hand-over, which gives no event of its own.
    ::poll(running.data(), running.size(), running.empty() ? 1 : 5);
  }
  for (auto& [pid, fd] : held) ::close(fd);
  return ended;
}

std::string run_mark_needle(const std::string& mark) {
  std::string needle(1, '\0');
  needle += kRunMarkName;
  needle += '=';
  needle += mark;
  needle += '\0';
  return needle;
}

constexpr std::chrono::milliseconds kSweepLimit{2000};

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

std::size_t end_all_leftovers() {
  auto& r = registry();
  Leftovers what;
  {
    std::lock_guard lock(r.mu);
    if (r.guard.owner != ::getpid()) return 0;  // nothing was started here
    what.needle.assign(r.guard.needle, static_cast<size_t>(r.guard.needle_len));
    // A zombie has no environment left to read; one still in the session of
    // a listed child is known by that.
    what.sessions = r.live;
  }
  return sweep(what, kSweepLimit);
}

void set_sweep_scan_hook(std::function<void()> hook) {
  auto& r = registry();
  std::lock_guard sweep_lock(r.sweep_mu);
  sweep_scan_hook() = std::move(hook);
}

void become_subreaper() {
  // Without it (it cannot fail on a current kernel) leftovers go to init
  // and only the group and the death signal reach them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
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

  std::string mark;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // The guardian's start begins this process's count, so the number is
    // taken after it, under the same lock: no two runs share a mark.
    start_guardian_locked(r);
    mark = std::to_string(r.guard.owner) + "." + std::to_string(++r.runs);
  }
  Command marked = command;
  marked.env_set.emplace_back(std::string(kRunMarkName), mark);
  std::vector<std::string> env = build_env(marked);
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
  child.mark_ = std::move(mark);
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
    mark_ = std::exchange(other.mark_, {});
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
    end_leftovers();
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

std::size_t Child::end_leftovers() {
  if (reaped_ || pid_ <= 0) return 0;
  // While the child is unreaped its number names its session alone.
  return sweep(Leftovers{{pid_}, run_mark_needle(mark_)}, kSweepLimit);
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
  split_out.max_line = split_err.max_line = std::max<std::size_t>(options.max_line, 1);
  bool exited = false;
  char buf[kReadChunk];

  auto abort_with = [&](Ending ending) -> Result<Outcome> {
    kill_group();
    std::size_t ended = end_leftovers();
    reap();
    close_fd(out_);
    close_fd(err_);
    Outcome o;
    o.ending = ending;
    o.leftovers_ended = ended;
    o.lines_cut = split_out.cut + split_err.cut;
    o.line_buffer_peak = std::max(split_out.peak, split_err.peak);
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
  // The child has exited: what it left goes now, before the reap, while its
  // number still names its group and session alone. The pipes then end as
  // soon as the last of them is gone.
  auto on_exit = [&] {
    kill_group();
    outcome.leftovers_ended = end_leftovers();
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
  outcome.lines_cut = split_out.cut + split_err.cut;
  outcome.line_buffer_peak = std::max(split_out.peak, split_err.peak);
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
