#pragma once
// The command bridge between the page and the core: the injected script, the
// message handler that takes the page's calls, the framework commands the
// page may use (event subscriptions, the opener), and event delivery.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "shared/event_batch.hpp"

namespace halvexa::platform {

class Bridge {
 public:
  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the script and the message handler; call before the page loads.
  void attach(WebKitUserContentManager* manager, WebKitWebView* view);
  // Drops events still queued and stops delivering; call before the view goes.
  void detach();

  // Calls for application commands go here; set before the page loads.
  void set_dispatcher(commands::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  // Queues an event for the page; any thread, never blocks for long. The
  // events queued between two turns of the main loop reach the page in one
  // script call, in order (see EventBatch for the merging of progress).
  void emit(std::string_view event, std::string payload_json);
  // The same as a callback that stays safe to call after the bridge is gone.
  std::function<void(std::string_view, std::string)> emitter() const;

  // The page's web process ended: answers every call still waiting with
  // kPageGoneText (their later answers are dropped) and forgets the page's
  // subscriptions. Main thread.
  void page_gone();

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean drain_events(gpointer self);

  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  commands::Answer run_framework(std::string_view name, const commands::Args& args);
  void deliver(std::vector<QueuedEvent> batch);

  commands::Dispatcher* dispatcher_ = nullptr;
  std::string handler_name_ = "halvexa";
  std::string key_;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong message_signal_ = 0;
  gulong load_signal_ = 0;

  // Subscriptions of the current document: event name -> listener ids.
  std::map<std::string, std::set<uint64_t>> listeners_;
  // Events that must not be lost to a page still starting, kept until it
  // listens for them (a link copied while the program starts).
  std::vector<QueuedEvent> held_;

  struct Shared {
    std::mutex mu;
    EventBatch queue;
    bool scheduled = false;
    bool open = true;
    Bridge* bridge = nullptr;  // read on the main thread only
  };
  std::shared_ptr<Shared> shared_;

  // Calls taken and not yet answered; main thread only. Each entry is shared
  // with the call's answer channel, which removes it when it answers.
  struct PendingCall;
  struct Pending {
    uint64_t next = 1;
    std::map<uint64_t, std::shared_ptr<PendingCall>> calls;
  };
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  commands::Reply reply_channel(WebKitScriptMessageReply* reply);
  static void push(const std::shared_ptr<Shared>& shared, std::string_view event,
                   std::string payload_json);
};

// What a call still waiting is answered when its page has gone.
inline constexpr std::string_view kPageGoneText = "The page was closed before the answer came.";

// The user script for this run, with the handler name and key filled in.
std::string bridge_script(std::string_view handler, std::string_view key);

}  // namespace halvexa::platform
