// What a tester types: reset kinds and points by name or number, counts, board
// settings, and the keys of scripted answers. Every parser returns nullopt for text it
// does not take; the caller names the option and the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BoardConfig.h"
#include "Devices/Clock.h"
#include "Devices/Console.h"
#include "RunEnd.h"
#include "Uefi.h"

namespace campaign {

// A number in decimal or with 0x in hexadecimal, at most max.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);

// ValidationResetType: off, cold, warm, power-cycle, cpu-init, random, or 0-255.
std::optional<uint8_t> ParseKind(std::string_view text);
// ValidationResetEvent: before-memory, after-memory, ready-to-boot, or 0-255.
std::optional<uint8_t> ParsePoint(std::string_view text);
// ValidationResetCount: 0-65535.
std::optional<uint16_t> ParseCount(std::string_view text);

// A kind or point as the tester names it: "random", "before-memory"; values without a
// name as numbers ("7").
std::string KindText(uint8_t kind);
std::string PointText(uint8_t point);

// Scripted answers: keys separated by commas ("ESC,G,D"). A key is a name (ESC, ENTER,
// SPACE, TAB, BACKSPACE, UP, DOWN, LEFT, RIGHT, HOME, END, INSERT, DELETE, PAGE-UP,
// PAGE-DOWN, F1-F12, in either case), a printable character as itself, scan:N (a scan
// code), char:X (one character, or char:U+NNNN), or a scan code and a character joined
// by + (ESC+char:G, F1+G).
std::optional<std::vector<board::Key>> ParseAnswers(std::string_view text);
// A key as the answer lines show it, in the form ParseAnswers takes: ESC, ENTER, F1,
// G, scan:0x30, char:U+0001, ESC+G.
std::string KeyText(const board::Key &key);

// The real-time clock: ParseClock, ClockText and NextSecond of Devices/Clock.h.
using board::ClockText;
using board::NextSecond;
using board::ParseClock;

// The status the BMC answers the board-identity request with, as a pre-memory module
// reads it: success, device-error, timeout, not-ready, or a 32-bit number.
std::optional<uint64_t> ParseBmcStatus(std::string_view text);
std::string BmcStatusText(uint64_t status);

// Where a SuperIO answers the probe: none, or one of 0x2E, 0x2F, 0x4E, 0x4F.
// A chipset reset service as the board has it: resets (installed, and it resets),
// absent (not installed), returns (installed, and it returns EFI_DEVICE_ERROR).
std::optional<board::ResetService> ParseResetService(std::string_view text);
const char *ResetServiceText(board::ResetService service);

// Changes to the run-state record ResetTestingVar, as `state --record` takes them:
// "none" (no record), or fields separated by commas, each NAME=VALUE: outer=0-65535,
// total=0-4294967295, test=a reset kind, active=0-255, continue=0-255. Fields not given
// keep the record's values (zero for a board without one).
struct RecordChange {
  bool remove = false;
  std::optional<uint16_t> outer;
  std::optional<uint32_t> total;
  std::optional<uint8_t> test;
  std::optional<uint8_t> active;
  std::optional<uint8_t> continueCycling;
};
std::optional<RecordChange> ParseRecordChange(std::string_view text);

struct SuperIoPlace {
  bool present = false;
  uint16_t port = 0;
};
std::optional<SuperIoPlace> ParseSuperIo(std::string_view text);
std::string SuperIoText(const SuperIoPlace &place);

} // namespace campaign
