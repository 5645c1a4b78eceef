#pragma once
// A job's stop flag: set by a cancel or a pause, read by the job's task and
// its attempts. Copies share one flag. It is never cleared; a job made
// runnable again gets a new flag, so a task still holding the old one keeps
// seeing it set.
//
// A running attempt attaches a wake-up signal that set() triggers at once,
// so the attempt's wait ends on the cancel itself, not at its next look.

#include <atomic>
#include <memory>

#include "core/process.hpp"

namespace halvexa {

class CancelFlag {
  struct State {
    std::atomic<bool> set{false};
    std::atomic<std::shared_ptr<process::CancelSignal>> wake;
  };

 public:
  CancelFlag() : state_(std::make_shared<State>()) {}
  void set() const {
    state_->set.store(true, std::memory_order_release);
    // No lock of the caller's kind, so set() may run under the queue's.
    if (auto wake = state_->wake.load(std::memory_order_acquire)) wake->trigger();
  }
  bool is_set() const { return state_->set.load(std::memory_order_acquire); }
  bool same_as(const CancelFlag& other) const { return state_ == other.state_; }

  // Keeps a signal attached while it lives; one at a time per flag.
  class Attachment {
   public:
    ~Attachment() { state_->wake.store(nullptr, std::memory_order_release); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

   private:
    friend class CancelFlag;
    explicit Attachment(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Triggers `signal` when the flag is set (at once, if it is already).
  [[nodiscard]] std::unique_ptr<Attachment> attach(
      std::shared_ptr<process::CancelSignal> signal) const {
    state_->wake.store(signal, std::memory_order_release);
    // A set() that came before the store found nothing to wake.
    if (is_set()) signal->trigger();
    return std::unique_ptr<Attachment>(new Attachment(state_));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace halvexa
