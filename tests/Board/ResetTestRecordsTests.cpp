// The reset-test fields of Setup records of any size, as the modules read them: a
// record written by another platform module keeps every other byte, and one too short
// for the fields gets what it reaches of them.
#include <gtest/gtest.h>

#include <vector>

#include "ResetTestRecords.h"

namespace {

using board::ResetTestFields;

TEST(ResetTestRecords, FieldsOfSetupRecordsOfEverySize) {
  const ResetTestFields fields = {V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 0x1234};
  struct Case {
    size_t size;
    std::vector<uint8_t> from140; // the record's bytes from offset 140 on that are not the fill
    bool readable;
  };
  const Case cases[] = {
      {0, {}, false},
      {140, {}, false},
      {141, {V_RESET_WARM_RST}, false},
      {143, {V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 0x34}, false},
      {144, {V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 0x34, 0x12}, true},
      {SYSTEM_CONFIGURATION_SIZE, {V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 0x34, 0x12}, true},
      {SYSTEM_CONFIGURATION_SIZE + 10, {V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 0x34, 0x12}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> setup = board::SetupRecord(fields, c.size, 0xA5);
    ASSERT_EQ(setup.size(), c.size);
    for (size_t index = 0; index < c.size; index++) {
      const size_t field = index - 140;
      const uint8_t expected = index >= 140 && field < c.from140.size() ? c.from140[field] : 0xA5;
      ASSERT_EQ(setup[index], expected) << index;
    }
    const std::optional<ResetTestFields> read = board::ResetFieldsOf(setup);
    ASSERT_EQ(read.has_value(), c.readable);
    if (read) {
      EXPECT_EQ(read->kind, fields.kind);
      EXPECT_EQ(read->point, fields.point);
      EXPECT_EQ(read->count, fields.count);
    }
  }
}

TEST(ResetTestRecords, TheCounterWordIsTwoCmosBytesLowFirst) {
  board::BoardState state;
  board::SetResetCounterWord(state, 0x8003);
  EXPECT_EQ(state.cmos[0x33], 0x03);
  EXPECT_EQ(state.cmos[0x34], 0x80);
  state.cmos[0x33] = 0x7F;
  EXPECT_EQ(board::ResetCounterWord(state), 0x807F);
}

} // namespace
