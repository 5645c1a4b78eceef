#include "bridge.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "bridge_script.hpp"
#include "commands/permissions.hpp"
#include "config/app_config.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "main_thread.hpp"
#include "records/events.hpp"

namespace halvexa::platform {

namespace {

// The clipboard's links are announced once per copy; a page that is still
// starting must get them when it listens.
bool held_until_listened(std::string_view event) {
  return event == kEventClipboardUrls;
}
constexpr std::size_t kMaxHeld = 16;

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// A string property of the message object, or nothing.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return out;
}

// An answer travels as the text of the reply's error message, which the
// injected script unpacks. A reply value must be made in the script context
// WebKit currently reads messages in, which it replaces after ten idle
// seconds and does not expose: a value made in an older context (kept for a
// call that ran longer) or in a context of our own breaks WebKit's heap when
// it is sent, and a kept context's VM is then destroyed by our release. The
// error message needs no context at all.
void return_envelope(WebKitScriptMessageReply* reply, const std::string& envelope) {
  webkit_script_message_reply_return_error_message(reply, envelope.c_str());
}

}  // namespace

// One call the page is waiting for. The answer channel holds the reference.
struct Bridge::PendingCall {
  WebKitScriptMessageReply* reply;
  bool answered = false;
};

commands::Reply Bridge::reply_channel(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  const uint64_t id = pending_->next++;
  auto call = std::make_shared<PendingCall>(PendingCall{reply});
  pending_->calls.emplace(id, call);
  std::weak_ptr<Pending> pending = pending_;
  // The channel answers exactly once; a channel that is never used answers
  // on its own, so the reference taken here is always released.
  return commands::Reply([call, pending, id](commands::Answer answer) {
    // WebKit is touched on the main thread only.
    run_on_main([call, pending, id, envelope = answer.envelope()] {
      if (!call->answered) return_envelope(call->reply, envelope);
      webkit_script_message_reply_unref(call->reply);
      if (auto p = pending.lock()) p->calls.erase(id);
    });
  });
}

void Bridge::page_gone() {
  listeners_.clear();
  const std::string envelope = commands::Answer::failure(std::string(kPageGoneText)).envelope();
  for (auto& [id, call] : pending_->calls) {
    if (call->answered) continue;
    call->answered = true;
    return_envelope(call->reply, envelope);
  }
  pending_->calls.clear();
}

std::string bridge_script(std::string_view handler, std::string_view key) {
  std::string script = kBridgeScript;
  for (auto [mark, value] : {std::pair{"@PAGE_SCHEME@", config::kPageScheme},
                             std::pair{"@PAGE_HOST@", config::kPageHost},
                             std::pair{"@ASSET_SCHEME@", config::kAssetScheme},
                             std::pair{"@HANDLER@", handler}, std::pair{"@KEY@", key}})
    script = text::replace_all(script, mark, value);
  return script;
}

Bridge::Bridge() : key_(random_key()), shared_(std::make_shared<Shared>()) {
  shared_->bridge = this;
}

Bridge::~Bridge() {
  detach();
}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  manager_ = manager;
  view_ = view;
  std::string pattern = std::string(config::kPageOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  std::string source = bridge_script(handler_name_, key_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  std::string signal = "script-message-with-reply-received::" + handler_name_;
  message_signal_ = g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, handler_name_.c_str(), nullptr);
  load_signal_ = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::detach() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->open = false;
    shared_->queue.clear();
    shared_->bridge = nullptr;
  }
  if (manager_ && message_signal_) {
    g_signal_handler_disconnect(manager_, message_signal_);
    webkit_user_content_manager_unregister_script_message_handler(manager_, handler_name_.c_str());
  }
  if (view_ && load_signal_) g_signal_handler_disconnect(view_, load_signal_);
  message_signal_ = load_signal_ = 0;
  manager_ = nullptr;
  view_ = nullptr;
  listeners_.clear();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  return TRUE;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->listeners_.clear();
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  commands::Reply channel = reply_channel(reply);

  // Only the main frame of our own page holds the key; anything else that
  // reaches the handler is refused before its name is even looked at.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  bool from_page = jsc_value_is_object(message) && string_property(message, "key") == key_ && uri &&
                   commands::is_page_origin(uri);
  auto name = from_page ? string_property(message, "cmd") : std::nullopt;
  if (!name) {
    channel.send(commands::Answer::failure("Calls are accepted only from the application's page."));
    return;
  }
  bool raw = bool_property(message, "raw");
  std::optional<std::string> args_text;
  if (!raw) args_text = string_property(message, "args").value_or("{}");
  std::optional<std::string_view> args_view;
  if (args_text) args_view = *args_text;

  static const commands::CommandTable no_commands;
  const auto& table = dispatcher_ ? dispatcher_->table() : no_commands;
  switch (commands::grant_for(table, *name)) {
    case commands::CallGrant::Application:
      dispatcher_->dispatch(*name, args_view, channel);
      return;
    case commands::CallGrant::Framework: {
      commands::Args args(*name, args_view);
      channel.send(run_framework(*name, args));
      return;
    }
    case commands::CallGrant::Refused:
      channel.send(commands::Answer::failure(commands::refused_command_text(*name)));
      return;
    case commands::CallGrant::Unknown:
      channel.send(commands::Answer::failure(commands::unknown_command_text(*name)));
      return;
  }
}

