#pragma once
// What the shortcuts need of raw X events, kept out of the other files: the
// X headers define macros (Status, None, Bool) that clash with the core's
// names.

#include <optional>

namespace halvexa::platform {

// The key code of the key let go, when `xevent` (a GdkXEvent as a GDK
// filter gets it) is an X key release; nothing for any other event.
std::optional<int> x11_released_keycode(const void* xevent);

}  // namespace halvexa::platform
