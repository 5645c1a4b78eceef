/*
 * Tests the single-instance lock and the socket over which a second launch hands its arguments to
 * the first. A test claims a private folder, adjusts the server's limits, peer check or system
 * calls, and only then starts serving on a thread. Launches run in forked processes or are
 * imitated by raw bytes on a socket, and the one-byte answer or the exit code tells whether they
 * were taken. What the server thread collects is read under a lock or after that thread has ended.
 */
#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "app/deep_links.hpp"
#include "core/fs.hpp"
#include "shared/context.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A second launch in a process of its own; its exit code is 0 when the
// instance took its arguments.
pid_t launch(const stdfs::path& dir, std::vector<std::string> args, std::string cwd = "/") {
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes output buffers copied from the parent. The caller has to reap the returned process.
  pid_t pid = ::fork();
  if (pid == 0) {
    Status sent = forward_to_instance(dir, cwd, args, 5000ms);
    ::_exit(sent ? 0 : 1);
  }
  return pid;
}

// Reaps the child and blocks until it ends. The result is -1 if the wait fails or a signal ended
// the process.
int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The exit code, or -2 when the process is still there after `bound` (far
// beyond what it is given), which then ends it.
int exit_code_within(pid_t pid, std::chrono::seconds bound) {
  // A pidfd becomes readable when its process ends, which lets poll put a time limit on the wait;
  // waitpid has none.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a pidfd the wait goes on with no bound.
  if (pidfd < 0) return exit_code(pid);
  pollfd p{pidfd, POLLIN, 0};
  int n;
  // A signal that interrupts the poll starts it again with the full bound.
  do n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
  while (n < 0 && errno == EINTR);
  ::close(pidfd);
  // Zero means that the time ran out. The killed child is still reaped, so no zombie is left for
  // later waits.
  if (n == 0) {
    ::kill(pid, SIGKILL);
    (void)exit_code(pid);
    return -2;
  }
  return exit_code(pid);
}

// Returns a descriptor that the caller must close, or -1. With nonblocking set, a full queue makes
// the connect fail at once instead of waiting for room.
int connect_to(const stdfs::path& socket_path, bool nonblocking = false) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts out zeroed and at most size - 1 bytes are copied, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What one connection gets for these raw bytes.
char answer_for(const stdfs::path& socket_path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  // Stays 0 if the connection fails or closes without an answer, which differs from both 'k'
  // (taken) and 'r' (refused).
  char reply = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)!::recv(fd, &reply, 1, 0);
  }
  ::close(fd);
  return reply;
}

// Holds a temporary home and the records of one served instance. SetUp makes only the parent of
// dir(), so that claiming has to create the folder itself.
class SingleInstance : public ::testing::Test {
 protected:
  stdfs::path dir() const { return home_.path() / "runtime" / "com.halvexa.app"; }
  void SetUp() override { stdfs::create_directories(home_.path() / "runtime"); }

  // Serves on a thread, collecting what arrives.
  void serve(InstanceServer& server) {
    // The thread refers to the caller's server, so a test must call stop() before its claim goes
    // out of scope.
    thread_ = std::jthread([this, &server](std::stop_token stop) {
      server.serve(
          stop,
          [this](std::vector<std::string> args) {
            std::lock_guard lock(mu_);
            received_.push_back(std::move(args));
          },
          [this](std::string_view why) {
            std::lock_guard lock(mu_);
            refused_.emplace_back(why);
          });
    });
  }
  void stop() {
    thread_.request_stop();
    // Assigning an empty jthread joins the old one. Once stop() returns, no callback is running or
    // can still come.
    thread_ = {};
  }
  std::vector<std::vector<std::string>> received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<std::string> refused() {
    std::lock_guard lock(mu_);
    return refused_;
  }

