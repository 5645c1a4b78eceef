#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/context.hpp"
#include "app/deep_links.hpp"
#include "core/fs.hpp"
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
  pid_t pid = ::fork();
  if (pid == 0) {
    Status sent = forward_to_instance(dir, cwd, args, 5000ms);
    ::_exit(sent ? 0 : 1);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What one connection gets for these raw bytes.
char answer_for(const stdfs::path& socket_path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  char reply = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)!::recv(fd, &reply, 1, 0);
  }
  ::close(fd);
  return reply;
}

class SingleInstance : public ::testing::Test {
 protected:
  stdfs::path dir() const { return home_.path() / "runtime" / "com.halvexa.app"; }
  void SetUp() override { stdfs::create_directories(home_.path() / "runtime"); }

  // Serves on a thread, collecting what arrives.
  void serve(InstanceServer& server) {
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
  std::jthread thread_;
};

TEST_F(SingleInstance, TheFirstClaimIsPrimaryInAPrivateFolder) {
  auto first = claim_single_instance(dir());
  ASSERT_EQ(first.kind, InstanceClaim::Kind::Primary) << first.error;
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(claim_single_instance(dir()).kind, InstanceClaim::Kind::Secondary);
  // The lock goes with the instance.
  first.server.reset();
  EXPECT_EQ(claim_single_instance(dir()).kind, InstanceClaim::Kind::Primary);
}

TEST_F(SingleInstance, AFolderOthersCanEnterIsNotUsed) {
  stdfs::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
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
  claim.server->set_peer_check([&](uid_t uid) {
    asked.push_back(uid);
    return false;
  });
  pid_t second = launch(dir(), {"halvexa", "halvexa://add?url=x"});
  serve(*claim.server);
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
  unended[0] = static_cast<char>(unended[0] - 1);
  EXPECT_EQ(answer_for(socket_path, unended), 'r');
  // A peer that sends half a frame and waits is given up on.
  std::string half = encode_instance_frame("/", {std::string(200, 'h')});
  EXPECT_EQ(answer_for(socket_path, half.substr(0, 50)), 'r');

  // At the limits: 64 arguments, 64 KiB.
  many.pop_back();
  EXPECT_EQ(answer_for(socket_path, encode_instance_frame("/", many)), 'k');
  std::string full(64 * 1024 - 5, 'b');  // the frame's body is 64 KiB
  EXPECT_EQ(answer_for(socket_path, encode_instance_frame("/", {"p", full})), 'k');
  stop();

  EXPECT_EQ(refused(), (std::vector<std::string>{
                           "a launch whose frame is too large", "a launch with too many arguments",
                           "a malformed launch frame", "a launch that sent a short frame"}));
  ASSERT_EQ(received().size(), 2u);
  EXPECT_EQ(received()[0].size(), 64u);
  EXPECT_EQ(received()[1], (std::vector<std::string>{"p", full}));
}

TEST_F(SingleInstance, ALaunchWithoutAnInstanceGivesUp) {
  stdfs::create_directories(dir());
  ::chmod(dir().c_str(), 0700);
  auto sent = forward_to_instance(dir(), "/", {"halvexa"}, 200ms);
  EXPECT_FALSE(sent.ok());
}

}  // namespace
}  // namespace halvexa
