#pragma once
// Time stamps as local time with their offset: 2026-03-01T14:05:09.250+01:00.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvexa {

// Pure form: seconds since the epoch, nanoseconds past that second and the
// zone's offset in seconds east of UTC.
std::string format_time_text(int64_t unix_seconds, uint32_t nanos, int offset_seconds);

// The given instant in the process's local zone (TZ is honoured).
std::string time_text(std::chrono::system_clock::time_point tp);
std::string now_time_text();

// A time text's fields as written, in its own offset; nothing when the text
// is not a time text (any offset, "Z" accepted).
struct TimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  int offset_seconds = 0;
};
std::optional<TimeFields> parse_time_fields(std::string_view text);

// Reads a time text back: seconds since the epoch with the nanoseconds, or
// nothing when the text is not a time text.
struct ParsedTime {
  int64_t unix_seconds = 0;
  uint32_t nanos = 0;
  int offset_seconds = 0;
};
std::optional<ParsedTime> parse_time_text(std::string_view text);

}  // namespace halvexa
