#pragma once
// A job's stop flag: set by a cancel or a pause, read by the job's task and
// its attempts. Copies share one flag. It is never cleared; a job made
// runnable again gets a new flag, so a task still holding the old one keeps
// seeing it set.

#include <atomic>
#include <memory>

namespace halvexa {

class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}
  void set() const { state_->store(true, std::memory_order_release); }
  bool is_set() const { return state_->load(std::memory_order_acquire); }
  bool same_as(const CancelFlag& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace halvexa
