/*
 * Connects the tray icon and the window's close request to the host's window, tray and exit calls.
 * build_tray hands the host callbacks that lead into the event functions here, and a close with no
 * tray host takes the same path as the menu's "quit". A host call that is not filled in is
 * skipped. The TrayState in the context records whether the icon exists and whether the close
 * notice was shown.
 */
#include "app/tray.hpp"

#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "notify/notify.hpp"
#include "shared/context.hpp"

namespace halvexa {

void show_main_window(const AppContext& context) {
  if (context.host.show_main_window) context.host.show_main_window();
}

void hide_tray_icon(const AppContext& context) {
  if (context.tray && context.tray->built && context.host.hide_tray_icon)
    context.host.hide_tray_icon();
}

void on_tray_menu_event(const AppContext& context, std::string_view item_id) {
  if (item_id == "show") {
    show_main_window(context);
  } else if (item_id == "hide") {
    if (context.host.hide_main_window) context.host.hide_main_window();
  } else if (item_id == "quit") {
    // The icon goes first, so its removal does not depend on exit_app returning.
    hide_tray_icon(context);
    if (context.host.exit_app) context.host.exit_app(0);
  }
}

void on_tray_icon_event(const AppContext& context, const TrayIconEvent& event) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  // The press of a left click is ignored and its release acts, so one click asks for the window
  // once.
  if (event.kind == Kind::Click && event.button == Button::Left && event.released)
    show_main_window(context);
}

void on_main_window_close(const AppContext& context, TrayState& state) {
  // Without a tray host nothing would bring a hidden or minimised window
  // back, and nothing else on the screen could end the program: the close
  // is the tray's Quit.
  if (!context.host.tray_host_available || !context.host.tray_host_available()) {
    on_tray_menu_event(context, "quit");
    return;
  }
  if (context.host.hide_main_window) context.host.hide_main_window();
  // exchange sets the flag and returns its old value in one step: false on the first close, which
  // notifies, and true on later ones.
  if (!state.close_noticed.exchange(true)) notify(context, config::kProductName, kCloseNoticeBody);
}

Status build_tray(AppContext& context) {
  if (context.tray && context.tray->built) return Status();
  if (!context.host.create_tray) return Status();
  if (!context.tray) context.tray = std::make_shared<TrayState>();

  // The handlers refer to the context, which owns the host and so outlives
  // the tray.
  const AppContext* ctx = &context;
  TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = std::string(config::kProductName);
  // These ids must match the strings compared in on_tray_menu_event; an unknown id does nothing
  // there.
  spec.items = {{"show", "Show Halvexa"}, {"hide", "Hide"}, {"quit", "Quit"}};
  spec.on_menu = [ctx](std::string_view id) { on_tray_menu_event(*ctx, id); };
  spec.on_icon = [ctx](const TrayIconEvent& e) { on_tray_icon_event(*ctx, e); };
  // On failure `built` stays false, so a later call tries again.
  if (auto error = context.host.create_tray(std::move(spec)))
    return AppError::application(std::move(*error));
  context.tray->built = true;

  if (context.host.set_close_handler) {
    std::shared_ptr<TrayState> state = context.tray;
    context.host.set_close_handler([ctx, state] { on_main_window_close(*ctx, *state); });
  }
  return Status();
}

}  // namespace halvexa
