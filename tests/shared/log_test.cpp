#include "shared/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json.hpp"
#include "shared/context.hpp"
#include "support/recording_host.hpp"

namespace halvexa {
namespace {

TEST(AppLog, KeepsTheLatest500AndSendsEachLine) {
  testing::RecordingHost host;
  AppContext context;
  context.host = host.host();
  context.log = std::make_shared<AppLog>();
  for (int i = 1; i <= 501; ++i) append_log(context, "info", "line " + std::to_string(i));
  auto entries = context.log->entries();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().message, "line 2");
  EXPECT_EQ(entries.back().message, "line 501");
  auto sent = host.events_named("log://message");
  ASSERT_EQ(sent.size(), 501u);
  auto last = json::parse(sent.back().payload);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last->get_string("level"), "info");
  EXPECT_EQ(*last->get_string("message"), "line 501");
  EXPECT_FALSE(last->get_string("timestamp")->empty());
}

TEST(AppLog, WithoutALogTheLineIsStillSentAndLevelsAreKeptAsGiven) {
  testing::RecordingHost host;
  AppContext context;
  context.host = host.host();
  append_log(context, "loud", "");
  auto sent = host.events_named("log://message");
  ASSERT_EQ(sent.size(), 1u);
  auto v = json::parse(sent[0].payload);
  EXPECT_EQ(*v->get_string("level"), "loud");
  EXPECT_EQ(*v->get_string("message"), "");
}

TEST(AppLog, LinesFromSeveralThreadsAreEachKeptOnce) {
  AppContext context;
  context.log = std::make_shared<AppLog>();
  {
    // Both threads are joined at the end of this block, so the count below sees finished writers.
    // 100 + 100 stays under the limit of 500, so a missing line would be a lost write.
    std::jthread a([&] {
      for (int i = 0; i < 100; ++i) append_log(context, "debug", "a");
    });
    std::jthread b([&] {
      for (int i = 0; i < 100; ++i) append_log(context, "debug", "b");
    });
  }
  EXPECT_EQ(context.log->entries().size(), 200u);
}

}  // namespace
}  // namespace halvexa
