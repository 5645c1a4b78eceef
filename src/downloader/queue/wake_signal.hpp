#pragma once
// A wake-up for one waiting thread that keeps one pending permit: a signal
// given while nobody waits makes the next wait return at once, and several
// such signals collapse into one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace halvexa {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mu_);
      permit_ = true;
    }
    cv_.notify_one();
  }
  // Waits for a permit and takes it. False when `stop` ended the wait.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [this] { return permit_; })) return false;
    permit_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

// Sleeps for `d` unless `stop` is requested first. False when stopped.
inline bool sleep_unless_stopped(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace halvexa