  testing::TempDir home_;
  std::mutex mu_;
  std::vector<std::vector<std::string>> received_;
  std::vector<std::string> refused_;
  // Declared last and so destroyed first: the thread is joined while the mutex and the lists it
  // writes to still exist.
  std::jthread thread_;
};

TEST_F(SingleInstance, TheFirstClaimIsPrimaryInAPrivateFolder) {
  auto first = claim_single_instance(dir());
  ASSERT_EQ(first.kind, InstanceClaim::Kind::Primary) << first.error;
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The lock also holds against a second claim from the same process.
  EXPECT_EQ(claim_single_instance(dir()).kind, InstanceClaim::Kind::Secondary);
  // The lock goes with the instance.
  first.server.reset();
  EXPECT_EQ(claim_single_instance(dir()).kind, InstanceClaim::Kind::Primary);
}

TEST_F(SingleInstance, AFolderOthersCanEnterIsNotUsed) {
  stdfs::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  // The folder has mode 0755 here. The claim reports it as unusable and does not tighten the mode
  // and carry on.
  auto claim = claim_single_instance(dir());
  EXPECT_EQ(claim.kind, InstanceClaim::Kind::Unavailable);
  EXPECT_NE(claim.error.find("open to other users"), std::string::npos) << claim.error;

  ASSERT_TRUE(fs::write_file(home_.path() / "file", "x").ok());
  EXPECT_EQ(claim_single_instance(home_.path() / "file").kind, InstanceClaim::Kind::Unavailable);
}

