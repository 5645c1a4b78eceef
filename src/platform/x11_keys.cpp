/*
 * Takes the key code out of an untyped X event; null gives nothing, like other event types.
 */
#include "x11_keys.hpp"

#include <X11/Xlib.h>

namespace halvexa::platform {

std::optional<int> x11_released_keycode(const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (!event || event->type != KeyRelease) return std::nullopt;
  return static_cast<int>(event->xkey.keycode);
}

}  // namespace halvexa::platform
