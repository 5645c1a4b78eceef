#pragma once
// The tray icon with its three-item menu, and the main window's close
// request: closing the window keeps the program running where a tray host
// shows the icon, and quits it where none does. All through the
// host seam, so it runs headless with a recording host.

#include <atomic>
#include <string_view>

#include "core/error.hpp"
#include "core/host.hpp"

namespace halvexa {

struct AppContext;

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kCloseNoticeBody =
    "Still running in the system tray. Click the icon to open it again.";

struct TrayState {
  std::atomic<bool> built{false};
  // Set by the first close of the run; one notice per run.
  std::atomic<bool> close_noticed{false};
};

// Builds the tray icon "main-tray" once and installs the close handler; a
// second call changes nothing. Succeeds without a tray where the host has
// no tray facility; the host's error text fails it.
Status build_tray(AppContext& context);
void show_main_window(const AppContext& context);
void hide_tray_icon(const AppContext& context);

void on_tray_menu_event(const AppContext& context, std::string_view item_id);
void on_tray_icon_event(const AppContext& context, const TrayIconEvent& event);
// The main window's close request (the host keeps the window unless the
// program quits).
void on_main_window_close(const AppContext& context, TrayState& state);

}  // namespace halvexa
