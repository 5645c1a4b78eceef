#pragma once
// One running instance per user. The first launch takes a lock file in a
// private folder ($XDG_RUNTIME_DIR/com.halvexa.app, mode 0700) and listens
// on a Unix socket beside it; a later launch finds the lock taken, hands
// its arguments over the socket and ends, before it opens a display.
//
// The listener takes only peers of its own user, at most 64 KiB and 64
// arguments a launch, and never uses the working folder a launch sends.
//
// Frame: a 4-byte little-endian length, then the working folder and each
// argument, every one ended by a NUL. Answer: one byte, 'k' taken or 'r'
// refused.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"

namespace halvexa {

struct InstanceLimits {
  std::size_t max_frame = 64 * 1024;
  std::size_t max_args = 64;
  // For one launch to send its frame.
  std::chrono::milliseconds read_limit{2000};
  // After a failed wait or accept (no descriptor left, say), the listener
  // waits this long before it tries again, doubling up to `pause_max`.
  std::chrono::milliseconds pause_min{100};
  std::chrono::milliseconds pause_max{2000};
  // How often the stop is looked at when no descriptor could be made to
  // wake the listener.
  std::chrono::milliseconds stop_check{250};
};

// The system calls of the listener, so that tests can make them fail as a
// machine out of descriptors or memory does.
struct InstanceSyscalls {
  std::function<int(pollfd* fds, nfds_t n, int timeout_ms)> poll;
  std::function<int(int fd, sockaddr* addr, socklen_t* len, int flags)> accept4;
  std::function<int(unsigned initval, int flags)> eventfd;
  // The system's own.
  static InstanceSyscalls system();
};

// Whether a peer of this user id may hand over its arguments.
using PeerCheck = std::function<bool(uid_t peer)>;

// $XDG_RUNTIME_DIR/com.halvexa.app; without XDG_RUNTIME_DIR a folder of
// this user's own in the temporary folder.
std::filesystem::path instance_dir(const Env& env);

struct InstanceClaim;

class InstanceServer {
 public:
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Until `stop`: takes each launch's arguments, answers it, then calls
  // `on_args` with them (program first). `on_refused` hears why a launch
  // was turned away. It returns only on the stop: a failing system call is
  // tried again after a pause, so the instance keeps its lock and its
  // socket for as long as it runs. A launch still sending its frame does
  // not hold the stop back.
  void serve(std::stop_token stop, const std::function<void(std::vector<std::string>)>& on_args,
             const std::function<void(std::string_view why)>& on_refused = {});

  // Tests put in another user's check.
  void set_peer_check(PeerCheck check) { peer_check_ = std::move(check); }
  void set_limits(InstanceLimits limits) { limits_ = limits; }
  void set_syscalls(InstanceSyscalls calls) { sys_ = std::move(calls); }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend InstanceClaim claim_single_instance(const std::filesystem::path& dir);
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void take_one(int conn, std::stop_token stop, int stop_fd,
                const std::function<void(std::vector<std::string>)>& on_args,
                const std::function<void(std::string_view)>& on_refused);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  PeerCheck peer_check_;
  InstanceLimits limits_;
  InstanceSyscalls sys_ = InstanceSyscalls::system();
};

struct InstanceClaim {
  enum class Kind {
    Primary,     // this process is the instance; `server` listens
    Secondary,   // another instance holds the lock
    Unavailable  // no usable folder: run on alone (`error` says why)
  };
  Kind kind = Kind::Unavailable;
  std::unique_ptr<InstanceServer> server;
  std::string error;
};

// Makes the folder (0700; an existing one must be this user's and closed to
// others), then takes the lock or finds it taken.
InstanceClaim claim_single_instance(const std::filesystem::path& dir);

// Encodes one launch (working folder and arguments) as a frame.
std::string encode_instance_frame(std::string_view cwd, const std::vector<std::string>& args);

// The second launch's side: connects (retrying while the first instance
// starts its listener or has a full queue of launches), sends the frame
// and waits for the answer, all within `limit`. Fails with the reason as
// text.
Status forward_to_instance(const std::filesystem::path& dir, std::string_view cwd,
                           const std::vector<std::string>& args,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace halvexa
