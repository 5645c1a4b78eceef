/*
 * Pins how queued events are merged before they are sent: progress payloads of one job collapse
 * into the newest, while other events keep their push order and their duplicates. The two builders
 * write taskId as the first key, because leading_task_id finds an id only there and merging
 * depends on it. take() hands the events over and leaves the batch empty, so pushing starts again
 * from nothing.
 */
#include "shared/event_batch.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

std::string progress(const std::string& id, int pct) {
  return R"({"taskId":")" + id + R"(","status":"downloading","progress":)" + std::to_string(pct) +
         "}";
}
std::string status(const std::string& id, const std::string& s) {
  return R"({"taskId":")" + id + R"(","status":")" + s + R"("})";
}

TEST(EventBatch, ProgressOfOneJobMergesAndEverythingElseKeepsItsOrder) {
  const std::string P = "download://progress", S = "download://status";
  EventBatch batch;
  // The result tells whether the batch was empty before the push: true here, false for the next
  // event, and true again after take().
  EXPECT_TRUE(batch.push(S, status("a", "downloading")));
  EXPECT_FALSE(batch.push(P, progress("a", 1)));
  batch.push(P, progress("b", 1));
  batch.push("log://message", R"({"taskId":"a","level":"info"})");
  batch.push(P, progress("a", 2));  // replaces a's 1
  batch.push(P, progress("a", 3));  // replaces a's 2
  batch.push(S, status("a", "completed"));
  batch.push(P, progress("a", 100));  // after the status: kept apart
  batch.push(S, status("b", "queued"));
  batch.push(S, status("b", "queued"));  // status events are never merged
  batch.push("app://notice", R"({"title":"t","body":"b"})");
  batch.push("app://notice", R"({"title":"t","body":"b"})");
  batch.push(P, R"({"status":"downloading"})");  // no id: kept as sent
  batch.push(P, R"({"status":"downloading"})");

  // A merged payload stays where its job's first one was pushed: a's 3 stands before b's 1,
  // although it came later.
  std::vector<QueuedEvent> expected = {
      {S, status("a", "downloading")},
      {P, progress("a", 3)},
      {P, progress("b", 1)},
      {"log://message", R"({"taskId":"a","level":"info"})"},
      {S, status("a", "completed")},
      {P, progress("a", 100)},
      {S, status("b", "queued")},
      {S, status("b", "queued")},
      {"app://notice", R"({"title":"t","body":"b"})"},
      {"app://notice", R"({"title":"t","body":"b"})"},
      {P, R"({"status":"downloading"})"},
      {P, R"({"status":"downloading"})"},
  };
  EXPECT_EQ(batch.take(), expected);
  EXPECT_TRUE(batch.empty());
  // A new batch starts afresh: nothing merges into what was taken.
  EXPECT_TRUE(batch.push(P, progress("a", 4)));
  EXPECT_EQ(batch.take(), (std::vector<QueuedEvent>{{P, progress("a", 4)}}));
}

TEST(EventBatch, TaskIdAtTheStartOnly) {
  EXPECT_EQ(leading_task_id(R"({"taskId":"3f2a","x":1})"), "3f2a");
  EXPECT_EQ(leading_task_id(R"({"x":1,"taskId":"3f2a"})"), "");
  // An escaped quote gives no id instead of a cut-off one, and so does a string that never closes.
  EXPECT_EQ(leading_task_id(R"({"taskId":"a\"b"})"), "");
  EXPECT_EQ(leading_task_id(R"({"taskId":"open)"), "");
  EXPECT_EQ(leading_task_id(""), "");
}

}  // namespace
}  // namespace halvexa
