#include "commands/dispatch.hpp"

#include <exception>
#include <future>

#include "commands/contract.hpp"
#include "shared/log.hpp"

namespace halvexa::commands {

std::string Answer::envelope() const {
  std::string out;
  if (ok) {
    // Sized at once: a long queue's value is megabytes, and growing for the
    // closing brace would copy it twice.
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    const std::string_view value = json.empty() ? std::string_view("null") : std::string_view(json);
    out.reserve(head.size() + value.size() + 1);
    out += head;
    out += value;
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
    unreadable_ = true;
    return;
  }
  // A repeated key keeps its last value, as a script object would.
  auto parsed = json::parse(*text, {json::Duplicates::LastWins});
  if (parsed && parsed->is_object()) {
    object_ = std::move(parsed).value();
  } else if (!parsed) {
    // Text that is not JSON is no argument object at all.
    unreadable_ = true;
    json_fault_ = parsed.error().detail;
    if (json_fault_.empty()) json_fault_ = "not JSON";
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

std::string Args::unreadable_cause(std::string_view key) const {
  std::string out = "expected a value for key `";
  out += key;
  if (json_fault_.empty()) {
    out += "` but the call carried raw bytes instead of an argument object";
  } else {
    out += "` but the arguments could not be read as JSON: ";
    out += json_fault_;
  }
  return out;
}

AppError missing_state_error(std::string_view command) {
  // The page shows this text; it names the parameter as the command table does.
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

void CommandTable::add(std::string name, Body body) {
  auto kind = contract::command_kind(name);
  add(std::move(name), kind.value_or(CommandKind::Async), std::move(body));
}

void CommandTable::set_lane(std::string_view name, CommandLane lane) {
  for (auto& c : commands_)
    if (c.name == name) c.lane = lane;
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
                const AppContext& context, std::stop_token stop) {
  std::string fault;
  try {
    Args args(command.name, args_text);
    Call call{command.name, args, context, std::move(stop)};
    if (!command.body) return Answer::failure(std::string(kNoAnswerText));
    return command.body(call);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  try {
    append_log(context, "error", "command " + command.name + " failed: " + fault);
  } catch (...) {
  }
  return Answer::from_error(AppError::application(fault));
}

// The close asks a body to stop before it answers the call "closing"; a
// body that ends in between (its wait cut short by that stop) must not answer
// first with what the stop made of it.
Answer stopped_answer(const std::stop_token& stop, Answer answer) {
  if (stop.stop_requested()) return Answer::failure(std::string(kClosingText));
  return answer;
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppContext> context, CommandTable table)
    : context_(std::move(context)), table_(std::move(table)) {
  if (!context_) context_ = make_app_context();
  complete_app_context(*context_);
}

Dispatcher::Dispatcher(AppContext context, CommandTable table)
    : Dispatcher(make_app_context(std::move(context)), std::move(table)) {}

Dispatcher::~Dispatcher() {
  shutdown();
}

bool Dispatcher::dispatch(std::string_view name, std::optional<std::string_view> args_text,
                          Reply reply) {
  const Command* command = table_.find(name);
  if (!command) return false;

  if (command->kind == CommandKind::Sync) {
    std::shared_ptr<Lane> lane;
    {
      std::lock_guard lock(mu_);
      lane = lanes_[static_cast<std::size_t>(command->lane)];
      if (closing_ && lane) {
        reply.send(Answer::failure(std::string(kClosingText)));
        return true;
      }
    }
    if (!lane) {
      reply.send(run_body(*command, args_text, *context_, context_->tasks->stop_token()));
      return true;
    }
    std::optional<std::string> owned_args;
    if (args_text) owned_args.emplace(*args_text);
    {
      std::lock_guard lock(lane->mu);
      lane->waiting.push_back({*command, std::move(owned_args), std::move(reply)});
    }
    lane->cv.notify_one();
    return true;
  }

  std::lock_guard lock(mu_);
  std::erase_if(pending_, [](const Pending& p) { return p.task.done(); });
  if (closing_) {
    reply.send(Answer::failure(std::string(kClosingText)));
    return true;
  }
  std::optional<std::string> owned_args;
  if (args_text) owned_args.emplace(*args_text);
  // The task holds copies of the command and the reply; the context outlives
  // it, since the context's group joins its tasks before the context goes.
  TaskHandle task = context_->tasks->spawn(
      command->name, [command = *command, context = context_.get(), tracker = tracker_,
                      owned_args = std::move(owned_args), reply](std::stop_token stop) {
        std::optional<std::string_view> text;
        if (owned_args) text = *owned_args;
        Answer answer = run_body(command, text, *context, stop);
        reply.send(stopped_answer(stop, std::move(answer)));
        std::lock_guard done(tracker->mu);
        tracker->cv.notify_all();
      });
  if (!task) {
    reply.send(Answer::failure(std::string(kClosingText)));
    return true;
  }
  pending_.push_back({std::move(task), reply});
  return true;
}

std::shared_ptr<Dispatcher::Lane> Dispatcher::start_lane(std::size_t index,
                                                         const std::string& name) {
  auto lane = std::make_shared<Lane>();
  TaskHandle task = context_->tasks->spawn(
      name, [lane, context = context_.get(), tracker = tracker_](std::stop_token stop) {
        while (true) {
          std::optional<Lane::Job> job;
          {
            std::unique_lock wait(lane->mu);
            // A call still waiting at the stop is the close's to answer.
            if (!lane->cv.wait(wait, stop, [&] { return !lane->waiting.empty(); }) ||
                stop.stop_requested())
              break;
            job.emplace(std::move(lane->waiting.front()));
            lane->waiting.pop_front();
            lane->running = job->reply;
          }
          std::optional<std::string_view> text;
          if (job->args) text = *job->args;
          Answer answer = run_body(job->command, text, *context, stop);
          job->reply.send(stopped_answer(stop, std::move(answer)));
          std::lock_guard done(lane->mu);
          lane->running.reset();
        }
        std::lock_guard done(tracker->mu);
        tracker->cv.notify_all();
      });
  if (!task) return nullptr;
  lane_tasks_[index] = std::move(task);
  return lane;
}

void Dispatcher::use_command_thread() {
  std::lock_guard lock(mu_);
  if (lanes_[0] || closing_) return;
  // No thread: the calls run on the caller's thread, as before.
  auto main = start_lane(static_cast<std::size_t>(CommandLane::Main), "commands");
  if (!main) return;
  auto queue = start_lane(static_cast<std::size_t>(CommandLane::Queue), "queue commands");
  lanes_[static_cast<std::size_t>(CommandLane::Main)] = main;
  // Without a second thread the queue's commands share the first.
  lanes_[static_cast<std::size_t>(CommandLane::Queue)] = queue ? queue : main;
}

std::size_t Dispatcher::shutdown(std::chrono::milliseconds grace) {
  std::list<Pending> running;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    running.splice(running.end(), pending_);
  }
  // Every body is asked to stop before any call is answered "closing", so
  // that a body still waiting (for a store's lock, say) sees the stop when
  // it gets there and writes nothing after that answer.
  for (auto& task : lane_tasks_)
    if (task) task.request_stop();
  for (auto& p : running) p.task.request_stop();
  for (std::size_t i = 0; i < kLanes; ++i) {
    const auto& lane = lanes_[i];
    if (!lane || (i > 0 && lane == lanes_[0])) continue;
    // The waiting calls never run; the one running is answered now, and its
    // body's own answer is dropped.
    std::list<Lane::Job> waiting;
    {
      std::lock_guard lock(lane->mu);
      waiting.splice(waiting.end(), lane->waiting);
      if (lane->running) lane->running->send(Answer::failure(std::string(kClosingText)));
    }
    for (auto& job : waiting) job.reply.send(Answer::failure(std::string(kClosingText)));
  }
  for (auto& task : lane_tasks_)
    if (task) running.push_back({task, Reply()});
  // Answered now, so that no page promise waits for a body that may take a
  // while to notice the stop request.
  for (auto& p : running) p.reply.send(Answer::failure(std::string(kClosingText)));
  auto all_done = [&] {
    for (auto& p : running)
      if (!p.task.done()) return false;
    return true;
  };
  // A task counts as done a moment after its body has signalled, so the
  // wait looks again now and then.
  auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(tracker_->mu);
  while (!all_done() && std::chrono::steady_clock::now() < deadline)
    tracker_->cv.wait_for(lock, std::chrono::milliseconds(5));
  std::size_t left = 0;
  for (auto& p : running)
    if (!p.task.done()) ++left;
  return left;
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
