/*
 * Tests the Dispatcher with small command tables built here: how arguments are read and refused,
 * how names match, what the envelope looks like and on which thread a body runs. Sync bodies run
 * on the caller until use_command_thread moves them to one thread of their own, in call order;
 * Async bodies run elsewhere and may overlap. A Reply carries one answer, whichever comes first,
 * which is how shutdown can answer a call whose body is still running. Such a body stays with the
 * context's task group until close_app_context joins it, so tests release a blocked body before
 * closing the context.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace halvexa::commands {
namespace {

struct Order {
  std::vector<std::string> videos;
  std::string format;
  std::optional<std::string> quality;
};

}  // namespace
}  // namespace halvexa::commands

namespace halvexa::json {
// The specialization has to stand in halvexa::json, hence the closed and reopened namespaces, and
// before the first use that reads or writes an Order. The tuple also sets the order of the keys on
// output, and an empty quality is written as null.
template <>
struct RecordInfo<commands::Order> {
  static constexpr std::string_view name = "Order";
  static constexpr auto fields = std::make_tuple(required("videos", &commands::Order::videos),
                                                 required("format", &commands::Order::format),
                                                 optional("quality", &commands::Order::quality));
};
}  // namespace halvexa::json

namespace halvexa::commands {
namespace {

// Commands that echo what they read, one per argument shape.
CommandTable echo_table() {
  CommandTable t;
  t.add("take_text", CommandKind::Sync, [](const Call& c) {
    // The result holds either the value or a finished error. Returning that error unchanged is
    // what gives the caller the full text with the argument and command names.
    auto id = c.args.required<std::string>("taskId");
    if (!id) return Answer::from_error(id.error());
    return Answer::of(*id);
  });
  t.add("take_optional", CommandKind::Async, [](const Call& c) {
    auto urls = c.args.required<std::vector<std::string>>("urls");
    if (!urls) return Answer::from_error(urls.error());
    auto queries = c.args.optional<std::vector<std::string>>("queries");
    if (!queries) return Answer::from_error(queries.error());
    return Answer::of(queries->value_or(std::vector<std::string>{"<none>"}));
  });
  t.add("take_ids", CommandKind::Sync, [](const Call& c) {
    auto ids = c.args.required<std::vector<uint64_t>>("ids");
    if (!ids) return Answer::from_error(ids.error());
    // Answers only the count, so [1,2] gives 2; the interesting part is which elements the u64
    // reader refuses.
    return Answer::of(ids->size());
  });
  t.add("take_record", CommandKind::Sync, [](const Call& c) {
    // Reads the record and writes it back, so one case covers both directions of RecordInfo.
    auto order = c.args.required<Order>("payload");
    if (!order) return Answer::from_error(order.error());
    return Answer::of(*order);
  });
  t.add("nothing", CommandKind::Sync, [](const Call&) { return Answer::null(); });
  t.add("fails", CommandKind::Async,
        [](const Call&) { return Answer::from_error(AppError::io("disk full")); });
  return t;
}

struct ArgCase {
  const char* command;
  const char* args;
  Answer expected;
};

TEST(Dispatch, ArgumentRules) {
  Dispatcher d(AppContext{}, echo_table());
  const std::string text_err = "invalid args `taskId` for command `take_text`: ";
  // Each row compares the whole Answer, so the error wording is part of the contract. A missing
  // key and a null are different faults for a required argument, while an optional one treats them
  // alike. A wrong element inside a list or record is described by its own type, as with integer
  // `1` in videos.
  const ArgCase cases[] = {
      {"take_text", R"({"taskId":"a1"})", Answer::value_json(R"("a1")")},
      {"take_text", R"({})",
       Answer::failure(text_err + "command take_text missing required key taskId")},
      {"take_text", R"({"taskId":null})",
       Answer::failure(text_err + "invalid type: null, expected a string")},
      {"take_text", R"({"taskId":5})",
       Answer::failure(text_err + "invalid type: integer `5`, expected a string")},
      // Keys nobody reads are ignored, order does not matter, a repeated key keeps its last value.
      {"take_text", R"({"zz":1,"taskId":"x","taskId":"y"})", Answer::value_json(R"("y")")},
      // Not an object: every key is missing.
      {"take_text", R"([1,2])",
       Answer::failure(text_err + "command take_text missing required key taskId")},
      {"take_optional", R"({"urls":[]})", Answer::value_json(R"(["<none>"])")},
      {"take_optional", R"({"urls":[],"queries":null})", Answer::value_json(R"(["<none>"])")},
      {"take_optional", R"({"urls":[],"queries":["q"]})", Answer::value_json(R"(["q"])")},
      {"take_optional", R"({"urls":[],"queries":"q"})",
       Answer::failure("invalid args `queries` for command `take_optional`: invalid type: string "
                       "\"q\", expected a sequence")},
      {"take_optional", R"({"queries":[]})",
       Answer::failure("invalid args `urls` for command `take_optional`: command take_optional "
                       "missing required key urls")},
      {"take_ids", R"({"ids":[1,2]})", Answer::value_json("2")},
      {"take_ids", R"({"ids":["1"]})",
       Answer::failure("invalid args `ids` for command `take_ids`: invalid type: string \"1\", "
                       "expected u64")},
      {"take_ids", R"({"ids":[-1]})",
       Answer::failure("invalid args `ids` for command `take_ids`: invalid value: integer `-1`, "
                       "expected u64")},
      {"take_record", R"({"payload":{"videos":["v"],"format":"mp4"}})",
       Answer::value_json(R"({"videos":["v"],"format":"mp4","quality":null})")},
      {"take_record", R"({"payload":{"format":"mp4"}})",
       Answer::failure("invalid args `payload` for command `take_record`: missing field `videos`")},
      {"take_record", R"({"payload":{"videos":[1],"format":"mp4"}})",
       Answer::failure("invalid args `payload` for command `take_record`: invalid type: integer "
                       "`1`, expected a string")},
      {"nothing", "", Answer::null()},  // no argument object at all is fine without arguments
      {"fails", "{}", Answer::failure("File system error: disk full")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(d.call_now(c.command, c.args), c.expected);
  }
}

TEST(Dispatch, RawBytesBodyFailsOnlyCommandsThatReadArguments) {
  Dispatcher d(AppContext{}, echo_table());
  std::optional<Answer> got;
  auto sink = [&](Answer a) { got = std::move(a); };
  // An empty optional in place of the text means the body was raw bytes. Both commands here are
  // Sync with no command thread, so the sink has run by the time dispatch returns and got can be
  // read at once.
  ASSERT_TRUE(d.dispatch("take_text", std::nullopt, Reply(sink)));
  EXPECT_EQ(got->error,
            "invalid args `taskId` for command `take_text`: expected a value for key `taskId` but "
            "the call carried raw bytes instead of an argument object");
  ASSERT_TRUE(d.dispatch("nothing", std::nullopt, Reply(sink)));
  EXPECT_EQ(*got, Answer::null());
}

TEST(Dispatch, ArgumentTextThatIsNotJsonSaysSo) {
  Dispatcher d(AppContext{}, echo_table());
  // A cut-off object, text that was never JSON, and a byte that is not valid UTF-8.
  for (const char* text : {"{\"taskId\":", "taskId=a1", "\xFF"}) {
    SCOPED_TRACE(text);
    Answer a = d.call_now("take_text", text);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(
        a.error.starts_with("invalid args `taskId` for command `take_text`: expected a "
                            "value for key `taskId` but the arguments could not be read "
                            "as JSON: "))
        << a.error;
    // Unreadable text must not be reported as a raw bytes body; the two faults have separate
    // messages.
    EXPECT_EQ(a.error.find("raw bytes"), std::string::npos);
  }
}

TEST(Dispatch, NameMatchIsExact) {
  Dispatcher d(AppContext{}, echo_table());
  for (const char* name : {"Nothing", " nothing", "nothing ", "nothin", "nothingx", ""}) {
    SCOPED_TRACE(name);
    bool called = false;
    // Kept in a variable because a false return means dispatch has not used the reply; the sender
    // still has to answer it, as the send below does.
    Reply kept([&](Answer) { called = true; });
    EXPECT_FALSE(d.dispatch(name, "{}", kept));
    EXPECT_FALSE(called) << "an unknown name leaves the reply to the host";
    kept.send(Answer::null());
    // call_now has no host to fall back on, so it produces the unknown command text itself.
    EXPECT_EQ(d.call_now(name).error, unknown_command_text(name));
  }
  EXPECT_EQ(unknown_command_text("Get_settings"), "command Get_settings not found");
}

TEST(Dispatch, EnvelopeForms) {
  EXPECT_EQ(Answer::null().envelope(), R"({"ok":true,"value":null})");
  EXPECT_EQ(Answer::of(std::string("a\"b")).envelope(), R"({"ok":true,"value":"a\"b"})");
  // In the raw literal \n is a backslash and an n, so the real newline of the input must come out
  // escaped.
  EXPECT_EQ(Answer::failure("No \"x\"\n").envelope(), R"({"ok":false,"error":"No \"x\"\n"})");
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply r([&](Answer a) { got.push_back(std::move(a)); });
    // Copies share one answer: after r has sent, the copy's send returns false and its text is
    // lost. Leaving the block destroys both and must add nothing, so got stays at one entry.
    Reply copy = r;
    EXPECT_TRUE(r.send(Answer::null()));
    EXPECT_FALSE(copy.send(Answer::failure("late")));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);

  got.clear();
  {
    // Destroyed without a send, the reply answers by itself, so a caller is not left waiting.
    Reply dropped([&](Answer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, kNoAnswerText);
}

// A gate that async bodies wait on, with a deadline so a fault cannot hang the test.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;
  // The predicate is tested under the lock before sleeping, so the last arrival returns at once
  // and its notify wakes the earlier ones. The wait gives the lock up, which is what lets the next
  // caller in to count itself.
  void arrive_and_wait(int expected) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return open || arrived >= expected; });
  }
};

TEST(Dispatch, AsyncCallsRunAtTheSameTime) {
  Gate gate;
  CommandTable t;
  // The first call counts 1 and waits, the second makes it 2 and both go on, so both answer 2. Run
  // one after the other, the first would reach the deadline and answer 1.
  t.add("slow", CommandKind::Async, [&](const Call&) {
    gate.arrive_and_wait(2);  // returns only once both calls are inside the body
    std::lock_guard lock(gate.mu);
    return Answer::of(gate.arrived);
  });
  Dispatcher d(AppContext{}, std::move(t));
  std::promise<Answer> a, b;
  ASSERT_TRUE(d.dispatch("slow", "{}", Reply([&](Answer x) { a.set_value(std::move(x)); })));
  ASSERT_TRUE(d.dispatch("slow", "{}", Reply([&](Answer x) { b.set_value(std::move(x)); })));
  EXPECT_EQ(a.get_future().get(), Answer::value_json("2"));
  EXPECT_EQ(b.get_future().get(), Answer::value_json("2"));
}

TEST(Dispatch, ShutdownAnswersRunningCallsAndStopsThem) {
  std::promise<void> started;
  CommandTable t;
  t.add("wait_for_stop", CommandKind::Async, [&](const Call& c) {
    // A promise can be set only once, so a second run of this body would throw; the call made
    // after shutdown must not get this far.
    started.set_value();
    // The deadline ends the loop even if the stop request never arrives.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c.stop.stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Answer::of(std::string("finished"));
  });
  std::vector<Answer> got;
  std::mutex mu;
  auto sink = [&](Answer a) {
    std::lock_guard lock(mu);
    got.push_back(std::move(a));
  };
  {
    Dispatcher d(AppContext{}, std::move(t));
    ASSERT_TRUE(d.dispatch("wait_for_stop", "{}", Reply(sink)));
    // Without this wait, shutdown could come before the body has begun, and the test would not
    // cover a running call.
    started.get_future().wait();
    d.shutdown();
    // The name is known, so dispatch still returns true, but the reply gets the closing text and
    // the body is not started.
    ASSERT_TRUE(d.dispatch("wait_for_stop", "{}", Reply(sink)));  // after shutdown
  }
  std::lock_guard lock(mu);
  // Two calls, two answers: the text the first body returns after the stop must not arrive as a
  // third.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error, kClosingText);
  EXPECT_EQ(got[1].error, kClosingText);
}

TEST(Dispatch, ShutdownAnswersAtOnceAndTheContextJoinsABodyThatIgnoresTheStop) {
  auto release = std::make_shared<std::promise<void>>();
  // Set by the body just before it returns, so it tells whether the body was really joined or
  // merely left behind.
  std::atomic<bool> finished{false};
  CommandTable t;
  t.add("stubborn", CommandKind::Async, [release, &finished](const Call& c) {
    release->get_future().wait();
    // The context is still there although the dispatcher is gone.
    Answer a = Answer::of(c.context.asset_scope == nullptr);
    finished = true;
    return a;
  });
  auto context = make_app_context();
  std::promise<Answer> answer;
  {
    Dispatcher d(context, std::move(t));
    ASSERT_TRUE(d.dispatch("stubborn", "{}", Reply([&](Answer a) { answer.set_value(a); })));
    // The body ignores the stop, so the 20 ms grace runs out and the return value counts it as the
    // one still running. The caller has its closing answer all the same.
    EXPECT_EQ(d.shutdown(std::chrono::milliseconds(20)), 1u);
    EXPECT_EQ(answer.get_future().get().error, kClosingText);
  }
  EXPECT_FALSE(finished);
  EXPECT_EQ(context->tasks->running(), 1u) << "still owned by the task group, not detached";
  // The release has to come before the close, since the body cannot end without it and the close
  // is expected to leave no threads.
  release->set_value();
  EXPECT_EQ(close_app_context(*context).threads_left, 0u);
  EXPECT_TRUE(finished);
}

TEST(Dispatch, AThrowingBodyAnswersTheApplicationErrorAndTheProgramGoesOn) {
  CommandTable t;
  // The text of a std::exception goes to the log only; the caller sees the general message. The
  // next command throws an int, which has no text, and is logged as an unknown exception.
  t.add("throws_sync", CommandKind::Sync,
        [](const Call&) -> Answer { throw std::runtime_error("bad state"); });
  t.add("throws_async", CommandKind::Async, [](const Call&) -> Answer { throw 7; });
  t.add("fine", CommandKind::Async, [](const Call&) { return Answer::null(); });
  auto context = make_app_context();
  Dispatcher d(context, std::move(t));
  EXPECT_EQ(d.call_now("throws_sync"), Answer::failure("Application error."));
  EXPECT_EQ(d.call_now("throws_async"), Answer::failure("Application error."));
  EXPECT_EQ(d.call_now("fine"), Answer::null());
  auto entries = context->log->entries();
  // Two entries for three calls: the command that succeeds logs nothing.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[0].message, "command throws_sync failed: bad state");
  EXPECT_EQ(entries[1].message, "command throws_async failed: unknown exception");
}

TEST(Dispatch, SyncRunsOnTheCallingThreadAndAsyncDoesNot) {
  CommandTable t;
  std::thread::id seen_sync, seen_async;
  t.add("s", CommandKind::Sync, [&](const Call&) {
    seen_sync = std::this_thread::get_id();
    return Answer::null();
  });
  t.add("a", CommandKind::Async, [&](const Call&) {
    seen_async = std::this_thread::get_id();
    return Answer::null();
  });
  Dispatcher d(AppContext{}, std::move(t));
  bool answered_inline = false;
  // The flag is read right after dispatch, with no waiting, so it proves that the reply was sent
  // inside the call.
  d.dispatch("s", "{}", Reply([&](Answer) { answered_inline = true; }));
  EXPECT_TRUE(answered_inline);
  EXPECT_EQ(seen_sync, std::this_thread::get_id());
  // call_now returns only with the answer, so the body has already stored its thread id when it is
  // compared.
  d.call_now("a");
  EXPECT_NE(seen_async, std::this_thread::get_id());
}

// With the command thread, a synchronous body that blocks (a slow disk, a
// lock another task holds) no longer holds the caller, which is the
// window's loop; the calls still run one at a time, in call order.
TEST(Dispatch, OnTheCommandThreadSyncCallsLeaveTheCallerFreeAndKeepTheirOrder) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  std::mutex mu;
  std::vector<std::string> ran;
  std::thread::id body_thread;
  // inside counts the bodies now running and most_inside keeps its highest value, which would
  // reach 2 if two ever overlapped.
  int inside = 0, most_inside = 0;
  CommandTable t;
  t.add("record", CommandKind::Sync, [&](const Call& c) {
    auto id = c.args.required<std::string>("taskId");
    {
      // This lock ends before the wait below. Held across it, a second body would stop at the
      // mutex uncounted, and the overlap would go unseen.
      std::lock_guard lock(mu);
      body_thread = std::this_thread::get_id();
      most_inside = std::max(most_inside, ++inside);
    }
    if (*id == "blocked") released.wait();
    std::lock_guard lock(mu);
    --inside;
    ran.push_back(*id);
    return Answer::of(*id);
  });
  Dispatcher d(make_app_context(), std::move(t));
  // Switched on before the first dispatch, so all four calls go through the command thread.
  d.use_command_thread();

  // Sized once and never grown, because the replies refer to its elements by index from another
  // thread.
  std::vector<std::promise<Answer>> answers(4);
  std::vector<std::future<Answer>> futures;
  for (auto& a : answers) futures.push_back(a.get_future());
  const char* ids[] = {"blocked", "b", "c", "d"};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(d.dispatch("record", std::string(R"({"taskId":")") + ids[i] + R"("})",
                           Reply([&, i](Answer a) { answers[i].set_value(std::move(a)); })));
  // Every dispatch returned while the first body is still blocked.
  EXPECT_EQ(futures[0].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release->set_value();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(futures[i].get(), Answer::of(std::string(ids[i])));
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"blocked", "b", "c", "d"}));
  EXPECT_EQ(most_inside, 1) << "two synchronous bodies never run at once";
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(Dispatch, ShutdownAnswersTheCommandThreadsCallsAndStopsIt) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  std::promise<void> started;
  std::atomic<int> bodies{0};
  CommandTable t;
  t.add("hold", CommandKind::Sync, [&](const Call&) {
    // Only the first body blocks. A later one would run straight through and raise the count,
    // which the check at the end would show.
    if (bodies++ == 0) {
      started.set_value();
      released.wait();
    }
    return Answer::of(std::string("ran"));
  });
  auto context = make_app_context();
  std::vector<Answer> got;
  std::mutex mu;
  auto sink = [&](Answer a) {
    std::lock_guard lock(mu);
    got.push_back(std::move(a));
  };
  {
    Dispatcher d(context, std::move(t));
    d.use_command_thread();
    ASSERT_TRUE(d.dispatch("hold", "{}", Reply(sink)));
    // Makes sure that the first body occupies the command thread, so the second call can only
    // queue.
    started.get_future().wait();
    ASSERT_TRUE(d.dispatch("hold", "{}", Reply(sink)));  // waits behind the first
    // Only the held body is left; the grace is long enough for the idle
    // lanes to end on a machine busy with other work.
    EXPECT_EQ(d.shutdown(std::chrono::milliseconds(5000)), 1u);
    ASSERT_TRUE(d.dispatch("hold", "{}", Reply(sink)));  // after shutdown
    {
      // The lock ends with this block, before the body is released, so that the sink could still
      // take it and a stray answer would be recorded.
      std::lock_guard lock(mu);
      ASSERT_EQ(got.size(), 3u);
      for (const auto& a : got) EXPECT_EQ(a.error, kClosingText);
    }
    release->set_value();
  }
  // Joins the held body. It uses released and bodies by reference, so it must end before the test
  // returns, and only then are the counts below final.
  EXPECT_EQ(close_app_context(*context).threads_left, 0u);
  EXPECT_EQ(bodies, 1) << "the waiting and the late call never ran";
  std::lock_guard lock(mu);
  EXPECT_EQ(got.size(), 3u) << "the running body's own answer is dropped";
}

TEST(Dispatch, MissingStateText) {
  // The text names the command that was called, so the reader can tell which one lacked its state.
  EXPECT_EQ(app_error_message(missing_state_error("start_downloads")),
            "command start_downloads needs the application state `state`, which is not available");
}

}  // namespace
}  // namespace halvexa::commands
