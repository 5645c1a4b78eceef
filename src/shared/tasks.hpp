#pragma once
// The threads of the core. Every thread the core starts is a task of a
// group; closing the group asks every task to stop and waits for them, with
// a limit. No thread is detached, except the one that ends its own group
// (its work let go of the last reference): it has only its return left.
//
// A task is a function of its stop token. Its wait on a child process, a
// network answer or a wake-up signal ends on that token (the process layer
// and the HTTP client take it). A task that throws is caught here and
// reported through the group's fault handler; the program goes on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace halvexa {

// One running task, as seen by whoever started it: ask it to stop (a job's
// cancel), or look whether it ended. Copies share the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  void request_stop() const;
  bool done() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend class TaskGroup;
  struct State;
  std::shared_ptr<State> state_;
};

class TaskGroup {
 public:
  using Work = std::function<void(std::stop_token)>;
  // Called with the task's name and the text of what it threw.
  using FaultHandler = std::function<void(std::string_view task, std::string_view what)>;

  explicit TaskGroup(FaultHandler on_fault = {});
  // Stops and joins whatever still runs, without a limit.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `work` on a thread of its own. An empty handle when the group is
  // closing (the work does not run) or no thread can be made.
  TaskHandle spawn(std::string name, Work work);

  // Stopped when the group closes; for work that runs outside any task of
  // the group (a synchronous command on the main thread).
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Refuses new tasks and asks every task to stop.
  void request_stop();
  // Waits until every task has ended or `limit` has passed, and joins the
  // ones that ended. Returns how many still run.
  std::size_t join_for(std::chrono::milliseconds limit);
  std::size_t running() const;
  bool closing() const;

  void set_fault_handler(FaultHandler on_fault);

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<TaskHandle::State> state;
  };
  // What a task's thread still touches after its work returned, kept alive
  // by the thread itself: the work may have let go of the group's last
  // reference.
  struct Shared {
    std::mutex mu;
    std::condition_variable ended;
    FaultHandler on_fault;
  };
  void reap_locked();

  std::shared_ptr<Shared> shared_;
  std::list<Entry> tasks_;  // under shared_->mu
  std::stop_source stop_;
  bool closing_ = false;  // under shared_->mu
};

}  // namespace halvexa
