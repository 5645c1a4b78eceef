#include "desktop_shell.hpp"

#include <gdk/gdk.h>
#include <glib/gstdio.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <string_view>

#include "app/deep_links.hpp"
#include "config/app_config.hpp"
#include "core/paths.hpp"
#include "embedded.hpp"
#include "hotkeys/hotkeys.hpp"
#include "main_thread.hpp"
#include "x11_keys.hpp"

namespace halvexa::platform {

namespace {

// How long a reader waits for the main loop and the clipboard's owner. The
// owner is another program: on a busy machine its answer can take seconds,
// and a shortcut pressed then must not be told that nothing was copied.
constexpr std::chrono::milliseconds kClipboardWait{5000};
// A reader looks this often whether the loop has ended, which no answer would
// outlast, so a closing program does not wait for the whole limit.
constexpr std::chrono::milliseconds kClipboardLoopCheck{50};
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
const std::string kIconName(config::kPackageName);

// The embedded icon set as a small icon theme in a private folder, where
// the tray host can read it by name. The folder; nothing when no icon can
// be decoded, and the installed theme's name is used when none can be
// written.
std::optional<std::string> write_tray_icons(bool& written) {
  written = false;
  std::string root =
      std::string(g_get_user_runtime_dir()) + "/" + std::string(kAppIdentifier) + "/tray-icons";
  bool any = false;
  for (const auto& file : icon_files()) {
    auto bytes = decompress(file);
    if (!bytes) continue;
    // "/halvexa-32.png" -> 32
    std::string_view name = file.path;
    auto dash = name.rfind('-');
    auto dot = name.rfind('.');
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot < dash) continue;
    std::string size(name.substr(dash + 1, dot - dash - 1));
    any = true;
    std::string dir = root + "/hicolor/" + size + "x" + size + "/apps";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) continue;
    std::string path = dir + "/" + kIconName + ".png";
    if (g_file_set_contents(path.c_str(), bytes->data(), static_cast<gssize>(bytes->size()),
                            nullptr))
      written = true;
  }
  if (!any) return std::nullopt;
  return root;
}

// Key grabs exist only on X11. (By type name: the X11 header defines
// macros that clash with the core's names.)
bool on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

// Every press of the keys, a held key's repeats included (the display
// sends those as presses alone, with no release between them).
void run_binding(const char*, void* data) {
  auto* on_key = static_cast<std::function<void(bool)>*>(data);
  if (*on_key) (*on_key)(true);
}

}  // namespace

struct ClipboardRequest {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> text;
};

DesktopShell::DesktopShell(std::vector<std::string> args) : args_(std::move(args)) {}

DesktopShell::~DesktopShell() {
  if (owner_change_handler_)
    g_signal_handler_disconnect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), owner_change_handler_);
  unregister_shortcuts();
  if (release_filter_) gdk_window_remove_filter(release_filter_, on_root_event, this);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (indicator_) g_object_unref(indicator_);
}

