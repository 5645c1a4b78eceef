#pragma once
// The one way the core reaches the desktop: a plain struct of callbacks.
// The desktop host fills it with GTK/WebKit implementations; tests use a
// recording host. Every callback may be empty, and callers must cope.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvexa {

// --- File dialogs ---------------------------------------------------------

enum class DialogKind { OpenFile, OpenFiles, Folder, Save };

struct DialogFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const DialogFilterSpec&) const = default;
};

// What one native dialog is asked to show.
struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::vector<DialogFilterSpec> filters;
  std::optional<std::string> start_folder;
  std::optional<std::string> proposed_name;
  bool operator==(const DialogRequest&) const = default;
};

// One picked item: a local path, or (when the dialog gave no local file)
// the URI it gave.
struct PickedLocation {
  std::string text;
  bool is_uri = false;
  bool operator==(const PickedLocation&) const = default;
};

// Called at most once, with the picked items, or nothing when the user
// cancelled. A callback dropped without being called counts as a cancel.
using DialogDone = std::function<void(std::optional<std::vector<PickedLocation>>)>;

// ---------------------------------------------------------------------------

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

  // Shows a native file dialog and returns at once; `done` runs when it
  // closes. Callable from any thread. Empty: no dialog can be shown.
  std::function<void(DialogRequest request, DialogDone done)> show_dialog;
};

inline void emit_event(const Host& host, std::string_view event, std::string payload_json) {
  if (host.emit) host.emit(event, std::move(payload_json));
}

}  // namespace halvexa
