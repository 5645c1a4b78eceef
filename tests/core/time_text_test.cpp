/*
 * Checks that instants are written as text with an offset and read back, with explicit offsets and
 * in the local zone. The format table is a round trip: what is written must parse to the same
 * seconds, nanoseconds and offset. Tests of local time change the TZ variable, which belongs to
 * the whole process, so they hold a guard object that puts it back on leaving the scope.
 */
#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

namespace halvexa {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-03-01T09:30:05Z
constexpr int64_t kInstant = 1772357405;

TEST(TimeText, FormatAndFractionRule) {
  struct Case {
    int64_t secs;
    uint32_t nanos;
    int offset;
    std::string_view text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 2'000'000 ns gives .002,
  // but 1'500'000 ns is 1.5 ms and needs .001500. The offset moves the clock shown and not the
  // instant: 19800 s is 5:30 h, so 09:30:05 becomes 15:00:05, and -36000 s reaches back into
  // February.
  const Case cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00+00:00"},
      {kInstant, 0, 0, "2026-03-01T09:30:05+00:00"},
      {kInstant, 2'000'000, 0, "2026-03-01T09:30:05.002+00:00"},
      {kInstant, 1'500'000, 0, "2026-03-01T09:30:05.001500+00:00"},
      {kInstant, 1'500'001, 0, "2026-03-01T09:30:05.001500001+00:00"},
      {kInstant, 1, 0, "2026-03-01T09:30:05.000000001+00:00"},
      {kInstant, 1'000, 0, "2026-03-01T09:30:05.000001+00:00"},
      {kInstant, 500'000'000, 0, "2026-03-01T09:30:05.500+00:00"},
      {kInstant, 999'999'999, 0, "2026-03-01T09:30:05.999999999+00:00"},
      {kInstant, 0, 19800, "2026-03-01T15:00:05+05:30"},
      {kInstant, 0, -34200, "2026-03-01T00:00:05-09:30"},
      {kInstant, 0, -36000, "2026-02-28T23:30:05-10:00"},
      {kInstant, 0, 50400, "2026-03-01T23:30:05+14:00"},
      {1709164800, 0, 0, "2024-02-29T00:00:00+00:00"},
      {-1, 0, 0, "1969-12-31T23:59:59+00:00"},
      {253402300799, 0, 0, "9999-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_time_text(c.secs, c.nanos, c.offset), c.text);
    auto back = parse_time_text(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->unix_seconds, c.secs);
    EXPECT_EQ(back->nanos, c.nanos);
    EXPECT_EQ(back->offset_seconds, c.offset);
  }
  // Whole seconds in the nanoseconds carry over.
  EXPECT_EQ(format_time_text(0, 1'500'000'000, 0), "1970-01-01T00:00:01.500+00:00");
}

// Sets TZ for one test and restores it; tzset() makes the C library read it.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied into a string before setenv(), which may invalidate the pointer
    // getenv() returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // A variable that was unset is removed again, since an unset TZ is not the same as an empty
    // one.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // Without this second call the C library could go on using the test's zone after the variable
    // is restored.
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Builds a clock value from seconds plus a forward fraction: at(-1, 500'000'000) is half a second
// before the epoch. The explicit cast is needed where the clock's tick is coarser than a
// nanosecond.
system_clock::time_point at(int64_t secs, int64_t nanos = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(TimeText, LocalZones) {
  struct Case {
    const char* tz;  // POSIX zone rules, so no zone database is needed
    int64_t secs;
    int64_t nanos;
    std::string_view text;
  };
  // POSIX rules count the offset westward, so "-5:30" stands for +05:30 and "3" for -03:00. The
  // CET rule has summer time from the last Sunday of March to the last Sunday of October: 1 March
  // gets +01:00, and 120 days later, on 29 June, it is +02:00.
  const Case cases[] = {
      {"UTC0", kInstant, 0, "2026-03-01T09:30:05+00:00"},
      {"UTC0", kInstant, 2'000'000, "2026-03-01T09:30:05.002+00:00"},
      {"<+0530>-5:30", kInstant, 1'500'000, "2026-03-01T15:00:05.001500+05:30"},
      {"<-03>3", kInstant, 1'500'001, "2026-03-01T06:30:05.001500001-03:00"},
      {"<-03>3", 1767232800, 0, "2025-12-31T23:00:00-03:00"},  // 2026-01-01T02:00Z
      {"<-0930>9:30", kInstant, 0, "2026-03-01T00:00:05-09:30"},
      // A zone with summer time: its offset follows the date.
      {"CET-1CEST,M3.5.0,M10.5.0/3", kInstant, 0, "2026-03-01T10:30:05+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kInstant + 120 * 86400, 0, "2026-06-29T11:30:05+02:00"},
      // Before the epoch the fraction still counts forward from the second.
      {"UTC0", -1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop, so a row's zone is undone before the next row sets its own.
    ScopedTz zone(c.tz);
    EXPECT_EQ(time_text(at(c.secs, c.nanos)), c.text);
  }
}

TEST(TimeText, NowHasTheLocalOffset) {
  // A zone without summer time keeps the expected offset the same whatever day the test runs.
  ScopedTz zone("<+0530>-5:30");
  const std::string now = now_time_text();
  EXPECT_EQ(now.substr(now.size() - 6), "+05:30");
  EXPECT_TRUE(parse_time_text(now));
}

TEST(TimeText, ParseAcceptsZAndRefusesMalformedTexts) {
  auto z = parse_time_text("2026-03-01T09:30:05.25Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->unix_seconds, kInstant);
  // Fraction digits count by their place after the point: .25 is a quarter of a second, not 25 ns.
  EXPECT_EQ(z->nanos, 250'000'000u);
  EXPECT_EQ(z->offset_seconds, 0);

  for (std::string_view bad : {
           "",
           "2026-03-01",
           "2026-03-01T09:30:05",         // no offset
           "2026-03-01T09:30:05.+00:00",  // empty fraction
           "2026-13-01T09:30:05+00:00",   // month
           "2026-02-29T09:30:05+00:00",   // not a leap year
           "2026-04-31T09:30:05+00:00",   // day
           "2026-03-01T24:00:00+00:00",   // hour
           "2026-03-01T09:30:05+24:00",   // offset hours
           "2026-03-01T09:30:05+05:60",   // offset minutes
           "2026-03-01T09:30:05+0530",    // offset without colon
           "2026-03-01T09:30:05+00:00 ",  // trailing text
           "26-03-01T09:30:05+00:00",
       }) {
    EXPECT_FALSE(parse_time_text(bad)) << bad;
  }
}

TEST(TimeText, FieldsAreTheWallClockAsWritten) {
  struct Case {
    std::string_view text;
    TimeFields want;
  };
  // The fields stay as written, with no shift to UTC: 23:59 at -03:30 keeps its hour and day, and
  // the offset is reported beside them as -(3 * 3600 + 30 * 60) = -12600. The rows also show that
  // a space or a small t may separate date and time, and that second 60 is accepted.
  const Case cases[] = {
      {"2026-03-01T09:30:05.25Z", {2026, 3, 1, 9, 30, 5, 250'000'000u, 0}},
      {"2026-12-31 23:59:60-03:30", {2026, 12, 31, 23, 59, 60, 0, -12600}},
      {"2024-02-29t00:00:00.000000001+14:00", {2024, 2, 29, 0, 0, 0, 1, 50400}},
  };
  for (const auto& c : cases) {
    auto f = parse_time_fields(c.text);
    ASSERT_TRUE(f) << c.text;
    // Tying the members compares them as tuples, so TimeFields needs no equality operator of its
    // own; a member left out of either list would go unchecked.
    EXPECT_EQ(std::tie(f->year, f->month, f->day, f->hour, f->minute, f->second, f->nanos,
                       f->offset_seconds),
              std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute,
                       c.want.second, c.want.nanos, c.want.offset_seconds))
        << c.text;
  }
  EXPECT_FALSE(parse_time_fields("2026-03-01T09:30:05"));
}

}  // namespace
}  // namespace halvexa
