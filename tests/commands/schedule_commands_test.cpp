// The schedule commands through the dispatcher.

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "schedule/schedule_store.hpp"
#include "support/fake_tools.hpp"
#include "support/read_fault.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

// One video in the JSON form the requests carry, kept as raw text so that tests can splice it
// between the brackets of a videos array. The quotes and commas around it belong to the caller.
const std::string kVideo =
    R"({"id":"a","url":"https://www.youtube.com/watch?v=a","title":"A","thumbnail":null,)"
    R"("duration":null,"uploader":null,"webpageUrl":"","playlistId":null,"playlistTitle":null,)"
    R"("playlistIndex":null,"availableQualities":[],"available":true,"unavailableReason":null,)"
    R"("selected":true,"audioLanguages":[],"selectedAudio":null})";

class ScheduleCommands : public ::testing::Test {
 protected:
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_.call_now(name, args);
  }
  // Members are initialised in the order they are declared, and the dispatcher takes its context
  // from app_, so app_ must stay first.
  testing::TestApp app_;
  Dispatcher dispatcher_{app_.context(), application_commands()};
};

TEST_F(ScheduleCommands, CreateListCancelRemove) {
  EXPECT_EQ(call("list_schedules"), Answer::value_json("[]"));
  // As the page sends it: UTC with milliseconds.
  Answer made = call("create_schedule", R"({"payload":{"videos":[)" + kVideo +
                                            R"(],"format":"mp4","quality":"720",)"
                                            R"("startsAt":"2999-01-02T03:04:05.000Z"}})");
  ASSERT_TRUE(made.ok) << made.error;
  auto schedule = json::from_text<ScheduledDownload>(made.json);
  ASSERT_TRUE(schedule.ok()) << made.json;
  // The instant is kept but its text is rewritten: "03:04:05.000Z" loses its milliseconds and the
  // Z becomes +00:00.
  EXPECT_EQ(schedule->startsAt, "2999-01-02T03:04:05+00:00");
  EXPECT_EQ(schedule->status, ScheduleStatus::Pending);
  EXPECT_TRUE(parse_time_text(schedule->createdAt));
  // The listing must repeat the creation's answer character for character, so both have to write a
  // schedule in the same way.
  EXPECT_EQ(call("list_schedules"), Answer::value_json("[" + made.json + "]"));

  // The array form of the request.
  Answer second = call("create_schedule", R"({"payload":["2999-01-02T03:04:05+02:00","mp3",)"
                                          R"("best",[)" +
                                              kVideo + "]]}");
  // In the array form the position gives the meaning: start time, format, quality, videos. An
  // offset other than UTC is accepted as well.
  ASSERT_TRUE(second.ok) << second.error;

  // Cancelling changes the status and keeps the entry in the list; taking it out needs
  // remove_schedule.
  EXPECT_EQ(call("cancel_schedule", R"({"scheduleId":")" + schedule->id + "\"}"), Answer::null());
  auto listed = json::from_text<std::vector<ScheduledDownload>>(call("list_schedules").json);
  ASSERT_EQ(listed->size(), 2u);
  // The schedule made first is listed second. The other one starts at 01:04:05 UTC, two hours
  // earlier, and was also made later, so this check does not tell which of the two decides the
  // order.
  EXPECT_EQ((*listed)[1].status, ScheduleStatus::Cancelled);
  EXPECT_EQ(call("remove_schedule", R"({"scheduleId":")" + schedule->id + "\"}"), Answer::null());
  // Removing an unknown id answers null just as a real removal does, and the count of one below
  // shows that the remaining schedule was not touched.
  EXPECT_EQ(call("remove_schedule", R"({"scheduleId":"none"})"), Answer::null());
  listed = json::from_text<std::vector<ScheduledDownload>>(call("list_schedules").json);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(ScheduleCommands, ValidationTextsComeThroughUnchanged) {
  // Format and quality are fixed, so the start time and the videos are what can make a request
  // fail. The videos argument is a whole JSON array as text.
  auto create = [&](const std::string& starts, const std::string& videos) {
    return call("create_schedule", R"({"payload":{"videos":)" + videos +
                                       R"(,"format":"mp4","quality":"720","startsAt":")" + starts +
                                       "\"}}");
  };
  // Both values are bad here, and the time is what gets reported: it is checked before the videos.
  EXPECT_EQ(create("soon", "[]"), Answer::failure("Choose a valid date and time."));
  EXPECT_EQ(create("2000-01-01T00:00:00Z", "[" + kVideo + "]"),
            Answer::failure("The scheduled time must be in the future."));
  EXPECT_EQ(create("2999-01-01T00:00:00Z", "[]"), Answer::failure("Select at least one video."));
  EXPECT_EQ(call("list_schedules"), Answer::value_json("[]"));
  // Validation comes before the store is written, so three refused requests leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(app_.data_dir() / "schedules.json"));
}

TEST_F(ScheduleCommands, AFileThatCannotBeReadFailsTheListingWhileADamagedOneListsEmpty) {
  Answer made = call("create_schedule", R"({"payload":{"videos":[)" + kVideo +
                                            R"(],"format":"mp4","quality":"720",)"
                                            R"("startsAt":"2999-01-02T03:04:05.000Z"}})");
  ASSERT_TRUE(made.ok) << made.error;
  const auto file = app_.data_dir() / "schedules.json";
  const std::string stored = testing::read_text(file);
  // The number in each text is the errno value itself, 5 for EIO and 13 for EACCES on Linux.
  const std::pair<int, const char*> faults[] = {
      {EIO, "File system error: Input/output error (os error 5)"},
      {EACCES, "File system error: Permission denied (os error 13)"},
  };
  for (const auto& [error, text] : faults) {
    // The fault lasts for one pass of the loop, so the two errors do not overlap and the file is
    // readable again below.
    testing::ReadFault fault(file, error);
    EXPECT_EQ(call("list_schedules"), Answer::failure(text));
  }
  EXPECT_EQ(testing::read_text(file), stored);
  // A failed read leaves nothing behind in memory: the next listing shows the schedule again.
  EXPECT_EQ(call("list_schedules"), Answer::value_json("[" + made.json + "]"));

  // A file that does not parse is no read error: it lists as none, untouched.
  ASSERT_TRUE(fs::atomic_write_file(file, "{oops").ok());
  EXPECT_EQ(call("list_schedules"), Answer::value_json("[]"));
  EXPECT_EQ(testing::read_text(file), "{oops");
}

}  // namespace
}  // namespace halvexa::commands
