/*
 * Moves work from any thread onto the one that runs GTK. Two atomics hold the shared state: the id
 * stored by mark_main_thread and a flag that run_main_loop keeps true while gtk_main runs. Until
 * the id is stored, no thread counts as the main one.
 */
#include "main_thread.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace halvexa::platform {

namespace {
std::atomic<std::thread::id> main_id{};
std::atomic<bool> loop_running{false};
}  // namespace

bool call_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return true;
  }
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the queued task, which may still run and signal after the waiting caller has given
  // up and returned.
  auto state = std::make_shared<State>();
  if (!main_loop_running()) return false;
  run_on_main([state, task = std::move(task)] {
    task();
    {
      std::lock_guard lock(state->mu);
      state->done = true;
    }
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  // The loop may end with the task still queued: look now and then.
  while (!state->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->done; }))
    if (!main_loop_running()) return false;
  return true;
}

void run_main_loop() {
  loop_running.store(true);
  gtk_main();
  loop_running.store(false);
}
bool main_loop_running() {
  return loop_running.load();
}

void mark_main_thread() {
  main_id.store(std::this_thread::get_id());
}
bool on_main_thread() {
  return main_id.load() == std::this_thread::get_id();
}

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // The source owns the task, so it is freed even if the loop never runs it.
  auto* owned = new std::function<void()>(std::move(task));
  // GLib lets any thread add an idle source; the destroy callback frees the task once the source
  // is removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace halvexa::platform
