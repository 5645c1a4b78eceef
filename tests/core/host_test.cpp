/*
 * Checks that a Host without callbacks ignores events and that the recording host loses none when
 * several threads emit at once.
 */
#include "core/host.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/recording_host.hpp"

namespace halvexa {
namespace {

TEST(Host, EmptyCallbacksAreSkipped) {
  Host empty;
  emit_event(empty, "download://status", "{}");  // must not crash
}

TEST(Host, RecordingHostKeepsEventsInOrderAcrossThreads) {
  testing::RecordingHost recorder;
  const Host host = recorder.host();
  emit_event(host, "app://notice", R"({"title":"a","body":"b"})");
  // Four threads emit 50 events each, so 1 + 200 + 1 gives 202. Joining them before the last event
  // fixes the first and last places; the order among the 200 stays open.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&host] {
      for (int i = 0; i < 50; ++i) emit_event(host, "download://progress", "{}");
    });
  }
  for (auto& t : threads) t.join();
  emit_event(host, "log://message", "{}");

  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 202u);
  EXPECT_EQ(events.front().name, "app://notice");
  EXPECT_EQ(events.front().payload, R"({"title":"a","body":"b"})");
  EXPECT_EQ(events.back().name, "log://message");
  EXPECT_EQ(recorder.events_named("download://progress").size(), 200u);
}

}  // namespace
}  // namespace halvexa
