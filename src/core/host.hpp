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

// The tray icon the core asks the host for.
struct TrayMenuItem {
  std::string id;
  std::string text;
};
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;
};
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;  // in menu order
  // Called on the main thread.
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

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

  // Desktop integration: the main window, the tray, global shortcuts, the
  // clipboard and the links the program was started with. Window and tray
  // calls may come from any thread and never block (the host carries them
  // out on its main thread); their failures are the host's to ignore.
  std::function<void()> show_main_window;  // show, un-minimise, focus
  std::function<void()> hide_main_window;
  std::function<void()> minimize_main_window;
  // Installs the handler of the main window's close request, which then
  // no longer closes it. False when there is no main window.
  std::function<bool(std::function<void()> on_close)> set_close_handler;
  // Builds the tray icon; the error text when it cannot.
  std::function<std::optional<std::string>(TraySpec spec)> create_tray;
  std::function<void()> hide_tray_icon;
  // A tray host shows the icon right now, so a hidden window can come back.
  std::function<bool()> tray_host_available;
  // Ends the program's main loop; the program exits with this code.
  std::function<void(int code)> exit_app;
  // Registers a system-wide key combination in the host's form
  // ("<Control><Shift>D"); `on_key` runs on the host's main thread with
  // true for every press, the repeats of a held key included, and false
  // when the key is let go. The host's description of the failure when it
  // cannot. Any thread: the host makes the grab on its main thread.
  std::function<std::optional<std::string>(std::string_view keystroke,
                                           std::function<void(bool pressed)> on_key)>
      register_shortcut;
  std::function<void()> unregister_shortcuts;
  // The clipboard's text; nothing when it holds no text or cannot be read
  // soon enough. Blocks its caller briefly; never called on the main thread.
  std::function<std::optional<std::string>()> read_clipboard_text;
  // Has `on_change` called (on the host's main thread, briefly) whenever the
  // clipboard may hold something new, replacing any earlier listener. False
  // when the display does not tell its clients, and the caller must look
  // for itself.
  std::function<bool(std::function<void()> on_change)> watch_clipboard;
  // The command-line arguments that hold links of the program's scheme.
  std::function<std::vector<std::string>()> startup_links;
  // Shows a native file dialog and returns at once; `done` runs when it
  // closes. Callable from any thread. Empty: no dialog can be shown.
  std::function<void(DialogRequest request, DialogDone done)> show_dialog;
};

inline void emit_event(const Host& host, std::string_view event, std::string payload_json) {
  if (host.emit) host.emit(event, std::move(payload_json));
}

}  // namespace halvexa