void DesktopShell::fill(Host& host) {
  host.show_main_window = [this] {
    run_on_main([this] {
      if (!window_) return;
      gtk_widget_show(GTK_WIDGET(window_));
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
    });
  };
  host.hide_main_window = [this] {
    run_on_main([this] {
      if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    });
  };
  host.minimize_main_window = [this] {
    run_on_main([this] {
      if (window_) gtk_window_iconify(window_);
    });
  };
  host.set_close_handler = [this](std::function<void()> on_close) {
    run_on_main([this, on_close = std::move(on_close)]() mutable {
      on_close_ = std::move(on_close);
      if (window_ && !delete_handler_)
        delete_handler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    });
    // The program always makes its window.
    return true;
  };
  host.create_tray = [this](TraySpec spec) { return create_tray(std::move(spec)); };
  host.hide_tray_icon = [this] {
    run_on_main([this] {
      if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    });
  };
  host.tray_host_available = [this] { return indicator_ != nullptr && tray_host_.load(); };
  host.set_tray_tooltip = [this](std::string_view text) {
    run_on_main([this, title = std::string(text)] {
      if (indicator_) app_indicator_set_title(indicator_, title.c_str());
    });
  };
  host.exit_app = [this](int code) {
    exit_code_ = code;
    run_on_main([] { gtk_main_quit(); });
  };
  // Key grabs are made on the main thread; the settings command that asks
  // for them runs on a thread of its own.
  host.register_shortcut = [this](std::string_view keystroke, std::function<void(bool)> on_key) {
    auto result = std::make_shared<std::optional<std::string>>();
    if (!call_on_main(
            [this, result, keys = std::string(keystroke), on_key = std::move(on_key)]() mutable {
              *result = register_shortcut(keys, std::move(on_key));
            }))
      return std::optional<std::string>("the window is closing");
    return *result;
  };
  host.unregister_shortcuts = [this] { call_on_main([this] { unregister_shortcuts(); }); };
  host.read_clipboard_text = [this] { return read_clipboard(); };
  // X11 with XFixes tells every client when the clipboard's owner changes,
  // and a copy always takes ownership anew, so the watcher need not poll.
  // Elsewhere it must: Wayland tells a client of the selection only while it
  // has the keyboard focus, and GDK there reports no such notices. Connected
  // here, on the main thread before the loop runs, so no change is missed.
  GdkDisplay* display = gdk_display_get_default();
  if (on_x11() && gdk_display_supports_selection_notification(display))
    owner_change_handler_ = g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                             "owner-change", G_CALLBACK(on_owner_change), this);
  host.watch_clipboard = [this](std::function<void()> on_change) {
    if (!owner_change_handler_) return false;
    {
      std::lock_guard lock(clipboard_mu_);
      clipboard_listener_ = on_change;
    }
    // Once the loop runs: a read the watcher made before then got nothing.
    run_on_main(std::move(on_change));
    return true;
  };
  host.startup_links = [this] {
    std::vector<std::string> links;
    for (size_t i = 1; i < args_.size(); ++i)
      if (is_deep_link_arg(args_[i])) links.push_back(args_[i]);
    return links;
  };
}

void DesktopShell::attach_window(GtkWindow* window) {
  window_ = window;
  if (on_close_ && !delete_handler_)
    delete_handler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

void DesktopShell::detach_window() {
  window_ = nullptr;
  delete_handler_ = 0;
}

gboolean DesktopShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  if (!shell->on_close_) return FALSE;
  shell->on_close_();
  return TRUE;  // the window stays
}

void DesktopShell::on_menu_item(GtkMenuItem* item, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvexa-id"));
  if (id && shell->tray_.on_menu) shell->tray_.on_menu(id);
}

std::optional<std::string> DesktopShell::create_tray(TraySpec spec) {
  if (!on_main_thread()) return std::string("the tray is built on the main thread");
  if (indicator_) return std::nullopt;
  bool written = false;
  auto theme = write_tray_icons(written);
  if (!theme) return std::string("missing window icon");
  tray_ = std::move(spec);

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& item : tray_.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "halvexa-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    if (!first) first = entry;
  }
  gtk_widget_show_all(menu);

  indicator_ = app_indicator_new(tray_.id.c_str(), kIconName.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) {
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return std::string("the tray icon could not be made");
  }
  if (written) app_indicator_set_icon_theme_path(indicator_, theme->c_str());
  std::string product(config::kProductName);
  app_indicator_set_icon_full(indicator_, kIconName.c_str(), product.c_str());
  app_indicator_set_title(indicator_, tray_.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // An indicator reports no plain click; its one click (the middle button)
  // activates the first item, "Show Halvexa".
  if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // Whether a tray host shows the icon, kept current as hosts come and go.
  watch_id_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kTrayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<DesktopShell*>(self)->tray_host_ = true;
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<DesktopShell*>(self)->tray_host_ = false;
      },
      this, nullptr);
  return std::nullopt;
}

