// The real-time clock's time as testers write it, YYYY-MM-DDTHH:MM:SS, and the clock a
// second on. The board's clock survives resets with CMOS (it is battery-backed), so it
// is part of what a kept board keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Uefi.h"

namespace board {

// The clock of a fresh board.
inline constexpr EFI_TIME kFreshClock{2026, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// YYYY-MM-DDTHH:MM:SS, a valid date (1900 to 9999) and time; nullopt otherwise.
std::optional<EFI_TIME> ParseClock(std::string_view text);
std::string ClockText(const EFI_TIME &time);
// The clock one second later (across minutes, days, months and leap years).
EFI_TIME NextSecond(const EFI_TIME &time);
bool SameTime(const EFI_TIME &left, const EFI_TIME &right);

} // namespace board
