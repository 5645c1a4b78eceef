#pragma once
// The desktop side of the host seam: window operations, the tray icon
// (StatusNotifier through libayatana-appindicator), global shortcuts (X11
// key grabs through keybinder), the clipboard, and the program's link
// arguments. The core decides; this only carries out, on the main thread.

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host.hpp"

typedef struct _AppIndicator AppIndicator;

namespace halvexa::platform {

class DesktopShell {
 public:
  // `args` are the program's command-line arguments (program first).
  explicit DesktopShell(std::vector<std::string> args);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Fills the desktop callbacks of `host`; they refer to this shell, which
  // must outlive every caller.
  void fill(Host& host);

  // The main window, once it exists; the close handler installed before
  // then is connected now.
  void attach_window(GtkWindow* window);
  void detach_window();

  // The exit code asked for through the tray's quit.
  int exit_code() const { return exit_code_.load(); }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_menu_item(GtkMenuItem* item, gpointer self);
  std::optional<std::string> create_tray(TraySpec spec);
  std::optional<std::string> register_shortcut(std::string_view keystroke,
                                               std::function<void(bool)> on_key);
  void unregister_shortcuts();
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  std::optional<std::string> read_clipboard();
  static void on_owner_change(GtkClipboard*, GdkEvent*, gpointer self);

  std::vector<std::string> args_;
  GtkWindow* window_ = nullptr;
  std::function<void()> on_close_;
  gulong delete_handler_ = 0;

  AppIndicator* indicator_ = nullptr;
  TraySpec tray_;
  std::atomic<bool> tray_host_{false};
  guint watch_id_ = 0;

  struct Binding {
    std::string keystroke;
    guint keyval = 0;
    std::function<void(bool)> on_key;
  };
  std::vector<std::unique_ptr<Binding>> bindings_;
  bool keybinder_ready_ = false;
  // Sees the releases of the grabbed keys, which keybinder does not report.
  GdkWindow* release_filter_ = nullptr;

  std::atomic<int> exit_code_{0};

  // A clipboard read the main loop has not answered yet: the next reader
  // waits for it rather than asking again, so a slow owner's answer is not
  // dropped at every poll.
  std::mutex clipboard_mu_;
  std::shared_ptr<struct ClipboardRequest> clipboard_pending_;
  // The watcher told of each change of the clipboard's owner, where the
  // display reports those; guarded by clipboard_mu_.
  std::function<void()> clipboard_listener_;
  gulong owner_change_handler_ = 0;
};

}  // namespace halvexa::platform
