/*
 * Runs each piece of work on its own thread and tracks it through a State shared by the thread,
 * the list entry and the caller's handle. A finishing thread marks its State done and signals, but
 * stays in the list until a later spawn() or join_for() joins it. One mutex in Shared guards the
 * list, the closing flag and the fault handler. Closing is permanent, since nothing resets
 * closing_.
 */
#include "shared/tasks.hpp"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <system_error>

namespace halvexa {

struct TaskHandle::State {
  std::stop_source stop;
  std::atomic<bool> done{false};  // set under the group's mutex
};

void TaskHandle::request_stop() const {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::done() const {
  // An empty handle, such as one from a refused spawn(), counts as done.
  return !state_ || state_->done.load();
}

TaskGroup::TaskGroup(FaultHandler on_fault) : shared_(std::make_shared<Shared>()) {
  shared_->on_fault = std::move(on_fault);
}

TaskGroup::~TaskGroup() {
  request_stop();
  std::list<Entry> rest;
  {
    std::lock_guard lock(shared_->mu);
    // The list is moved out so the joins below run unlocked; a finishing task needs this mutex to
    // mark itself done.
    rest.swap(tasks_);
  }
  for (auto& e : rest) {
    if (!e.thread.joinable()) continue;
    // A task whose work let go of the group's last reference destroys the
    // group on its own thread, which cannot join itself.
    if (e.thread.get_id() == std::this_thread::get_id())
      e.thread.detach();
    else
      e.thread.join();
  }
}

void TaskGroup::set_fault_handler(FaultHandler on_fault) {
  std::lock_guard lock(shared_->mu);
  shared_->on_fault = std::move(on_fault);
}

void TaskGroup::reap_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->state->done) {
      // Seeing done under the mutex means the task has already released it, so this join does not
      // wait on a lock held here.
      it->thread.join();  // it has only its return left to do
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

TaskHandle TaskGroup::spawn(std::string name, Work work) {
  std::lock_guard lock(shared_->mu);
  if (closing_) return {};
  reap_locked();
  auto state = std::make_shared<TaskHandle::State>();
  // The body captures shared_ rather than this, because the group may be gone when the work
  // returns.
  auto body = [shared = shared_, state, name, work = std::move(work)] {
    // Thread names show in debuggers and /proc; the kernel keeps 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::string fault;
    try {
      work(state->stop.get_token());
    } catch (const std::exception& e) {
      fault = e.what();
      if (fault.empty()) fault = "exception";
    } catch (...) {
      fault = "unknown exception";
    }
    FaultHandler on_fault;
    std::unique_lock guard(shared->mu);
    if (!fault.empty()) {
      on_fault = shared->on_fault;
      // Unlocked during the call, so a handler may use the group, for example running(), without
      // deadlocking on the mutex.
      guard.unlock();
      if (on_fault) {
        try {
          on_fault(name, fault);
        } catch (...) {
        }
      }
      guard.lock();
    }
    state->done = true;
    shared->ended.notify_all();
  };
  try {
    Entry entry;
    entry.state = state;
    entry.thread = std::thread(std::move(body));
    tasks_.push_back(std::move(entry));
  } catch (const std::system_error&) {
    return {};
  }
  TaskHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

void TaskGroup::request_stop() {
  std::lock_guard lock(shared_->mu);
  closing_ = true;
  stop_.request_stop();
  for (auto& e : tasks_) e.state->stop.request_stop();
}

std::size_t TaskGroup::join_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  auto all_done = [&] {
    for (const auto& e : tasks_)
      if (!e.state->done) return false;
    return true;
  };
  // Only waits and asks nothing to stop, so work that runs until its token fires needs
  // request_stop() first.
  shared_->ended.wait_for(lock, limit, all_done);
  reap_locked();
  return tasks_.size();
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(shared_->mu);
  std::size_t n = 0;
  for (const auto& e : tasks_)
    if (!e.state->done) ++n;
  return n;
}

bool TaskGroup::closing() const {
  std::lock_guard lock(shared_->mu);
  return closing_;
}

}  // namespace halvexa
