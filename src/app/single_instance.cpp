/*
 * Keeps one instance running per folder and passes the arguments of later launches to it.
 * claim_single_instance settles the role with a file lock: the holder gets an InstanceServer
 * listening on a Unix socket, and a secondary launch can hand its arguments over with
 * forward_to_instance. A launch travels as one frame, built by encode_instance_frame, read by
 * take_one and answered with one byte. serve blocks its thread and takes one connection at a time
 * until the stop. The server object holds the lock for its whole life, which is what entitles it
 * to the socket's path.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/fs.hpp"

namespace halvexa {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The one-byte answers to a launch. The sender treats every byte but kTaken as a refusal.
constexpr char kTaken = 'k';
constexpr char kRefused = 'r';

// Owns a descriptor, with -1 for none. Copying is ruled out because two owners would close the
// same number twice, the second time perhaps after it was given to another file. release passes
// ownership on and leaves -1 behind.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool fill_address(const stdfs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // One byte stays free for the final NUL that memset left: with Linux's 108-byte sun_path, a path
  // may have 107 bytes.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return true;
}

// Stops at 0, because poll takes a negative timeout as endless. Rounds down, so in the last
// millisecond wait_fd polls without sleeping until the deadline has passed.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// What a wait for a connection is told about the stop: the descriptor
// that the stop signals, or, when none could be made, how often to look.
struct StopWatch {
  std::stop_token stop;
  int fd = -1;
  std::chrono::milliseconds check{250};
};

// Waits until `fd` is ready for `events`, the deadline passes or the stop
// is asked for. True when ready.
bool wait_fd(int fd, short events, Clock::time_point deadline, const StopWatch* stop = nullptr) {
  for (;;) {
    if (stop && stop->stop.stop_requested()) return false;
    const bool by_fd = stop && stop->fd >= 0;
    // Worked out anew on each pass, so an interrupted poll does not extend the deadline.
    int timeout = ms_left(deadline);
    if (stop && !by_fd) timeout = std::min<int>(timeout, static_cast<int>(stop->check.count()));
    pollfd fds[2] = {{fd, events, 0}, {by_fd ? stop->fd : -1, POLLIN, 0}};
    int n = ::poll(fds, by_fd ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // poll also returns 0 when a stop-check slice ends, so the clock has to tell whether the
      // deadline itself has passed.
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (by_fd && fds[1].revents) return false;
    // An error or a hang-up counts as ready too; the caller's next call on the descriptor then
    // meets it.
    return fds[0].revents != 0;
  }
}

// Reads exactly `size` bytes before the deadline.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline,
                const StopWatch* stop) {
  std::size_t got = 0;
  while (got < size) {
    if (!wait_fd(fd, POLLIN, deadline, stop)) return false;
    ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // recv gives 0 when the other side closed early, which is a failure here as bytes are still
    // owed.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Sleeps for `d`, or less when the stop comes.
void pause_for(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is false throughout, so a spurious wake-up does not end the sleep; the time or
  // the stop does.
  cv.wait_for(lock, stop, d, [] { return false; });
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A failed answer is ignored, since the launch may be gone. The 500 ms keep a peer that does not
// read from holding up the server.
void answer(int fd, char byte) {
  (void)send_all(fd, std::string_view(&byte, 1), Clock::now() + std::chrono::milliseconds(500));
}

// A folder of ours that nobody else can enter; made when missing.
std::optional<std::string> prepare_dir(const stdfs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + dir.string() + ": " + os_error_text(errno);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in the folder's place fails the folder
  // test below.
  if (::lstat(dir.c_str(), &st) != 0) return "cannot read " + dir.string();
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return dir.string() + " belongs to another user";
  // 077 covers all group and other bits: mode 0700 passes, 0750 does not.
  if ((st.st_mode & 077) != 0) return dir.string() + " is open to other users";
  return std::nullopt;
}

}  // namespace

stdfs::path instance_dir(const Env& env) {
  // A relative value is passed over: it would depend on each launch's working folder, and two
  // launches could miss each other.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/')
    return stdfs::path(*runtime) / std::string(kAppIdentifier);
  // The temporary folder is shared, so the user id in the name keeps the users' folders apart.
  return stdfs::temp_directory_path() /
         (std::string(kAppIdentifier) + "-" + std::to_string(::geteuid()));
}

// Takes over both descriptors, which the destructor closes. The initial peer check admits only
// this process's own effective user.
InstanceServer::InstanceServer(int lock_fd, int listen_fd, stdfs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  const uid_t self = ::geteuid();
  peer_check_ = [self](uid_t peer) { return peer == self; };
}

InstanceServer::~InstanceServer() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still ours while we hold the lock.
    ::unlink(socket_path_.c_str());
  }
  // The lock goes last. Released earlier, it would let a new instance bind its socket at the same
  // path, and the unlink would then remove that one.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

InstanceClaim claim_single_instance(const stdfs::path& dir) {
  InstanceClaim claim;
  if (auto bad = prepare_dir(dir)) {
    claim.error = *bad;
    return claim;
  }
  const stdfs::path lock_path = dir / kLockName;
  // The file itself means nothing; the flock on it counts, and the kernel drops that when its
  // holder ends, even by a crash. O_CLOEXEC keeps programs started from here from inheriting the
  // descriptor and the lock with it.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) {
    claim.error = "cannot open " + lock_path.string() + ": " + os_error_text(errno);
    return claim;
  }
  int rc;
  do rc = ::flock(lock.fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Another process holds the lock: the ordinary second launch, so no error is set and the claim
    // carries no server.
    if (errno == EWOULDBLOCK) {
      claim.kind = InstanceClaim::Kind::Secondary;
    } else {
      claim.error = "cannot lock " + lock_path.string() + ": " + os_error_text(errno);
    }
    return claim;
  }

  const stdfs::path socket_path = dir / kSocketName;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) {
    claim.error = "the folder's path is too long for a socket: " + dir.string();
    return claim;
  }
  // A socket left by an instance that ended; the lock says none runs.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0 ||
      ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd, 16) != 0) {
    claim.error = "cannot listen on " + socket_path.string() + ": " + os_error_text(errno);
    return claim;
  }
  claim.kind = InstanceClaim::Kind::Primary;
  claim.server = std::unique_ptr<InstanceServer>(
      new InstanceServer(lock.release(), listener.release(), socket_path));
  return claim;
}

// serve makes these three calls through the table, so they can be replaced there. wait_fd and the
// other helpers call the system directly.
InstanceSyscalls InstanceSyscalls::system() {
  InstanceSyscalls calls;
  calls.poll = [](pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); };
  calls.accept4 = [](int fd, sockaddr* addr, socklen_t* len, int flags) {
    return ::accept4(fd, addr, len, flags);
  };
  calls.eventfd = [](unsigned initval, int flags) { return ::eventfd(initval, flags); };
  return calls;
}

void InstanceServer::serve(std::stop_token stop,
                           const std::function<void(std::vector<std::string>)>& on_args,
                           const std::function<void(std::string_view)>& on_refused) {
  // Without the descriptor the stop is looked at now and then instead.
  Fd stop_fd(sys_.eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after stop_fd so that it is destroyed first. Its destructor waits for a callback
  // running on another thread, so the write cannot meet a closed descriptor.
  std::optional<std::stop_callback<std::function<void()>>> wake;
  if (stop_fd.fd >= 0)
    wake.emplace(stop, std::function<void()>([fd = stop_fd.fd] {
                   // Nothing reads this count back, so the descriptor stays readable and every
                   // later poll sees the stop.
                   uint64_t one = 1;
                   (void)!::write(fd, &one, sizeof one);
                 }));
  const int timeout = stop_fd.fd >= 0 ? -1 : static_cast<int>(limits_.stop_check.count());

  // A failure that does not pass by itself (no descriptor left for the
  // connection, which stays queued and keeps the socket readable) would
  // otherwise be met again at once, for ever.
  std::chrono::milliseconds pause = limits_.pause_min;
  // The pause doubles with each failure in a row: a pause_min of 50 ms would give 50, 100, 200 and
  // so on up to pause_max. An accepted connection resets it.
  auto rest = [&] {
    pause_for(stop, pause);
    pause = std::min(pause * 2, limits_.pause_max);
  };
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd.fd, POLLIN, 0}};
    int n = sys_.poll(fds, stop_fd.fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rest();
      continue;
    }
    if (stop_fd.fd >= 0 && fds[1].revents) continue;  // the stop: the loop ends
    if (!fds[0].revents) continue;
    // Ready without POLLIN means an error on the listening socket, which poll would report again
    // at once.
    if (!(fds[0].revents & POLLIN)) {
      rest();
      continue;
    }
    Fd conn(sys_.accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.fd < 0) {
      // The launch went away before it was taken: nothing to wait for.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      rest();
      continue;
    }
    pause = limits_.pause_min;
    // Runs in the loop's thread, on_args included, so further launches wait in the listen queue
    // meanwhile.
    take_one(conn.fd, stop, stop_fd.fd, on_args, on_refused);
  }
}

void InstanceServer::take_one(int conn, std::stop_token stop, int stop_fd,
                              const std::function<void(std::vector<std::string>)>& on_args,
                              const std::function<void(std::string_view)>& on_refused) {
  auto refuse = [&](std::string_view why) {
    answer(conn, kRefused);
    if (on_refused) on_refused(why);
  };
  ucred cred{};
  socklen_t len = sizeof cred;
  // The user id comes from the kernel, not from the sender. An empty peer_check_ refuses everyone.
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
      !peer_check_ || !peer_check_(cred.uid)) {
    // Nothing of another user's launch is read.
    refuse("a launch of another user");
    return;
  }
  // One deadline covers head and body, so sending byte by byte gains a launch no time.
  const auto deadline = Clock::now() + limits_.read_limit;
  const StopWatch watch{stop, stop_fd, limits_.stop_check};
  unsigned char head[4];
  if (!read_exact(conn, reinterpret_cast<char*>(head), sizeof head, deadline, &watch)) {
    refuse("a launch that sent no frame");
    return;
  }
  // The lowest byte comes first: 44, 1, 0, 0 give 44 + 256 = 300. The casts come before the shifts
  // so that a high top byte does not reach the sign bit of an int.
  const std::size_t size = std::size_t(head[0]) | std::size_t(head[1]) << 8 |
                           std::size_t(head[2]) << 16 | std::size_t(head[3]) << 24;
  // Tested before the body is allocated, since four bytes can announce almost 4 GiB.
  if (size > limits_.max_frame) {
    refuse("a launch whose frame is too large");
    return;
  }
  std::string body(size, '\0');
  if (!read_exact(conn, body.data(), size, deadline, &watch) || stop.stop_requested()) {
    refuse("a launch that sent a short frame");
    return;
  }
  // Each field ends in a NUL, so the last byte must be one; the split below relies on it to find
  // an end every time.
  if (body.empty() || body.back() != '\0') {
    refuse("a malformed launch frame");
    return;
  }
  // The body is not empty here, so there is at least one field and size() - 1 cannot wrap. Two
  // NULs in a row give an empty argument, which is kept.
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = body.find('\0', start);
    fields.emplace_back(body, start, end - start);
    start = end + 1;
  }
  // The first field is the sender's working folder, which is not used: a
  // link never names a file.
  if (fields.size() - 1 > limits_.max_args) {
    refuse("a launch with too many arguments");
    return;
  }
  // Answered before on_args runs, so the launch does not wait for the handling: kTaken means
  // received, not done.
  answer(conn, kTaken);
  fields.erase(fields.begin());
  if (on_args) on_args(std::move(fields));
}

// The body is the folder and the arguments, each closed by a NUL: "/a" and "b" make 5 bytes, after
// a head of 5, 0, 0, 0. A NUL inside an argument would split it in two, so forward_to_instance
// turns such arguments away.
std::string encode_instance_frame(std::string_view cwd, const std::vector<std::string>& args) {
  std::string body(cwd);
  body.push_back('\0');
  for (const auto& a : args) {
    body += a;
    body.push_back('\0');
  }
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame;
  frame.push_back(static_cast<char>(n & 0xFF));
  frame.push_back(static_cast<char>((n >> 8) & 0xFF));
  frame.push_back(static_cast<char>((n >> 16) & 0xFF));
  frame.push_back(static_cast<char>((n >> 24) & 0xFF));
  return frame + body;
}

Status forward_to_instance(const stdfs::path& dir, std::string_view cwd,
                           const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  // One deadline spans the connection attempts, the sending and the wait for the answer.
  const auto deadline = Clock::now() + limit;
  sockaddr_un addr{};
  if (!fill_address(dir / kSocketName, addr))
    return AppError::message("the instance folder's path is too long for a socket");
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return AppError::message("an argument holds a NUL");
  // Never a blocking connect: one to an instance whose queue of launches is
  // full would wait for as long as that instance does not take them.
  std::optional<Fd> conn;
  for (;;) {
    // Each attempt gets a new socket, because a socket's state after a failed connect is not
    // specified.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0) return AppError::io_code(errno);
    int err = 0;
    if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      err = errno;
      // The connect goes on in the background. The socket turns writable when it ends, and
      // SO_ERROR then tells whether it succeeded.
      if (err == EINPROGRESS || err == EINTR) {
        if (!wait_fd(fd.fd, POLLOUT, deadline))
          return AppError::message("the running instance does not answer the connection");
        socklen_t len = sizeof err;
        if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      conn.emplace(fd.release());
      break;
    }
    // The running instance may still be starting its listener, or be busy
    // with other launches.
    if ((err != ECONNREFUSED && err != ENOENT && err != EAGAIN) || Clock::now() >= deadline)
      return AppError::message("the running instance does not listen: " + os_error_text(err));
    // Pauses 50 ms between attempts, or just the time left when that is shorter.
    std::this_thread::sleep_for(
        std::min(std::chrono::milliseconds(50), std::chrono::milliseconds(ms_left(deadline))));
  }
  if (!send_all(conn->fd, encode_instance_frame(cwd, args), deadline))
    return AppError::message("the running instance did not take the arguments");
  char reply = 0;
  if (!read_exact(conn->fd, &reply, 1, deadline, nullptr))
    return AppError::message("the running instance did not answer");
  if (reply != kTaken) return AppError::message("the running instance refused the arguments");
  return Status();
}

}  // namespace halvexa