commands::Answer Bridge::run_framework(std::string_view name, const commands::Args& args) {
  using commands::Answer;
  if (name == config::kEventListen || name == config::kEventUnlisten) {
    auto event = args.required<std::string>("event");
    if (!event) return Answer::from_error(event.error());
    if (!commands::is_valid_event_name(*event))
      return Answer::failure("The event name " + *event + " is not valid.");
    bool listen = name == config::kEventListen;
    auto id = args.required<uint64_t>(listen ? "handler" : "eventId");
    if (!id) return Answer::from_error(id.error());
    if (listen) {
      listeners_[*event].insert(*id);
      auto kept = std::stable_partition(held_.begin(), held_.end(),
                                        [&](const QueuedEvent& e) { return e.event != *event; });
      for (auto it = kept; it != held_.end(); ++it)
        push(shared_, it->event, std::move(it->payload));
      held_.erase(kept, held_.end());
      return Answer::of(*id);
    }
    auto it = listeners_.find(*event);
    if (it != listeners_.end()) {
      it->second.erase(*id);
      if (it->second.empty()) listeners_.erase(it);
    }
    return Answer::null();
  }
  if (name == config::kOpenerOpenUrl) {
    auto url = args.required<std::string>("url");
    if (!url) return Answer::from_error(url.error());
    // Choosing the program that opens the address is not granted.
    auto with = args.optional<std::string>("with");
    if (!with) return Answer::from_error(with.error());
    if (*with || !commands::opener_url_allowed(*url))
      return Answer::failure(commands::opener_refused_text(*url));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "The address could not be opened.";
      g_clear_error(&error);
      return Answer::failure(text);
    }
    return Answer::null();
  }
  return Answer::failure(commands::refused_command_text(name));
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  push(shared_, event, std::move(payload_json));
}

std::function<void(std::string_view, std::string)> Bridge::emitter() const {
  return [shared = shared_](std::string_view event, std::string payload_json) {
    push(shared, event, std::move(payload_json));
  };
}

void Bridge::push(const std::shared_ptr<Shared>& shared, std::string_view event,
                  std::string payload_json) {
  std::lock_guard lock(shared->mu);
  if (!shared->open) return;
  shared->queue.push(event, std::move(payload_json));
  if (shared->scheduled) return;
  shared->scheduled = true;
  // The idle source keeps the shared block alive until it has run.
  auto* keep = new std::shared_ptr<Shared>(shared);
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, keep,
                  [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
}

gboolean Bridge::drain_events(gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  std::vector<QueuedEvent> batch;
  Bridge* bridge = nullptr;
  {
    std::lock_guard lock(shared->mu);
    batch = shared->queue.take();
    shared->scheduled = false;
    bridge = shared->open ? shared->bridge : nullptr;
  }
  if (bridge) bridge->deliver(std::move(batch));
  return G_SOURCE_REMOVE;
}

void Bridge::deliver(std::vector<QueuedEvent> batch) {
  if (!view_) return;
  // One script call for the whole turn. The batch travels as an argument,
  // never as script text: a JSON list of event names and payload texts.
  std::string list = "[";
  std::size_t count = 0;
  for (auto& e : batch) {
    auto it = listeners_.find(e.event);
    if (it == listeners_.end() || it->second.empty()) {
      if (held_until_listened(e.event)) {
        if (held_.size() == kMaxHeld) held_.erase(held_.begin());
        held_.push_back(std::move(e));
      }
      continue;
    }
    if (count++) list += ',';
    json::append_escaped(list, e.event);
    list += ',';
    json::append_escaped(list,
                         text::is_valid_utf8(e.payload) ? e.payload : text::lossy_utf8(e.payload));
  }
  if (count == 0) return;
  list += ']';
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(key_.c_str()));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(list.c_str()));
  // WebKit only reads the arguments and never takes over a floating
  // reference: sunk and dropped here, or every batch would stay in memory.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(
      view_,
      "const ipc = window.__HALVEXA_IPC__; if (!ipc) return false;"
      " const list = JSON.parse(batch);"
      " for (let i = 0; i + 1 < list.length; i += 2) ipc.__deliver(k, list[i], list[i + 1]);"
      " return true;",
      -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace halvexa::platform