TEST_F(SingleInstance, TheFolderFollowsXdgRuntimeDir) {
  EXPECT_EQ(instance_dir(env_from_map({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
            stdfs::path("/run/user/7/com.halvexa.app"));
  // A relative value is not a runtime folder.
  auto fallback = instance_dir(env_from_map({{"XDG_RUNTIME_DIR", "run"}}));
  EXPECT_EQ(fallback.parent_path(), stdfs::temp_directory_path());
  // The user id keeps the users of a shared temp folder apart: for id 1000 the name is
  // com.halvexa.app-1000.
  EXPECT_EQ(fallback.filename(), "com.halvexa.app-" + std::to_string(::geteuid()));
}

TEST_F(SingleInstance, ASecondLaunchHandsItsLinkToTheFirst) {
  auto claim = claim_single_instance(dir());
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary) << claim.error;
  const std::string link = "halvexa://add?url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ";
  // Sent before the instance serves: the launch waits for it.
  pid_t second = launch(dir(), {"/usr/bin/halvexa", link}, "/home/elsewhere");
  serve(*claim.server);
  EXPECT_EQ(exit_code(second), 0);
  stop();
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // The sender's working folder is not passed on.
  EXPECT_EQ(got[0], (std::vector<std::string>{"/usr/bin/halvexa", link}));

  // The first instance answers with one result.
  testing::TestApp app;
  auto context = app.context();
  testing::RecordingDesktop desktop;
  desktop.fill(context->host);
  setup_deep_links(*context);
  on_second_instance(*context, got[0]);
  auto results = app.host().events_named("deeplink://result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(
      results[0].payload,
      R"({"id":1,"accepted":true,"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","reason":null})");
  EXPECT_EQ(desktop.count("show"), 1);
}

TEST_F(SingleInstance, APeerOfAnotherUserIsRefusedUnread) {
  auto claim = claim_single_instance(dir());
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary);
  std::vector<uid_t> asked;
  // Both processes run as the same user, so a foreign peer is imitated by a check that refuses
  // everyone. The list of ids shows that it was asked once, with the sender's real id.
  claim.server->set_peer_check([&](uid_t uid) {
    asked.push_back(uid);
    return false;
  });
  pid_t second = launch(dir(), {"halvexa", "halvexa://add?url=x"});
  serve(*claim.server);
  // The refusal has to reach the sender, whose exit code 1 means that its arguments were not
  // taken.
  EXPECT_EQ(exit_code(second), 1);
  stop();
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(refused(), (std::vector<std::string>{"a launch of another user"}));
  EXPECT_EQ(asked, (std::vector<uid_t>{::geteuid()}));
}

TEST_F(SingleInstance, FramesBeyondTheLimitsAreRefused) {
  auto claim = claim_single_instance(dir());
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary);
  InstanceLimits limits;
  // Keeps the wait for the half-sent frame below short.
  limits.read_limit = 300ms;
  claim.server->set_limits(limits);
  const auto socket_path = claim.server->socket_path();
  serve(*claim.server);

  // Only the length of the frame is sent: more is never read.
  std::string huge = encode_instance_frame("/", {std::string(64 * 1024, 'a')});
  EXPECT_EQ(answer_for(socket_path, huge.substr(0, 4)), 'r');
  std::vector<std::string> many(65, "x");
  EXPECT_EQ(answer_for(socket_path, encode_instance_frame("/", many)), 'r');
  std::string unended = encode_instance_frame("/", {"a"});
  unended.pop_back();
  // The length is lowered along with the removed last byte, so the frame is complete by its own
  // count and is refused for its missing terminator, not for being short.
  unended[0] = static_cast<char>(unended[0] - 1);
  EXPECT_EQ(answer_for(socket_path, unended), 'r');
  // A peer that sends half a frame and waits is given up on.
  std::string half = encode_instance_frame("/", {std::string(200, 'h')});
  // These 50 bytes are the 4-byte length and 46 bytes of the body. The sender then waits for its
  // answer with the connection open, so only the read limit can end the exchange.
  EXPECT_EQ(answer_for(socket_path, half.substr(0, 50)), 'r');

  // At the limits: 64 arguments, 64 KiB.
  many.pop_back();
  EXPECT_EQ(answer_for(socket_path, encode_instance_frame("/", many)), 'k');
  // The folder "/" and the argument "p" take 2 bytes each with their terminators and the long
  // argument needs 1 more: 2 + 2 + 65531 + 1 = 65536.
  std::string full(64 * 1024 - 5, 'b');  // the frame's body is 64 KiB
  EXPECT_EQ(answer_for(socket_path, encode_instance_frame("/", {"p", full})), 'k');
  stop();

  // The order is fixed, since each connection waits for its answer before the next one opens.
  EXPECT_EQ(refused(), (std::vector<std::string>{
                           "a launch whose frame is too large", "a launch with too many arguments",
                           "a malformed launch frame", "a launch that sent a short frame"}));
  ASSERT_EQ(received().size(), 2u);
  EXPECT_EQ(received()[0].size(), 64u);
  EXPECT_EQ(received()[1], (std::vector<std::string>{"p", full}));
}

// The listener on a thread whose end can be waited for with a bound.
struct Listener {
  std::stop_source stop;
  std::promise<void> ended;
  // Taken from the promise, so it must be declared after it.
  std::future<void> end = ended.get_future();
  std::thread thread;

