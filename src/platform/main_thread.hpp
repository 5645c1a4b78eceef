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

}  // namespace halvexa::platform
