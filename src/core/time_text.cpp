/*
 * Turns instants into local time text with an offset and reads such text back. Dates go through
 * day counts from 1970-01-01, so no C library call does the calendar work, and the process's zone
 * is consulted just for its offset. Formatting adds the offset before splitting off the date;
 * parsing checks the fields as written, then subtracts the offset to get back to the epoch count.
 */
#include "core/time_text.hpp"

#include <charconv>
#include <ctime>

#include "core/text.hpp"

namespace halvexa {

namespace {

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that each counted year starts in March and the leap day falls at
  // its end. For z = 0 this leads to era 4, year 369 of it and day 306, which is 1970-01-01.
  z += 719468;
  // Rounds down for negative z as well, which keeps doe within 0 to 146096, the days of one
  // 400-year cycle.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous March-based year, mirroring
  // civil_from_days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month must be 1 to 12, since it indexes the table; parse_time_fields tests that first.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

void put_digits(std::string& out, uint64_t v, int width) {
  std::string digits(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out += digits;
}

}  // namespace

std::string format_time_text(int64_t unix_seconds, uint32_t nanos, int offset_seconds) {
  unix_seconds += nanos / 1000000000;
  nanos %= 1000000000;
  int64_t local = unix_seconds + offset_seconds;
  // Floor division: local = -1 gives day -1 and second 86399, so times before 1970 still get a
  // time of day from 0 to 86399.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  std::string out;
  out.reserve(35);
  put_digits(out, static_cast<uint64_t>(y < 0 ? 0 : y), 4);
  out += '-';
  put2(out, m);
  out += '-';
  put2(out, d);
  out += 'T';
  put2(out, static_cast<unsigned>(secs / 3600));
  out += ':';
  put2(out, static_cast<unsigned>((secs / 60) % 60));
  out += ':';
  put2(out, static_cast<unsigned>(secs % 60));
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 becomes .250 and 250000
  // becomes .000250.
  if (nanos != 0) {
    out += '.';
    if (nanos % 1000000 == 0)
      put_digits(out, nanos / 1000000, 3);
    else if (nanos % 1000 == 0)
      put_digits(out, nanos / 1000, 6);
    else
      put_digits(out, nanos, 9);
  }
  int off = offset_seconds;
  out += off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  put2(out, static_cast<unsigned>(off / 3600));
  out += ':';
  put2(out, static_cast<unsigned>((off / 60) % 60));
  return out;
}

std::string time_text(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  // Rounds down so the fraction is never negative: -1 ns becomes second -1 plus 999999999 ns.
  int64_t secs = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  uint32_t frac = static_cast<uint32_t>(ns - secs * 1000000000);
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  return format_time_text(secs, frac, static_cast<int>(tm.tm_gmtoff));
}

std::string now_time_text() {
  return time_text(std::chrono::system_clock::now());
}

std::optional<TimeFields> parse_time_fields(std::string_view s) {
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (!text::is_ascii_digit(s[i])) return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length test must precede the direct indexing of s; num checks its own range.
  if (!num(0, 4, y) || s.size() < 19 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) ||
      s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 60)
    return std::nullopt;
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    uint64_t frac = 0;
    int digits = 0;
    while (pos < s.size() && text::is_ascii_digit(s[pos])) {
      // Digits after the ninth are consumed but dropped, so the fraction is truncated, not
      // rounded.
      if (digits < 9) {
        frac = frac * 10 + static_cast<uint64_t>(s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    while (digits < 9) {
      frac *= 10;
      ++digits;
    }
    nanos = static_cast<uint32_t>(frac);
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !num(pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return TimeFields{y, mo, d, h, mi, se, nanos, offset};
}

std::optional<ParsedTime> parse_time_text(std::string_view s) {
  auto f = parse_time_fields(s);
  if (!f) return std::nullopt;
  int64_t days =
      days_from_civil(f->year, static_cast<unsigned>(f->month), static_cast<unsigned>(f->day));
  ParsedTime out;
  // 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0. A second of 60 runs on into the next minute.
  out.unix_seconds = days * 86400 + f->hour * 3600 + f->minute * 60 + f->second - f->offset_seconds;
  out.nanos = f->nanos;
  out.offset_seconds = f->offset_seconds;
  return out;
}

}  // namespace halvexa
