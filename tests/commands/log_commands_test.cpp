/*
 * Reads the log back through get_logs, first by way of the dispatcher after appending to its
 * context, then by calling the command's body on a context without a log.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "shared/log.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

TEST(LogCommands, AnswersTheLogOldestFirst) {
  testing::TestApp app;
  Dispatcher d(app.context(), application_commands());
  // An empty log answers an empty array and not null, so a caller can go through the result
  // without a special case.
  EXPECT_EQ(d.call_now("get_logs"), Answer::value_json("[]"));
  append_log(d.context(), "info", "first");
  append_log(d.context(), "warn", "second");
  auto v = json::parse(d.call_now("get_logs").json);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->as_array().size(), 2u);
  EXPECT_EQ(*v->as_array()[0].get_string("message"), "first");
  EXPECT_EQ(*v->as_array()[1].get_string("level"), "warn");
}

TEST(LogCommands, AContextWithoutALogAnswersAnEmptyList) {
  testing::TestApp app;
  auto context = app.context();
  context->log.reset();
  // The dispatcher completes a context that lacks a log, so the body is
  // called directly here.
  CommandTable table = application_commands();
  Args args("get_logs", "{}");
  Call call{"get_logs", args, *context, {}};
  EXPECT_EQ(table.find("get_logs")->body(call), Answer::value_json("[]"));
}

}  // namespace
}  // namespace halvexa::commands
