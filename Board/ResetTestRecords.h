// What the reset-cycling modules keep on the board, read and written through the
// definitions the modules use (ResetTesting.h): the reset-test fields of a Setup
// record's bytes (SYSTEM_CONFIGURATION) and the CMOS word that counts the resets of a
// pre-memory run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Board.h"
#include "ResetTesting.h"

namespace board {

// The three fields of SYSTEM_CONFIGURATION that the reset-cycling modules read.
struct ResetTestFields {
  uint8_t kind;   // ValidationResetType: V_RESET_OFF ... V_RESET_RANDOM_RST, or any other value
  uint8_t point;  // ValidationResetEvent: V_RESET_EVENT_*, or any other value
  uint16_t count; // ValidationResetCount
};

// The fields in a Setup record's bytes; nullopt when the record is too short to hold
// all three.
std::optional<ResetTestFields> ResetFieldsOf(std::span<const uint8_t> setup);
// Writes the fields into a Setup record's bytes as far as the record reaches: a record
// shorter than the fields keeps its size and gets their first bytes only.
void SetResetFields(std::vector<uint8_t> &setup, const ResetTestFields &fields);
// A Setup record of `size` bytes holding `fill` but for the fields (those it reaches).
std::vector<uint8_t> SetupRecord(const ResetTestFields &fields, size_t size = SYSTEM_CONFIGURATION_SIZE,
                                 uint8_t fill = 0);

// The counter word of a pre-memory run in the board's CMOS (RTC_RESET_TESTING_COUNT_1_REG,
// low byte first).
uint16_t ResetCounterWord(const BoardState &state);
void SetResetCounterWord(BoardState &state, uint16_t word);

} // namespace board
