// What a tester types: reset kinds and points by name or number, counts, board
// settings, and the keys of scripted answers. Every parser returns nullopt for text it
// does not take; the caller names the option and the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Devices/Console.h"
#include "RunEnd.h"
#include "Uefi.h"

namespace campaign {

// A number in decimal or with 0x in hexadecimal, at most max.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);

// ValidationResetType: off, cold, warm, power-cycle, cpu-init, random, or 0-255.
std::optional<uint8_t> ParseKind(std::string_view text);
// ValidationResetEvent: before-memory, after-memory, ready-to-boot, or 1-3.
std::optional<uint8_t> ParsePoint(std::string_view text);
// ValidationResetCount: 0-65535.
std::optional<uint16_t> ParseCount(std::string_view text);

// A kind or point as the tester names it: "random", "before-memory"; values without a
// name as numbers ("kind 7").
std::string KindText(uint8_t kind);
std::string PointText(uint8_t point);

// Scripted answers: keys separated by commas, each ESC or one character ("ESC,G,D").
std::optional<std::vector<board::Key>> ParseAnswers(std::string_view text);
// A key as the answer lines show it: ESC, an arrow or a function key by name, a
// character as itself.
std::string KeyText(const board::Key &key);

// The real-time clock: YYYY-MM-DDTHH:MM:SS (a valid date and time).
std::optional<EFI_TIME> ParseClock(std::string_view text);
std::string ClockText(const EFI_TIME &time);
// The clock one second later (across minutes, days, months and leap years).
EFI_TIME NextSecond(const EFI_TIME &time);

// The status the BMC answers the board-identity request with, as a pre-memory module
// reads it: success, device-error, timeout, not-ready, or a 32-bit number.
std::optional<uint64_t> ParseBmcStatus(std::string_view text);
std::string BmcStatusText(uint64_t status);

// Where a SuperIO answers the probe: none, or one of 0x2E, 0x2F, 0x4E, 0x4F.
struct SuperIoPlace {
  bool present = false;
  uint16_t port = 0;
};
std::optional<SuperIoPlace> ParseSuperIo(std::string_view text);
std::string SuperIoText(const SuperIoPlace &place);

} // namespace campaign
