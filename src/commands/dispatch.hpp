#pragma once
// The named commands the page calls: a table of bodies, the reading of their
// arguments, and a dispatcher that answers every call exactly once.
//
// The dispatcher knows nothing about windows: a call is a name, the argument
// text the page sent and a reply channel. Every body gets the application
// context. Synchronous commands run on the calling thread (the host calls
// from its main loop); asynchronous ones are tasks of the context's task
// group. A body that throws answers the Application error ("Application
// error.") and leaves an "error" line in the log; the program goes on.
// Tests drive it with `call_now`.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/contract.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "shared/context.hpp"

namespace halvexa::commands {

// What a call answers: a JSON value, or one error text the page shows as is.
struct Answer {
  bool ok = true;
  std::string json = "null";  // the value, when ok
  std::string error;          // the text, when not ok

  static Answer value_json(std::string json_text) { return {true, std::move(json_text), {}}; }
  static Answer null() { return {true, "null", {}}; }
  static Answer failure(std::string text) { return {false, "null", std::move(text)}; }
  static Answer from_error(const AppError& error) { return failure(app_error_message(error)); }

  template <class T>
  static Answer of(const T& value) {
    return value_json(json::to_json(value));
  }
  template <class T>
  static Answer of(const Result<T>& result) {
    return result ? of(*result) : from_error(result.error());
  }
  static Answer of(const Status& status) { return status ? null() : from_error(status.error()); }

  // The envelope the page's bridge unpacks: {"ok":true,"value":V} or
  // {"ok":false,"error":"text"}.
  std::string envelope() const;

  bool operator==(const Answer&) const = default;
};

// Text of a call that was still running when the application closed.
inline constexpr std::string_view kClosingText = "The application is closing.";
// Text of a call whose body ended without answering; a fault, but the page
// must still get its promise settled.
inline constexpr std::string_view kNoAnswerText = "The command ended without an answer.";

// A one-shot answer channel. Copies share the channel: the first answer is
// delivered, later ones are dropped, and a channel dropped unanswered delivers
// kNoAnswerText, so no caller waits forever.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;
  Reply() = default;
  explicit Reply(Sink sink);

  // True when this answer was the one delivered.
  bool send(Answer answer) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// The arguments of one call, read by key with the command's error texts.
class Args {
 public:
  // `text` is the JSON the page sent; nullopt when the call carried raw bytes
  // instead of an argument object.
  Args(std::string_view command, std::optional<std::string_view> text);

  // A key that must be present and hold a T (null is a wrong type).
  template <class T>
  Result<T> required(std::string_view key) const {
    if (unreadable_) return fail(key, unreadable_cause(key));
    const json::Value* v = lookup(key);
    if (!v) return fail(key, missing_arg_message(command_, key));
    auto read = json::from_value<T>(*v);
    if (!read) return fail(key, read.error().detail);
    return std::move(read).value();
  }

  // A key that may be missing or null; any other value must be a T.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    if (unreadable_) return fail(key, unreadable_cause(key));
    const json::Value* v = lookup(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto read = json::from_value<T>(*v);
    if (!read) return fail(key, read.error().detail);
    return std::optional<T>(std::move(read).value());
  }

  std::string_view command() const { return command_; }

 private:
  const json::Value* lookup(std::string_view key) const;
  AppError fail(std::string_view key, std::string_view cause) const;
  std::string unreadable_cause(std::string_view key) const;

