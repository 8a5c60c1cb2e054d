/*
 * Reads and writes a board state's reset-test fields in the Setup variable and its run-state
 * record ResetTestingVar, and renders those and the CMOS counter word as one-line text. The
 * setters take optional values and keep the stored value of each field not given, then write the
 * whole variable back. A stored variable of the wrong size makes a setter throw a
 * board::StateError naming the variables file. The text functions instead report that case in the
 * text and never throw. RunStateText chooses between the record and the counter word from Setup's
 * reset point.
 */
#include "BoardText.h"

#include <cstring>

#include "Boot/KeptBoard.h"
#include "ResetTesting.h"
#include "Settings.h"
#include "Text.h"

namespace campaign {

namespace fs = std::filesystem;
using board::ResetTestFields;

// The reset-test fields of the board's Setup record; nullopt when there is none or it is
// too short to hold them.
std::optional<ResetTestFields> FieldsOf(const board::BoardState &state) {
  const std::optional<board::Variable> setup = state.variables.Get(kSetupVariableName, gSetupVariableGuid);
  if (!setup) {
    return std::nullopt;
  }
  return board::ResetFieldsOf(setup->data);
}

std::string FieldsText(const ResetTestFields &fields) {
  return "kind " + KindText(fields.kind) + ", point " + PointText(fields.point) + ", count " +
         std::to_string(fields.count);
}

// Sets the fields the tester gave, as the setup menu would: a board without Setup gets a
// record of 1640 zero bytes first. A record too short for the fields is refused.
void SetFields(board::BoardState &state, std::optional<uint8_t> kind, std::optional<uint8_t> point,
               std::optional<uint16_t> count, const fs::path &variablesFile) {
  // With nothing given the state is not touched at all, so a board without Setup stays without
  // one.
  if (!kind && !point && !count) {
    return;
  }
  std::optional<board::Variable> setup = state.variables.Get(kSetupVariableName, gSetupVariableGuid);
  if (!setup) {
    // A new record gets SETUP_VARIABLE_ATTRIBUTES, while a stored one keeps its own attributes
    // through setup->attributes when it is written back.
    setup = board::Variable{SETUP_VARIABLE_ATTRIBUTES, std::vector<uint8_t>(SYSTEM_CONFIGURATION_SIZE, 0)};
  }
  std::optional<ResetTestFields> fields = board::ResetFieldsOf(setup->data);
  if (!fields) {
    // The message gives the field range as inclusive offsets, hence the minus one on the exclusive
    // end constant.
    throw board::StateError(variablesFile,
                            "Setup holds " + std::to_string(setup->data.size()) +
                                " bytes, too few for the reset-test fields at offsets " +
                                std::to_string(offsetof(SYSTEM_CONFIGURATION, ValidationResetType)) + " to " +
                                std::to_string(SYSTEM_CONFIGURATION_RESET_FIELDS_END - 1));
  }
  // Only the given fields change: with kind 3 and no point or count, the point and count already
  // stored are kept.
  fields->kind = kind.value_or(fields->kind);
  fields->point = point.value_or(fields->point);
  fields->count = count.value_or(fields->count);
  // The fields are written into the copied bytes, so every other byte of Setup is kept as it was.
  board::SetResetFields(setup->data, *fields);
  state.variables.Set(kSetupVariableName, gSetupVariableGuid, setup->attributes, setup->data);
}

std::string CounterText(const board::BoardState &state) {
  // The word is always shown as four hex digits.
  return "CMOS word " + board::Hex(board::ResetCounterWord(state), 4);
}

void SetRecord(board::BoardState &state, const RecordChange &change, const fs::path &variablesFile) {
  // Removal ignores every other field of the change.
  if (change.remove) {
    state.variables.Remove(kResetTestingVarName, gResetTestingVarGuid);
    return;
  }
  const std::optional<board::Variable> stored =
      state.variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  // Zero-initialised, so a board without the record starts from all-zero fields.
  RESET_TESTING_DATA record{};
  if (stored) {
    // The size must match exactly: a larger record is refused just like a shorter one.
    if (stored->data.size() != sizeof(RESET_TESTING_DATA)) {
      throw board::StateError(variablesFile, "ResetTestingVar holds " + std::to_string(stored->data.size()) +
                                                 " bytes, not a run-state record of " +
                                                 std::to_string(sizeof(RESET_TESTING_DATA)));
    }
    // The bytes are copied into the struct rather than read in place through a cast of the
    // vector's buffer.
    std::memcpy(&record, stored->data.data(), sizeof(record));
  }
  record.OuterCounter = change.outer.value_or(record.OuterCounter);
  record.TotalResetCounter = change.total.value_or(record.TotalResetCounter);
  record.CurrentTest = change.test.value_or(record.CurrentTest);
  record.RunActive = change.active.value_or(record.RunActive);
  record.ContinueCycling = change.continueCycling.value_or(record.ContinueCycling);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  // An existing record keeps its attributes, and a new one gets RESET_TESTING_VAR_ATTRIBUTES.
  state.variables.Set(kResetTestingVarName, gResetTestingVarGuid,
                      stored ? stored->attributes : RESET_TESTING_VAR_ATTRIBUTES,
                      std::vector<uint8_t>(bytes, bytes + sizeof(record)));
}

std::optional<RESET_TESTING_DATA> RecordOf(const board::BoardState &state) {
  const std::optional<board::Variable> stored =
      state.variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  // A record of the wrong size is reported the same way as a missing one. RecordText tells the two
  // cases apart itself.
  if (!stored || stored->data.size() != sizeof(RESET_TESTING_DATA)) {
    return std::nullopt;
  }
  RESET_TESTING_DATA record;
  std::memcpy(&record, stored->data.data(), sizeof(record));
  return record;
}

std::string RecordText(const board::BoardState &state) {
  const std::optional<board::Variable> stored =
      state.variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  if (!stored) {
    return "no ResetTestingVar";
  }
  if (stored->data.size() != sizeof(RESET_TESTING_DATA)) {
    return "ResetTestingVar of " + std::to_string(stored->data.size()) + " bytes (not a run-state record)";
  }
  // RecordOf cannot be empty here, because the variable exists and its size was checked just
  // above.
  const RESET_TESTING_DATA record = *RecordOf(state);
  return "ResetTestingVar outer " + std::to_string(record.OuterCounter) + ", total " +
         std::to_string(record.TotalResetCounter) + ", kind " + KindText(record.CurrentTest) + ", active " +
         std::to_string(record.RunActive) + ", continue " + std::to_string(record.ContinueCycling);
}

// What a boot left of the run: the run-state record for a ready-to-boot run, the CMOS
// counter word otherwise.
std::string RunStateText(const board::BoardState &state) {
  const std::optional<ResetTestFields> fields = FieldsOf(state);
  // With no readable Setup fields, the counter word is shown.
  if (fields && fields->point == V_RESET_EVENT_READY_TO_BOOT) {
    return RecordText(state);
  }
  return CounterText(state);
}

} // namespace campaign
