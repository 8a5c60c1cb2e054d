// The kept board decoded for people: the reset-test fields of Setup, the CMOS counter
// word and the run-state record, as the campaign's lines and the state subcommand show
// them, and the fields set as the setup menu would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Board.h"
#include "ResetTestRecords.h"
#include "Settings.h"

namespace campaign {

// The reset-test fields of the board's Setup record; nullopt when there is none or it is
// too short to hold them.
std::optional<board::ResetTestFields> FieldsOf(const board::BoardState &state);
std::string FieldsText(const board::ResetTestFields &fields);
// Sets the fields given, as the setup menu would: a board without Setup gets a record of
// 1640 zero bytes first. A record too short for the fields is a board::StateError naming
// variablesFile.
void SetFields(board::BoardState &state, std::optional<uint8_t> kind, std::optional<uint8_t> point,
               std::optional<uint16_t> count, const std::filesystem::path &variablesFile);
// Changes the run-state record ResetTestingVar as given: removed, or its fields set (a
// board without one gets a zeroed record first). A stored record of another size than
// the record's is a board::StateError naming variablesFile.
void SetRecord(board::BoardState &state, const RecordChange &change,
               const std::filesystem::path &variablesFile);
// The run-state record, when the board holds one of the record's size.
std::optional<RESET_TESTING_DATA> RecordOf(const board::BoardState &state);
// "CMOS word 0x8004".
std::string CounterText(const board::BoardState &state);
// The run-state record ResetTestingVar decoded, or why there is none.
std::string RecordText(const board::BoardState &state);
// What a boot left of the run: the run-state record for a ready-to-boot run, the CMOS
// counter word otherwise.
std::string RunStateText(const board::BoardState &state);

} // namespace campaign
