#pragma once
// The one way the core reaches the desktop: a plain struct of callbacks.
// The desktop host fills it with GTK/WebKit implementations; tests use a
// recording host. Every callback may be empty, and callers must cope.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvexa {

struct Host {
  // Sends an event to the page: name such as "download://status" and its
  // payload as compact JSON text. Never blocks; callable from any thread,
  // also while the caller holds a lock.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  // Sets the tray icon's tooltip; empty while there is no tray icon.
  std::function<void(std::string_view text)> set_tray_tooltip;
  // Opens a file:// URI (a file or a folder) in the desktop's program for
  // it. Answers nothing on success, else the opener's own error text. Called
  // on the main thread.
  std::function<std::optional<std::string>(std::string_view uri)> open_uri;
};

inline void emit_event(const Host& host, std::string_view event, std::string payload_json) {
  if (host.emit) host.emit(event, std::move(payload_json));
}

}  // namespace halvexa
