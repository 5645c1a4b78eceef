#include "commands/dispatch.hpp"

#include <future>

namespace halvexa::commands {

std::string Answer::envelope() const {
  std::string out;
  if (ok) {
    out = "{\"ok\":true,\"value\":";
    out += json.empty() ? "null" : json;
    out += '}';
  } else {
    out = "{\"ok\":false,\"error\":";
    json::append_escaped(out, error);
    out += '}';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reply

struct Reply::Channel {
  explicit Channel(Sink s) : sink(std::move(s)) {}
  ~Channel() {
    if (!answered.exchange(true) && sink) sink(Answer::failure(std::string(kNoAnswerText)));
  }
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

bool Reply::send(Answer answer) const {
  if (!channel_ || channel_->answered.exchange(true)) return false;
  if (channel_->sink) channel_->sink(std::move(answer));
  return true;
}

bool Reply::answered() const {
  return !channel_ || channel_->answered.load();
}

// ---------------------------------------------------------------------------
// Args

Args::Args(std::string_view command, std::optional<std::string_view> text) : command_(command) {
  if (!text) {
    raw_ = true;
    return;
  }
  // A repeated key keeps its last value, as a script object would.
  auto parsed = json::parse(*text, {json::Duplicates::LastWins});
  if (parsed && parsed->is_object()) {
    object_ = std::move(parsed).value();
  } else if (!parsed) {
    // Text that is not JSON is no argument object at all.
    raw_ = true;
  }
  // Any other JSON value holds no keys: every required key is missing.
}

const json::Value* Args::lookup(std::string_view key) const {
  // The reader already kept only the last of repeated keys.
  return object_.find(key);
}

AppError Args::fail(std::string_view key, std::string_view cause) const {
  return AppError::message(invalid_args_text(command_, key, cause));
}

std::string Args::expected_value_text(std::string_view key) {
  std::string out = "expected a value for key `";
  out += key;
  out += "` but the call carried raw bytes instead of an argument object";
  return out;
}

AppError missing_state_error(std::string_view command) {
  std::string out = "command ";
  out += command;
  out += " needs the application state `state`, which is not available";
  return AppError::message(std::move(out));
}

std::string unknown_command_text(std::string_view name) {
  std::string out = "command ";
  out += name;
  out += " not found";
  return out;
}

// ---------------------------------------------------------------------------
// CommandTable

void CommandTable::add(std::string name, CommandKind kind, Body body) {
  for (auto& c : commands_) {
    if (c.name == name) {
      c.kind = kind;
      c.body = std::move(body);
      return;
    }
  }
  commands_.push_back({std::move(name), kind, std::move(body)});
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

// ---------------------------------------------------------------------------
// Dispatcher

namespace {

Answer run_body(const Command& command, std::optional<std::string_view> args_text,
                const CommandContext& context, std::stop_token stop) {
  Args args(command.name, args_text);
  Call call{command.name, args, context, std::move(stop)};
  if (!command.body) return Answer::failure(std::string(kNoAnswerText));
  return command.body(call);
}

}  // namespace

Dispatcher::Dispatcher(CommandContext context, CommandTable table)
    : context_(std::make_shared<const CommandContext>(std::move(context))),
      table_(std::move(table)) {}

Dispatcher::~Dispatcher() {
  shutdown();
}

void Dispatcher::reap_finished_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Dispatcher::dispatch(std::string_view name, std::optional<std::string_view> args_text,
                          Reply reply) {
  const Command* command = table_.find(name);
  if (!command) return false;

  if (command->kind == CommandKind::Sync) {
    reply.send(run_body(*command, args_text, *context_, std::stop_token{}));
    return true;
  }

  std::lock_guard lock(mu_);
  if (closing_) {
    reply.send(Answer::failure(std::string(kClosingText)));
    return true;
  }
  reap_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> owned_args;
  if (args_text) owned_args.emplace(*args_text);
  Task& task = tasks_.emplace_back();
  task.reply = reply;
  task.done = done;
  // The thread owns copies of everything it touches, so it stays sound if it
  // is still running when the dispatcher is gone.
  task.thread =
      std::thread([command = *command, context = context_, tracker = tracker_,
                   owned_args = std::move(owned_args), reply, done, stop = task.stop.get_token()] {
        std::optional<std::string_view> text;
        if (owned_args) text = *owned_args;
        reply.send(run_body(command, text, *context, stop));
        std::lock_guard lock(tracker->mu);
        done->store(true);
        tracker->cv.notify_all();
      });
  return true;
}

void Dispatcher::shutdown(std::chrono::milliseconds grace) {
  std::list<Task> running;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    running.splice(running.end(), tasks_);
  }
  // Answer first so that no page promise waits for a body that may take a
  // while to notice the stop request.
  for (auto& t : running) {
    t.reply.send(Answer::failure(std::string(kClosingText)));
    t.stop.request_stop();
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  {
    std::unique_lock lock(tracker_->mu);
    tracker_->cv.wait_until(lock, deadline, [&] {
      for (auto& t : running)
        if (!t.done->load()) return false;
      return true;
    });
  }
  for (auto& t : running) {
    if (!t.thread.joinable()) continue;
    if (t.done->load())
      t.thread.join();
    else
      t.thread.detach();
  }
}

Answer Dispatcher::call_now(std::string_view name, std::string_view args_text) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Reply reply([promise](Answer a) { promise->set_value(std::move(a)); });
  if (!dispatch(name, args_text, reply)) return Answer::failure(unknown_command_text(name));
  reply = Reply();  // let an unanswered channel report itself
  return future.get();
}

}  // namespace halvexa::commands
