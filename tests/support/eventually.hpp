#pragma once
// A test waits for the state it checks: `done` is polled until it holds.
// The limit only ends a run that has gone wrong, so it is long; a busy
// machine that is slow to get there still passes.

#include <chrono>
#include <functional>
#include <thread>

namespace halvexa::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{30000};

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kWaitLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace halvexa::testing
