#pragma once
// GTK and WebKit are touched on the main thread only.

#include <thread>

namespace halvexa::platform {

void mark_main_thread();
bool on_main_thread();

}  // namespace halvexa::platform
