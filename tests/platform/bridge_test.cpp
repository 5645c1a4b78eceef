// The command bridge in a real web view (run under a virtual display): what
// it keeps of the page's calls and of the events it delivers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "bridge.hpp"
#include "commands/dispatch.hpp"
#include "main_thread.hpp"
#include "support/test_app.hpp"

namespace halvexa::platform {
namespace {

using namespace std::chrono_literals;

// A gate an asynchronous command body waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  void pass() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool was_entered() {
    std::lock_guard lock(mu);
    return entered;
  }
};

// Turns the main loop until `done` or the limit; true when done.
// The limit is what a machine busy with other work takes to start the web
// process and run a page's first script, far past a quiet one's second.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

class BridgeInView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ASSERT_GE(sodium_init(), 0);
    mark_main_thread();
  }

  void SetUp() override {
    commands::CommandTable table;
    // An asynchronous command of the contract that answers when the gate opens.
    table.add("analyze_urls", [this](const commands::Call&) {
      gate_.pass();
      return commands::Answer::value_json("\"late\"");
    });
    dispatcher_ = std::make_unique<commands::Dispatcher>(app_.context(), std::move(table));
    manager_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_, nullptr)));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    gate_.release();
    bridge_.detach();
    dispatcher_->shutdown();
    gtk_widget_destroy(window_);
    g_object_unref(view_);
    g_object_unref(manager_);
  }

  // Loads a page of our origin with `script` and waits until it has run.
  void load(const std::string& script) {
    bridge_.set_dispatcher(dispatcher_.get());
    bridge_.attach(manager_, view_);
    std::string html = "<!doctype html><script>" + script + "</script>";
    webkit_web_view_load_html(view_, html.c_str(), "app://localhost/index.html");
    ASSERT_TRUE(spin_until([&] { return title().starts_with("ready"); })) << title();
  }

  std::string title() {
    const char* t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }

  testing::TestApp app_;
  Gate gate_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  Bridge bridge_;
};

// WebKit drops the script context a message came in once it has been idle
// for a while, and the answer to a call may come much later. Whoever holds
// that context last destroys its JavaScriptCore VM, which faults when it is
// the bridge answering from its main loop. So a call still running holds
// the message's reply only, never its context.
TEST_F(BridgeInView, ACallStillRunningKeepsNothingOfTheMessagesContext) {
  struct Seen {
    bool finalized = false;
    int messages = 0;
  } seen;
  // Runs before the bridge's handler and lets it have the message.
  g_signal_connect(
      manager_, "script-message-with-reply-received::halvexa",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply*,
                     gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        if (seen->messages++ == 0)
          g_object_weak_ref(
              G_OBJECT(jsc_value_get_context(message)),
              [](gpointer data, GObject*) { static_cast<Seen*>(data)->finalized = true; }, data);
        return FALSE;
      }),
      &seen);
  load(R"JS(
    window.__HALVEXA_IPC__.invoke("analyze_urls", {urls: []}).then(
      (v) => { document.title = "answered:" + v; }, (e) => { document.title = "failed:" + e; });
    document.title = "ready";)JS");

  ASSERT_TRUE(spin_until([&] { return gate_.was_entered(); }));
  EXPECT_TRUE(spin_until([&] { return seen.finalized; }, 5s))
      << "the message's context is still held while its call runs";
  gate_.release();
  EXPECT_TRUE(spin_until([&] { return title() == "answered:late"; })) << title();
}

// Every delivered batch is handed to WebKit and let go: the memory of the
// main process does not grow with the events delivered.
TEST_F(BridgeInView, DeliveredEventsAreNotKept) {
  load(R"JS(
    window.__got = 0;
    window.__HALVEXA_IPC__.listen("test://big", () => {
      window.__got++;
      document.title = "got:" + window.__got;
    }).then(() => { document.title = "ready"; });)JS");

  constexpr int kEvents = 200;
  const std::string payload = "{\"text\":\"" + std::string(256 * 1024, 'x') + "\"}";
  auto delivered = [&](int n) { return title() == "got:" + std::to_string(n); };
  auto in_use = [] { return mallinfo2().uordblks; };
  // One event first, so that what a first delivery sets up is not counted.
  bridge_.emit("test://big", payload);
  ASSERT_TRUE(spin_until([&] { return delivered(1); })) << title();
  const size_t before = in_use();
  for (int i = 0; i < kEvents; ++i) {
    bridge_.emit("test://big", payload);
    // One batch per turn of the loop: each event its own script call.
    ASSERT_TRUE(spin_until([&] { return delivered(i + 2); })) << title();
  }
  const size_t after = in_use();
  const size_t sent = kEvents * payload.size();
  EXPECT_LT(after, before + sent / 4)
      << "in use before " << before << ", after " << after << ", delivered " << sent << " bytes";
}

}  // namespace
}  // namespace halvexa::platform
