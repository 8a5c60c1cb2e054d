/*
 * ParseClock checks the fixed layout, each field's digits and range, and the calendar date before
 * it fills an EFI_TIME. ClockText prints the same layout back. NextSecond carries seconds into
 * minutes and hours and leaves the calendar to std::chrono.
 */
#include "Devices/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

// Decimal digits only, at most max.
std::optional<uint64_t> Number(std::string_view text, uint64_t max) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // No field is longer than four digits, so value cannot overflow before this range check.
  return value <= max ? std::optional<uint64_t>(value) : std::nullopt;
}

} // namespace

std::optional<EFI_TIME> ParseClock(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto field = [&](size_t at, size_t length, uint64_t max) { return Number(text.substr(at, length), max); };
  const std::optional<uint64_t> year = field(0, 4, 9999), month = field(5, 2, 12), day = field(8, 2, 31),
                                hour = field(11, 2, 23), minute = field(14, 2, 59), second = field(17, 2, 59);
  if (!year || !month || !day || !hour || !minute || !second || *year < 1900) {
    return std::nullopt;
  }
  // The field maxima still let through month 0, day 0 or 2023-02-29. year_month_day::ok rejects
  // these by the real month length and leap years.
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) {
    return std::nullopt;
  }
  // Value-initialised, so Nanosecond, TimeZone and Daylight are 0; SameTime's byte comparison
  // depends on this.
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(*year);
  time.Month = static_cast<UINT8>(*month);
  time.Day = static_cast<UINT8>(*day);
  time.Hour = static_cast<UINT8>(*hour);
  time.Minute = static_cast<UINT8>(*minute);
  time.Second = static_cast<UINT8>(*second);
  return time;
}

std::string ClockText(const EFI_TIME &time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", time.Year, time.Month, time.Day,
                time.Hour, time.Minute, time.Second);
  return text;
}

EFI_TIME NextSecond(const EFI_TIME &time) {
  EFI_TIME next = time;
  if (++next.Second < 60) {
    return next;
  }
  next.Second = 0;
  if (++next.Minute < 60) {
    return next;
  }
  next.Minute = 0;
  if (++next.Hour < 24) {
    return next;
  }
  next.Hour = 0;
  // The day rollover uses sys_days, so month ends, year ends and leap days carry:
  // 2024-02-28T23:59:59 becomes 2024-02-29T00:00:00, and 2023-12-31T23:59:59 becomes
  // 2024-01-01T00:00:00.
  const std::chrono::sys_days day =
      std::chrono::sys_days{std::chrono::year_month_day{
          std::chrono::year(time.Year), std::chrono::month(time.Month), std::chrono::day(time.Day)}} +
      std::chrono::days(1);
  const std::chrono::year_month_day date{day};
  next.Year = static_cast<UINT16>(static_cast<int>(date.year()));
  next.Month = static_cast<UINT8>(static_cast<unsigned>(date.month()));
  next.Day = static_cast<UINT8>(static_cast<unsigned>(date.day()));
  return next;
}

bool SameTime(const EFI_TIME &left, const EFI_TIME &right) {
  // Compares every byte of the struct, so the nanosecond, time zone and daylight fields must match
  // too.
  return std::memcmp(&left, &right, sizeof(EFI_TIME)) == 0;
}

} // namespace board