  std::string command_;
  json::Value object_;
  bool unreadable_ = false;  // raw bytes, or text that is not JSON
  std::string json_fault_;   // the reader's description, for text that is not JSON
};

// The failure a body answers when it needs a slot of the application context
// (the download queue, the media-tool jobs) that is empty.
AppError missing_state_error(std::string_view command);

struct Call {
  std::string_view name;
  const Args& args;
  const AppContext& context;
  // Asked to stop when the application closes (asynchronous calls also
  // when their task is stopped).
  std::stop_token stop;
};

using Body = std::function<Answer(const Call&)>;

// Which command thread runs a synchronous command. The download queue's
// commands never wait for a store file (the ends they make go into the
// history without waiting for its lock), so a store that is slow to lock (a
// busy drive, another process's write) never holds them up: they have a
// thread of their own, and keep their call order among themselves.
enum class CommandLane { Main, Queue };

struct Command {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  Body body;
  CommandLane lane = CommandLane::Main;
};

class CommandTable {
 public:
  // A second command of the same name replaces the first.
  void add(std::string name, CommandKind kind, Body body);
  // A command of the shared contract (config/contract.json), with the kind
  // the contract gives it. A name outside the contract is added as
  // asynchronous, which the contract test reports.
  void add(std::string name, Body body);
  // Moves a command to another command thread; an unknown name is ignored.
  void set_lane(std::string_view name, CommandLane lane);
  // Exact, case-sensitive match; no trimming, no prefixes.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// Every application command, the table the host installs.
CommandTable application_commands();

class Dispatcher {
 public:
  // The context is completed with make_app_context where it lacks a log or a
  // task group.
  Dispatcher(std::shared_ptr<AppContext> context, CommandTable table);
  Dispatcher(AppContext context, CommandTable table);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool handles(std::string_view name) const { return table_.find(name) != nullptr; }
  const CommandTable& table() const { return table_; }

  // Runs the synchronous commands, one at a time and in the order of their
  // calls, on a thread of their own instead of the caller's: the window's
  // loop, which delivers the calls, then never waits on a body's file
  // write, lock or network call. Before it, they run on the caller's thread.
  // Each CommandLane has its own thread; the order holds within a lane.
  void use_command_thread();

  // Takes one call. Returns false, leaving `reply` untouched, when the name is
  // not a command. A synchronous command is answered before this returns
  // (from the command thread, once started, in call order); an asynchronous
  // one from its own thread. `args_text` is the argument JSON,
  // nullopt for a raw-bytes body.
  bool dispatch(std::string_view name, std::optional<std::string_view> args_text, Reply reply);

  // Answers every call still running with kClosingText, asks their tasks to
  // stop and waits up to `grace` for them. A body still running then stays a
  // task of the context's group, which close_app_context joins. Later
  // asynchronous calls are answered with kClosingText at once. Returns how
  // many bodies still run. Idempotent; the destructor calls it.
  std::size_t shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  const AppContext& context() const { return *context_; }
  const std::shared_ptr<AppContext>& shared_context() const { return context_; }

  // For tests and tools: one call answered synchronously, waiting for an
  // asynchronous body. Unknown names answer the host's unknown-command text.
  Answer call_now(std::string_view name, std::string_view args_text = "{}");

 private:
  // Shared with the tasks, which may outlive the dispatcher.
  struct Tracker {
    std::mutex mu;
    std::condition_variable cv;
  };
  struct Pending {
    TaskHandle task;
    Reply reply;
  };

  // The synchronous commands waiting for the command thread, and the one it
  // runs; shared with that thread.
  struct Lane {
    struct Job {
      Command command;
      std::optional<std::string> args;
      Reply reply;
    };
    std::mutex mu;
    std::condition_variable_any cv;
    std::list<Job> waiting;
    std::optional<Reply> running;
  };

  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Tracker> tracker_ = std::make_shared<Tracker>();
  // Starts the thread of one lane; nothing when no thread can be made.
  std::shared_ptr<Lane> start_lane(std::size_t index, const std::string& name);

  static constexpr std::size_t kLanes = 2;
  // Indexed by CommandLane; empty until use_command_thread.
  std::shared_ptr<Lane> lanes_[kLanes];
  TaskHandle lane_tasks_[kLanes];
  CommandTable table_;
  std::mutex mu_;
  std::list<Pending> pending_;
  bool closing_ = false;
};

// The text a name outside every table gets.
std::string unknown_command_text(std::string_view name);

}  // namespace halvexa::commands
