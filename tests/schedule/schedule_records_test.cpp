/*
 * Checks how stored schedules and requests to create one are read from JSON, and how schedules are
 * written. A text builder supplies one complete schedule, which the tests then break to compare
 * the exact error. Stored schedules are read as a list that refuses a repeated key; a create
 * request is first parsed with the last repeated key kept and then read from the parsed value.
 */
#include "schedule/schedule_records.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

constexpr std::string_view kVideo =
    R"({"id":"v1","url":"u","title":"t","webpageUrl":"w","availableQualities":[720],)"
    R"("available":true,"selected":true})";

// The status goes in as raw JSON, quotes included. That lets a caller pass a number, or add a
// further member, as "pending","id":"x" does to repeat id.
std::string schedule_text(std::string_view status) {
  return R"({"id":"6f1c0c7e-8b1a-4d2e-9f00-1a2b3c4d5e6f","startsAt":"2026-05-01T10:00:00+02:00",)"
         R"("format":"mp4","quality":"1080","videos":[)" +
         std::string(kVideo) + R"(],"status":)" + std::string(status) +
         R"(,"createdAt":"2026-04-30T09:00:00.250+02:00"})";
}

TEST(ScheduledDownload, StatusNamesAreExact) {
  for (std::string_view name : {"pending", "running", "completed", "cancelled"}) {
    auto r = read_schedules("[" + schedule_text("\"" + std::string(name) + "\"") + "]");
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(json::enum_name(r->at(0).status), name);
    EXPECT_NE(serialize_schedule(r->at(0)).find("\"status\":\"" + std::string(name) + "\""),
              std::string::npos);
  }
  struct Case {
    std::string status;
    std::string error;
  };
  // Case counts, an empty name is an unknown variant, and a number does not stand for a position
  // in the enum.
  const Case cases[] = {
      {R"("Completed")",
       "unknown variant `Completed`, expected one of `pending`, `running`, `completed`, "
       "`cancelled`"},
      {R"("")",
       "unknown variant ``, expected one of `pending`, `running`, `completed`, "
       "`cancelled`"},
      {"0", "invalid type: integer `0`, expected enum ScheduleStatus"},
  };
  for (const auto& c : cases) {
    auto r = read_schedules("[" + schedule_text(c.status) + "]");
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().detail, c.error);
  }
}

TEST(ScheduledDownload, FileForms) {
  auto one = read_schedules("[" + schedule_text(R"("pending")") + "]");
  ASSERT_TRUE(one.ok());
  const std::string pretty = serialize_schedules_pretty(*one);
  // The 56 characters are 2 for the bracket line, 4 for the brace line and 50 for the id line with
  // its line break.
  EXPECT_EQ(pretty.substr(0, 56),
            "[\n  {\n    \"id\": \"6f1c0c7e-8b1a-4d2e-9f00-1a2b3c4d5e6f\",\n");
  EXPECT_NE(pretty.find("    \"videos\": [\n      {\n        \"id\": \"v1\",\n"),
            std::string::npos);
  // kVideo has no audioLanguages, so this line shows that a key absent on input is written as an
  // empty list.
  EXPECT_NE(pretty.find("        \"audioLanguages\": [],\n"), std::string::npos);
  EXPECT_TRUE(
      pretty.ends_with("    \"status\": \"pending\",\n    \"createdAt\": "
                       "\"2026-04-30T09:00:00.250+02:00\"\n  }\n]"));
  EXPECT_EQ(*read_schedules(pretty), *one);
  EXPECT_EQ(serialize_schedules_pretty({}), "[]");
  EXPECT_EQ(serialize_schedules({}), "[]");

  std::string without_created = schedule_text(R"("pending")");
  // Erases to the end of the text, which takes the closing brace along; the next line puts it
  // back.
  without_created.erase(without_created.find(R"(,"createdAt")"));
  without_created += "}";
  struct Case {
    std::string text;
    std::string error;
  };
  // A complete entry ahead of the broken one does not help: one failure refuses the whole list.
  const Case cases[] = {
      {"[" + without_created + "]", "missing field `createdAt`"},
      {"[" + schedule_text(R"("pending")") + "," + without_created + "]",
       "missing field `createdAt`"},
      {"[" + schedule_text(R"("pending","id":"x")") + "]", "duplicate field `id`"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_schedules(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().detail, c.error);
  }
}

TEST(CreateScheduleRequest, Reader) {
  const std::string video = std::string(kVideo);
  struct Case {
    std::string text;
    std::string error;  // "" when read
  };
  // In array form the order is startsAt, format, quality, videos, and three values are too few. A
  // startsAt of "x" draws no complaint before the video's numeric id does.
  const Case cases[] = {
      {R"({"startsAt":"2026-05-01T10:00:00Z","format":"mp3","quality":"best","videos":[)" + video +
           "]}",
       ""},
      {R"(["2026-05-01T10:00:00Z","mp3","best",[]])", ""},
      {R"(["2026-05-01T10:00:00Z","mp3","best"])",
       "invalid length 3, expected struct CreateScheduleRequest with 4 elements"},
      {R"(["2026-05-01T10:00:00Z","mp3","best",[],1])",
       "invalid length 5, expected fewer elements in array"},
      {R"({"format":"mp3","quality":"best","videos":[]})", "missing field `startsAt`"},
      {R"({"startsAt":"x","format":"mp3","quality":"best","videos":[{"id":1}]})",
       "invalid type: integer `1`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct CreateScheduleRequest"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text, {json::Duplicates::LastWins});
    ASSERT_TRUE(value.ok()) << c.text;
    auto r = visit_create_schedule_request(*value);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().detail;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().detail, c.error);
    }
  }
}

}  // namespace
}  // namespace halvexa
