/*
 * Exercises the life of a TaskGroup: tasks are spawned with a stop token, asked to stop, and
 * joined within a time limit or by the group's destructor. Most tests hold a task at a known
 * point, with the token, a promise or a semaphore, so that the counts don't depend on thread
 * timing. Exceptions leaving a task go to the group's fault handler, and the group stays usable.
 */
#include "shared/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvexa {
namespace {

using namespace std::chrono_literals;

// Waits on the token as every long task does.
void wait_for_stop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is always false, so only a stop request ends the wait. A request made before the
  // wait begins ends it at once.
  cv.wait(lock, stop, [] { return false; });
}

TEST(TaskGroup, StopReachesEveryTaskAndJoinWaitsForThem) {
  TaskGroup group;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.spawn("waiter", [&](std::stop_token stop) {
      wait_for_stop(stop);
      ++ended;
    }));
  }
  EXPECT_EQ(group.running(), 3u);
  group.request_stop();
  EXPECT_EQ(group.join_for(5s), 0u);
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(group.spawn("late", [](std::stop_token) {})) << "a closing group starts nothing";
}

TEST(TaskGroup, TheWaitIsBoundedAndATaskCanBeStoppedAlone) {
  TaskGroup group;
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(group.spawn("stubborn", [released](std::stop_token) { released.wait(); }));
  TaskHandle own = group.spawn("own", [](std::stop_token stop) { wait_for_stop(stop); });
  own.request_stop();
  while (!own.done()) std::this_thread::sleep_for(1ms);

  group.request_stop();
  // join_for returns the number of tasks still running when the time is up, so it can be called
  // again once they are released.
  EXPECT_EQ(group.join_for(20ms), 1u) << "the stubborn task is still running, not detached";
  release.set_value();
  EXPECT_EQ(group.join_for(5s), 0u);
}

TEST(TaskGroup, AThrowingTaskIsReportedAndTheGroupGoesOn) {
  std::mutex mu;
  std::vector<std::string> faults;
  TaskGroup group([&](std::string_view task, std::string_view what) {
    std::lock_guard lock(mu);
    faults.push_back(std::string(task) + ": " + std::string(what));
  });
  auto bad = group.spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); });
  // An int has no what(), so the handler gets the fixed text "unknown exception".
  auto odd = group.spawn("odd", [](std::stop_token) { throw 42; });
  while (!bad.done() || !odd.done()) std::this_thread::sleep_for(1ms);
  std::atomic<bool> ran{false};
  auto next = group.spawn("next", [&](std::stop_token) { ran = true; });
  while (!next.done()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
  // The handler may run on either task's thread, hence the lock, and the two faults may arrive in
  // either order, hence the sort.
  std::lock_guard lock(mu);
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{"odd: unknown exception", "thrower: boom"}));
}

TEST(TaskGroup, DestructionStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    TaskGroup group;
    group.spawn("waiter", [&](std::stop_token stop) {
      wait_for_stop(stop);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

// A job's thread can hold the last reference to its group (the queue's
// services do) when the owner lets go first: the group then ends on that
// thread, and the thread finishes its own return.
TEST(TaskGroup, ATaskThatHoldsTheLastReferenceEndsTheGroupOnItsThread) {
  auto group = std::make_shared<TaskGroup>();
  std::weak_ptr<TaskGroup> watch = group;
  // The extra level of shared_ptr makes copies of the task's closure share one reference to the
  // group, so a single reset() drops it for them all.
  auto held = std::make_shared<std::shared_ptr<TaskGroup>>(group);
  std::binary_semaphore release{0};
  std::atomic<bool> after{false};
  auto other = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(group->spawn("other", [other](std::stop_token stop) {
    wait_for_stop(stop);
    *other = true;
  }));
  ASSERT_TRUE(group->spawn("last-owner", [held, &release, &after](std::stop_token) {
    release.acquire();
    // Runs the group's destructor on this very thread. It has to join "other" but cannot join the
    // thread it is running on.
    held->reset();
    after = true;
  }));
  group.reset();
  ASSERT_FALSE(watch.expired());
  release.release();
  auto until = std::chrono::steady_clock::now() + 30s;
  // Both conditions are needed: the weak pointer expires before the destructor has finished, while
  // `after` is set only once reset() has returned, when "other" has been joined.
  while (!(watch.expired() && after) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(after);
  // The other task was stopped and joined by the group's end.
  EXPECT_TRUE(*other);
}

}  // namespace
}  // namespace halvexa