std::optional<std::string> DesktopShell::register_shortcut(std::string_view keystroke,
                                                           std::function<void(bool)> on_key) {
  if (!on_main_thread()) return std::string("shortcuts are registered on the main thread");
  if (!on_x11()) return std::string(kShortcutsUnavailable);
  if (!keybinder_ready_) {
    keybinder_init();
    // A shortcut names keys and modifiers as pressed ("<Shift>D" is the D key
    // with Shift), not the symbol they make together.
    keybinder_set_use_cooked_accelerators(FALSE);
    keybinder_ready_ = true;
  }
  if (!release_filter_) {
    // The grab sends the key's release to the root window too.
    release_filter_ = gdk_get_default_root_window();
    gdk_window_add_filter(release_filter_, on_root_event, this);
  }
  auto binding = std::make_unique<Binding>();
  binding->keystroke = std::string(keystroke);
  binding->on_key = std::move(on_key);
  GdkModifierType mods{};
  gtk_accelerator_parse(binding->keystroke.c_str(), &binding->keyval, &mods);
  if (!keybinder_bind(binding->keystroke.c_str(), run_binding, &binding->on_key))
    return std::string("the display did not give the key combination");
  bindings_.push_back(std::move(binding));
  return std::nullopt;
}

GdkFilterReturn DesktopShell::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto keycode = x11_released_keycode(xevent);
  if (!keycode) return GDK_FILTER_CONTINUE;
  auto* shell = static_cast<DesktopShell*>(self);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // Copied first: a handler may change the bindings.
  std::vector<std::function<void(bool)>> released;
  for (const auto& b : shell->bindings_) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // Looked up now, so a change of keyboard layout is followed.
    if (!b->keyval || !gdk_keymap_get_entries_for_keyval(keymap, b->keyval, &keys, &n)) continue;
    for (gint i = 0; i < n; ++i)
      if (static_cast<int>(keys[i].keycode) == *keycode) {
        released.push_back(b->on_key);
        break;
      }
    g_free(keys);
  }
  for (auto& on_key : released)
    if (on_key) on_key(false);
  return GDK_FILTER_CONTINUE;
}

void DesktopShell::unregister_shortcuts() {
  if (!keybinder_ready_) return;
  for (const auto& b : bindings_) keybinder_unbind_all(b->keystroke.c_str());
  bindings_.clear();
}

// Queues one read of the clipboard's text on the main loop; the answer
// comes from the selection's owner, through the loop, and completes
// `request`. Always queued: invoking on a context no thread is running would
// run it on the caller's thread, which must not touch GTK.
static void ask_main_loop_for_clipboard(const std::shared_ptr<ClipboardRequest>& request) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
              auto* owned = static_cast<std::shared_ptr<ClipboardRequest>*>(data);
              {
                std::lock_guard lock((*owned)->mu);
                if (text) (*owned)->text = std::string(text);
                (*owned)->done = true;
              }
              (*owned)->cv.notify_all();
              delete owned;
            },
            new std::shared_ptr<ClipboardRequest>(
                *static_cast<std::shared_ptr<ClipboardRequest>*>(data)));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<ClipboardRequest>(request),
      [](gpointer data) { delete static_cast<std::shared_ptr<ClipboardRequest>*>(data); });
}

void DesktopShell::on_owner_change(GtkClipboard*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  std::function<void()> listener;
  {
    std::lock_guard lock(shell->clipboard_mu_);
    listener = shell->clipboard_listener_;
  }
  if (listener) listener();
}

std::optional<std::string> DesktopShell::read_clipboard() {
  // A wait here would hold the very loop that must answer; and before the
  // loop runs or once it has ended, nothing would.
  if (on_main_thread() || !main_loop_running()) return std::nullopt;
  std::shared_ptr<ClipboardRequest> request;
  {
    std::lock_guard lock(clipboard_mu_);
    if (!clipboard_pending_) {
      clipboard_pending_ = std::make_shared<ClipboardRequest>();
      ask_main_loop_for_clipboard(clipboard_pending_);
    }
    request = clipboard_pending_;
  }
  std::unique_lock lock(request->mu);
  const auto give_up = std::chrono::steady_clock::now() + kClipboardWait;
  while (!request->cv.wait_for(lock, kClipboardLoopCheck, [&] { return request->done; }))
    if (!main_loop_running() || std::chrono::steady_clock::now() >= give_up) return std::nullopt;
  std::optional<std::string> text = request->text;
  lock.unlock();
  std::lock_guard pending(clipboard_mu_);
  if (clipboard_pending_ == request) clipboard_pending_.reset();
  return text;
}

}  // namespace halvexa::platform
