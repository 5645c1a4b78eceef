#pragma once
// GTK and WebKit are touched on the main thread only.

#include <functional>
#include <thread>

namespace halvexa::platform {

void mark_main_thread();
bool on_main_thread();
// Runs `task` on the main thread: at once when called there, else from the
// main loop. Never blocks the caller.
void run_on_main(std::function<void()> task);

// Runs `task` on the main thread and waits for it: at once when called
// there, else through the running main loop. False, without waiting, when no
// loop runs (or it ends before running the task, which is then dropped).
// `task` must own what it uses: it may outlive a call that gave up.
bool call_on_main(std::function<void()> task);

// Runs the GTK main loop on the main thread until it is quit.
void run_main_loop();
// Whether run_main_loop is running the loop. A caller that must wait for an
// answer from the loop asks first, as nothing would answer it otherwise.
bool main_loop_running();

}  // namespace halvexa::platform
