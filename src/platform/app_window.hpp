#pragma once
// The main window: a GTK window holding the web view that shows the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "commands/asset_scope.hpp"
#include "commands/dispatch.hpp"
#include "desktop_shell.hpp"

namespace halvexa {
class InstanceServer;
}

namespace halvexa::platform {

struct DesktopOptions {
  // Started by a WebDriver client: the web view accepts one automation
  // session, and nothing else changes.
  bool automation = false;
  // The command line, program first; its scheme links are handled at start.
  std::vector<std::string> args;
};

// Counts the ends of the page's web process that follow one another closely.
// Each end counts from the one before it, not from a fixed window of time:
// on a slow machine a page that dies at every start takes longer to start and
// die, and must still be seen to do so.
class PageEnds {
 public:
  static constexpr std::size_t kMaxLoadsAgain = 3;
  static constexpr std::chrono::seconds kApart{30};
  // Notes an end at `now`; true once the page ended too often in a row to be
  // loaded again.
  bool too_many(std::chrono::steady_clock::time_point now);
  std::size_t in_a_row() const { return count_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::size_t count_ = 0;
};

class Desktop {
 public:
  explicit Desktop(DesktopOptions options);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Creates the window and loads the page; then run the GTK main loop.
  void open();
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  // The outcome of the setup step run while the Desktop was made; a
  // failure means the program must not go on.
  const Status& setup_status() const { return setup_status_; }

  // Stops the commands (answering those still running) and the bridge.
  void close();
  // The program to start in place of this one once the loop has ended (an
  // installed update), if any.
  const std::optional<std::filesystem::path>& restart_into() const { return restart_into_; }

  // Takes the arguments of later launches from `server` until closing.
  void serve_second_launches(std::unique_ptr<InstanceServer> server);
  // The code the program ends with.
  int exit_code() const { return shell_->exit_code(); }

 private:
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  DesktopOptions options_;
  std::unique_ptr<DesktopShell> shell_;
  std::shared_ptr<AssetScope> asset_scope_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool closed_ = false;
  std::optional<std::filesystem::path> restart_into_;
  // When the page's web process ended lately, and whether the window gave up.
  PageEnds page_ends_;
  bool page_given_up_ = false;
  Status setup_status_;
};

}  // namespace halvexa::platform
