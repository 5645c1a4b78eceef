#include "app_window.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/deep_links.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "commands/permissions.hpp"
#include "config/app_config.hpp"
#include "dialogs.hpp"
#include "embedded.hpp"
#include "hotkeys/hotkeys.hpp"
#include "main_thread.hpp"
#include "opener.hpp"
#include "schemes.hpp"

namespace halvexa::platform {

namespace {

// The icon's sizes as a pixbuf list; empty when none can be read, and then
// the window simply has no icon.
GList* load_icons() {
  GList* icons = nullptr;
  for (const auto& file : icon_files()) {
    auto bytes = decompress(file);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                      bytes->size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  return icons;
}

// Present only when the program was started for a WebDriver session: lets
// the session make the core send an event, from a thread of its own.
void add_automation_commands(commands::CommandTable& table) {
  table.add("automation_emit", commands::CommandKind::Async, [](const commands::Call& call) {
    auto event = call.args.required<std::string>("event");
    if (!event) return commands::Answer::from_error(event.error());
    auto payload = call.args.optional<json::Value>("payload");
    if (!payload) return commands::Answer::from_error(payload.error());
    // A burst, as a busy queue sends them.
    auto count = call.args.optional<uint64_t>("count");
    if (!count) return commands::Answer::from_error(count.error());
    const std::string text = json::write(payload->value_or(json::Value()));
    for (uint64_t i = 0; i < std::min<uint64_t>(count->value_or(1), 10000); ++i)
      emit_event(call.context.host, *event, text);
    return commands::Answer::null();
  });
}

// Shown instead of the page once it has ended too often: no script, no
// bridge call, nothing that could end the same way.
constexpr const char* kPageFailedHtml =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Halvexa</title></head>"
    "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#141414;"
    "color:#f3f3f3;font-family:system-ui,sans-serif\"><p id=\"page-failed\">"
    "Halvexa's window stopped working several times in a row. Close Halvexa and start it "
    "again.</p></body></html>";

}  // namespace

Desktop::Desktop(DesktopOptions options)
    : options_(options),
      shell_(std::make_unique<DesktopShell>(options_.args)),
      asset_scope_(std::make_shared<AssetScope>()),
      bridge_(std::make_unique<Bridge>()) {
  AppContext context;
  shell_->fill(context.host);
  context.host.emit = bridge_->emitter();
  context.host.open_uri = open_uri_with_desktop;
  context.host.show_dialog = [this](DialogRequest request, DialogDone done) {
    run_on_main([this, request = std::move(request), done = std::move(done)]() mutable {
      show_native_dialog(window_, std::move(request), std::move(done));
    });
  };
  // A new program file is started once this one has closed properly.
  context.services.restart = [this](const std::filesystem::path& program) {
    run_on_main([this, program] {
      restart_into_ = program;
      gtk_main_quit();
    });
  };
  context.asset_scope = asset_scope_;
  auto shared = make_app_context(std::move(context));
  install_global_shortcuts(*shared);
  setup_status_ = app_setup(*shared);
  commands::CommandTable table = commands::application_commands();
  if (options_.automation) add_automation_commands(table);
  dispatcher_ = std::make_unique<commands::Dispatcher>(std::move(shared), std::move(table));
  dispatcher_->use_command_thread();
  bridge_->set_dispatcher(dispatcher_.get());
}

Desktop::~Desktop() {
  close();
}

void Desktop::open() {
  // The page keeps nothing across runs, so its web data stays in memory.
  context_ = webkit_web_context_new_ephemeral();
  register_page_scheme(context_);
  register_asset_scheme(context_, asset_scope_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // One page that never navigates and whose files live in the program: no
  // resource cache is worth its memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
#ifdef HALVEXA_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a still form with a small moving ring. Painting only what
  // changes, in software, costs far less than compositing every frame with
  // GL (which, without a GPU, runs on the CPU too) and needs no GL context.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Nothing to go back to, and nothing the page draws with these.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  if (options_.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  bridge_->attach(content_, view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  const auto& w = config::kMainWindow;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(w.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (GList* icons = load_icons()) {
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(window_, icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  shell_->attach_window(window_);

  std::string start(config::kStartUrl);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Desktop::close() {
  if (closed_) return;
  closed_ = true;
  // Answer every call first, while the view can still take the answers;
  // then stop and join every task and end the children left.
  if (dispatcher_) {
    dispatcher_->shutdown();
    CloseReport report = close_app_context(*dispatcher_->shared_context());
    if (report.threads_left > 0) {
      // A task that ignores its stop would hold the exit for ever; the
      // guardian ends whatever child it left.
      std::fputs("halvexa: some tasks did not stop; exiting without them\n", stderr);
      std::_Exit(0);
    }
  }
  if (bridge_) bridge_->detach();
}

void Desktop::serve_second_launches(std::unique_ptr<InstanceServer> server) {
  if (!server || !dispatcher_) return;
  std::shared_ptr<AppContext> context = dispatcher_->shared_context();
  std::shared_ptr<InstanceServer> owned(std::move(server));
  context->tasks->spawn("single-instance", [context, owned](std::stop_token stop) {
    owned->serve(
        stop,
        [context](std::vector<std::string> args) {
          run_on_main([context, args = std::move(args)] { on_second_instance(*context, args); });
        },
        [context](std::string_view why) {
          append_log(*context, "warn", "Refused " + std::string(why));
        });
  });
}

gboolean Desktop::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The page that holds the bridge is never replaced: no navigation
      // leaves our origin (a dropped file or a link included).
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && commands::is_page_origin(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean Desktop::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer) {
  // The Paste button reads the clipboard; nothing else is granted, and
  // nothing at all to a document that is not the program's own page.
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && uri && commands::is_page_origin(uri))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

bool PageEnds::too_many(std::chrono::steady_clock::time_point now) {
  count_ = last_ && now - *last_ <= kApart ? count_ + 1 : 1;
  last_ = now;
  return count_ > kMaxLoadsAgain;
}

void Desktop::on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  // The calls of the page that is gone would otherwise wait for nobody.
  if (desktop->bridge_) desktop->bridge_->page_gone();
  if (desktop->closed_) {
    std::fprintf(stderr, "Halvexa: the page's web process %s\n", why);
    return;
  }
  // A page that dies at every start would be loaded again and again for
  // ever: after a few ends in a row the window says so and stays.
  auto& ends = desktop->page_ends_;
  if (ends.too_many(std::chrono::steady_clock::now()) || desktop->page_given_up_) {
    std::fprintf(stderr,
                 "Halvexa: the page's web process %s; it ended %zu times in a row, each within "
                 "%lld s of the one before, so the page is not loaded again\n",
                 why, ends.in_a_row(), static_cast<long long>(PageEnds::kApart.count()));
    if (desktop->page_given_up_) return;
    desktop->page_given_up_ = true;
    std::string base(config::kStartUrl);
    webkit_web_view_load_html(view, kPageFailedHtml, base.c_str());
    return;
  }
  std::fprintf(stderr, "Halvexa: the page's web process %s; loading the page again\n", why);
  // The page starts over as at a normal start: it asks the core for
  // everything again, and the core kept its state.
  std::string start(config::kStartUrl);
  webkit_web_view_load_uri(view, start.c_str());
}

void Desktop::on_destroy(GtkWidget*, gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  desktop->close();
  desktop->shell_->detach_window();
  desktop->window_ = nullptr;
  desktop->view_ = nullptr;
  gtk_main_quit();
}

void Desktop::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  std::string name(config::kProductName);
  std::string version(config::kVersion);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, name.c_str());
  unsigned parts[3] = {0, 0, 0};
  const char* p = version.data();
  const char* end = p + version.size();
  for (unsigned& part : parts) {
    auto [next, ec] = std::from_chars(p, end, part);
    if (ec != std::errc() || next == end) break;
    p = next + 1;
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* Desktop::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The one window is the session's browsing context.
  return static_cast<Desktop*>(self)->view_;
}

}  // namespace halvexa::platform