  Listener(InstanceServer& server, std::function<void(std::vector<std::string>)> on_args,
           std::function<void(std::string_view)> on_refused = {}) {
    // The thread starts in the constructor's body, when all the members it uses exist. The promise
    // is fulfilled once serve returns, which allows a wait with a limit where a join would allow
    // none.
    thread = std::thread([this, &server, on_args, on_refused] {
      server.serve(stop.get_token(), on_args, on_refused);
      ended.set_value();
    });
  }
  // Whether it has ended on its own (it should not).
  bool ended_early() { return end.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Asks it to stop; whether it did within `bound`.
  bool stops_within(std::chrono::seconds bound) {
    stop.request_stop();
    return end.wait_for(bound) == std::future_status::ready;
  }
  ~Listener() {
    stop.request_stop();
    // This join has no limit: a test whose server might hang must first release whatever it is
    // blocked on.
    if (thread.joinable()) thread.join();
  }
};

TEST_F(SingleInstance, TheListenerOutlivesItsFailingSystemCalls) {
  struct Case {
    const char* name;
    // Makes the listener's calls fail as a starved machine does.
    std::function<void(InstanceSyscalls&, std::atomic<int>& failures)> fail;
  };
  const Case cases[] = {
      {"poll fails",
       [](InstanceSyscalls& sys, std::atomic<int>& failures) {
         auto real = sys.poll;
         sys.poll = [real, &failures](pollfd* fds, nfds_t n, int timeout) {
           // The first three calls fail and later ones reach the real poll. The counter goes on
           // counting those too.
           if (failures.fetch_add(1) < 3) {
             errno = ENOMEM;
             return -1;
           }
           return real(fds, n, timeout);
         };
       }},
      {"no descriptor for the stop",
       [](InstanceSyscalls& sys, std::atomic<int>& failures) {
         // Fails on every call, so the listener has to notice the stop request without this
         // descriptor.
         sys.eventfd = [&failures](unsigned, int) {
           failures.fetch_add(1);
           errno = EMFILE;
           return -1;
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto claim = claim_single_instance(dir());
    ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary) << claim.error;
    InstanceLimits limits;
    limits.pause_min = std::chrono::milliseconds(20);
    limits.stop_check = std::chrono::milliseconds(50);
    claim.server->set_limits(limits);
    std::atomic<int> failures{0};
    InstanceSyscalls sys = InstanceSyscalls::system();
    c.fail(sys, failures);
    // Limits and replaced calls are set before the listener's thread starts to use the server.
    claim.server->set_syscalls(sys);

    std::mutex mu;
    std::vector<std::vector<std::string>> got;
    {
      // The inner block ends the listener, and with it the thread that writes to got, before the
      // list is checked.
      Listener listener(*claim.server, [&](std::vector<std::string> args) {
        std::lock_guard lock(mu);
        got.push_back(std::move(args));
      });
      // A launch after the failures is still taken, and the lock still held.
      EXPECT_EQ(exit_code(launch(dir(), {"halvexa", "halvexa://add?url=x"})), 0);
      EXPECT_GE(failures.load(), 1);
      EXPECT_FALSE(listener.ended_early());
      EXPECT_EQ(claim_single_instance(dir()).kind, InstanceClaim::Kind::Secondary);
      EXPECT_TRUE(listener.stops_within(std::chrono::seconds(30)));
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(got.size(), 1u);
  }
}

TEST_F(SingleInstance, AnAcceptThatKeepsFailingIsTriedAgainAfterAPause) {
  auto claim = claim_single_instance(dir());
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary) << claim.error;
  InstanceLimits limits;
  limits.pause_min = std::chrono::milliseconds(40);
  limits.pause_max = std::chrono::milliseconds(160);
  claim.server->set_limits(limits);
  // Out of descriptors three times: the launch stays queued and the socket
  // readable all the while, as with a real EMFILE.
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> tries;
  InstanceSyscalls sys = InstanceSyscalls::system();
  auto real = sys.accept4;
  // The launch arrives on the fourth try. The pauses before it add up to at least 40 + 80 + 160 =
  // 280 ms, well within the 5 seconds that the sender waits.
  sys.accept4 = [&, real](int fd, sockaddr* addr, socklen_t* len, int flags) {
    std::lock_guard lock(mu);
    tries.push_back(std::chrono::steady_clock::now());
    if (tries.size() <= 3) {
      errno = EMFILE;
      return -1;
    }
    return real(fd, addr, len, flags);
  };
  claim.server->set_syscalls(sys);
  int taken = 0;
  Listener listener(*claim.server, [&](std::vector<std::string>) { ++taken; });
  EXPECT_EQ(exit_code(launch(dir(), {"halvexa"})), 0);
  // Waiting for the end comes before reading taken, a plain int that the listener's thread writes.
  ASSERT_TRUE(listener.stops_within(std::chrono::seconds(30)));
  EXPECT_EQ(taken, 1);
  std::lock_guard lock(mu);
  ASSERT_EQ(tries.size(), 4u) << "one try per pause, not a spin";
  // The pause doubles from its least, up to its most.
  const std::chrono::milliseconds least[] = {40ms, 80ms, 160ms};
  // Only lower bounds are checked, because a busy machine can stretch a pause but not shorten it.
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(tries[i + 1] - tries[i], least[i]) << i;
}

TEST_F(SingleInstance, AStopEndsAFrameBeingRead) {
  auto claim = claim_single_instance(dir());
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Primary) << claim.error;
  InstanceLimits limits;
  // So long that the read limit cannot be what ends the read; only the stop can.
  limits.read_limit = std::chrono::hours(1);
  claim.server->set_limits(limits);
  std::promise<void> reading;
  claim.server->set_peer_check([&](uid_t) {
    // Signals that the server has accepted the connection and is about to read from it. A promise
    // can be set only once, so this test may open just one connection.
    reading.set_value();
    return true;
  });
  std::vector<std::string> refused;
  {
    Listener listener(*claim.server, {}, [&](std::string_view why) { refused.emplace_back(why); });
    int fd = connect_to(claim.server->socket_path());
    ASSERT_GE(fd, 0);
    // Two of the four length bytes, which leaves the server waiting for the rest.
    ASSERT_EQ(::send(fd, "\x10\x00", 2, MSG_NOSIGNAL), 2);
    ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const bool stopped = listener.stops_within(std::chrono::seconds(30));
    EXPECT_TRUE(stopped) << "the stop waited for the launch's frame";
    char reply = 0;
    // Without a stop there may be no answer, and this blocking read would hang the test.
    if (stopped) {
      EXPECT_EQ(::recv(fd, &reply, 1, 0), 1);
    }
    ::close(fd);  // ends the read, if the stop did not
    EXPECT_EQ(reply, 'r');
  }
  // Even the length was incomplete, so this counts as no frame, unlike the short frame of the
  // limits test, which got as far as its body.
  EXPECT_EQ(refused, std::vector<std::string>{"a launch that sent no frame"});
}

TEST_F(SingleInstance, ASecondLaunchKeepsItsLimitWhenTheQueueIsFull) {
  // An instance that does not take its launches: its queue fills, and a
  // blocking connect would wait for as long as that lasts.
  stdfs::create_directories(dir());
  ::chmod(dir().c_str(), 0700);
  const stdfs::path socket_path = dir() / "instance.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The smallest backlog, so that a few connections fill the queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  // Each connection stays open to keep its place. The loop ends at the first connect that fails,
  // and the cap of 64 makes sure that it ends at all.
  for (int fd; queued.size() < 64 && (fd = connect_to(socket_path, true)) >= 0;)
    queued.push_back(fd);
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";

  // Forks here instead of using launch(), whose limit is fixed at 5 seconds, while this launch
  // gets 300 ms.
  pid_t second = ::fork();
  if (second == 0) {
    Status sent = forward_to_instance(dir(), "/", {"halvexa"}, 300ms);
    ::_exit(sent ? 0 : 1);
  }
  // 1 means that the launch gave up by itself; a launch stuck in connect would be killed after 30
  // seconds and give -2.
  EXPECT_EQ(exit_code_within(second, std::chrono::seconds(30)), 1)
      << "-2: the launch outlasted its limit";
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

TEST_F(SingleInstance, ALaunchWithoutAnInstanceGivesUp) {
  stdfs::create_directories(dir());
  ::chmod(dir().c_str(), 0700);
  // The folder is there with the right mode but holds no socket, so the launch must return an
  // error instead of waiting for an instance for good.
  auto sent = forward_to_instance(dir(), "/", {"halvexa"}, 200ms);
  EXPECT_FALSE(sent.ok());
}

}  // namespace
}  // namespace halvexa
