/*
 * Reads and writes the reset-test fields by overlaying a Setup record's bytes on a
 * SYSTEM_CONFIGURATION copy, so the field offsets come from the modules' own definition. A write
 * copies the whole record back only as far as the buffer reaches, so bytes outside the three
 * fields keep their values. The CMOS counter is two bytes joined low byte first.
 */
#include "ResetTestRecords.h"

#include <algorithm>
#include <cstring>

namespace board {

namespace {

// The record as far as the bytes reach; the rest zero.
SYSTEM_CONFIGURATION RecordOf(std::span<const uint8_t> setup) {
  SYSTEM_CONFIGURATION record{};
  if (!setup.empty()) {
    // A longer buffer supplies only its first sizeof(record) bytes; a shorter one leaves the rest
    // of the record zero.
    std::memcpy(&record, setup.data(), std::min(setup.size(), sizeof(record)));
  }
  return record;
}

} // namespace

std::optional<ResetTestFields> ResetFieldsOf(std::span<const uint8_t> setup) {
  // A record that ends before the last field would have its missing bytes read as zeros, so it
  // yields nullopt instead.
  if (setup.size() < SYSTEM_CONFIGURATION_RESET_FIELDS_END) {
    return std::nullopt;
  }
  const SYSTEM_CONFIGURATION record = RecordOf(setup);
  return ResetTestFields{record.ValidationResetType, record.ValidationResetEvent,
                         record.ValidationResetCount};
}

void SetResetFields(std::vector<uint8_t> &setup, const ResetTestFields &fields) {
  SYSTEM_CONFIGURATION record = RecordOf(setup);
  record.ValidationResetType = fields.kind;
  record.ValidationResetEvent = fields.point;
  record.ValidationResetCount = fields.count;
  if (!setup.empty()) {
    std::memcpy(setup.data(), &record, std::min(setup.size(), sizeof(record)));
  }
}

std::vector<uint8_t> SetupRecord(const ResetTestFields &fields, size_t size, uint8_t fill) {
  // The fill goes in first; the fields are then written over it.
  std::vector<uint8_t> setup(size, fill);
  SetResetFields(setup, fields);
  return setup;
}

uint16_t ResetCounterWord(const BoardState &state) {
  // For example, a low byte of 0x34 and a high byte of 0x12 give 0x1234.
  return static_cast<uint16_t>(state.cmos[RTC_RESET_TESTING_COUNT_1_REG] |
                               state.cmos[RTC_RESET_TESTING_COUNT_1_REG_HIGH] << 8);
}

void SetResetCounterWord(BoardState &state, uint16_t word) {
  state.cmos[RTC_RESET_TESTING_COUNT_1_REG] = static_cast<uint8_t>(word);
  state.cmos[RTC_RESET_TESTING_COUNT_1_REG_HIGH] = static_cast<uint8_t>(word >> 8);
}

} // namespace board
