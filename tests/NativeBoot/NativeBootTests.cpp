// Whole boots natively, by the board's own sequencer: the module this program links
// runs in the phase of the build's width, outside the scenario suite. The pre-memory
// build boots RebootLoopPei through a run of resets before memory initialisation; the
// boot-services build boots RebootLoopDxe through a ready-to-boot run and shows that a
// driver loaded again starts with all of its globals as linked.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board.h"
#include "Boot/Sequencer.h"
#include "Library/ModuleEntryPoint.h"
#include "Native/NativeModules.h"
#include "ResetTesting.h"

namespace {

std::vector<uint8_t> SetupWith(uint8_t kind, uint8_t point, uint16_t count) {
  SYSTEM_CONFIGURATION setup{};
  setup.ValidationResetType = kind;
  setup.ValidationResetEvent = point;
  setup.ValidationResetCount = count;
  std::vector<uint8_t> bytes(sizeof(setup));
  std::memcpy(bytes.data(), &setup, sizeof(setup));
  return bytes;
}

#if defined(MDE_CPU_IA32)

TEST(NativeBoot, APreMemoryRunResetsUntilItsCountThenBootsOn) {
  board::Board board;
  board::NativeModules modules(
      board, {{"RebootLoopPei", board::AddressOf(reinterpret_cast<void *>(_ModulePeiEntryPoint))}});
  board::Sequencer sequencer(board, modules);
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                              SetupWith(V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 2));
  for (uint16_t boot = 1; boot <= 2; boot++) {
    const board::BootEnd end = sequencer.Boot();
    ASSERT_EQ(end.kind, board::BootEnd::Kind::Reset) << end.detail;
    EXPECT_EQ(end.reset, board::BoardReset::Kind::Cold);
    EXPECT_EQ(end.step, board::BootStep::BeforeMemoryInit);
    EXPECT_EQ(end.module, "RebootLoopPei");
    const uint16_t word = static_cast<uint16_t>(board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG] |
                                                board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG_HIGH] << 8);
    EXPECT_EQ(word, RESET_TESTING_RUN_STARTED | boot);
  }
  // The count is reached: the pre-memory phase runs through (a 32-bit build runs no
  // boot-services phase).
  const board::BootEnd end = sequencer.Boot();
  EXPECT_EQ(end.kind, board::BootEnd::Kind::OsHandoff) << end.detail;
  EXPECT_EQ(board.Record().Boot(), 3u);
}

#else

} // namespace

// Globals of the driver this program links.
extern UINTN mSystemConfigurationRead;
extern RESET_TESTING_DATA *mResetTestingData;

namespace {

TEST(NativeBoot, AReadyToBootRunCountsItsPassesAndEachLoadStartsAsLinked) {
  board::Board board;
  board::NativeModules modules(
      board, {{"RebootLoopDxe", board::AddressOf(reinterpret_cast<void *>(_ModuleEntryPoint))}});
  board::Sequencer sequencer(board, modules);
  ASSERT_GT(board::NativeModules::WritableDataSize(), 0u) << "linked without the module's data section";
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                              SetupWith(V_RESET_WARM_RST, V_RESET_EVENT_READY_TO_BOOT, 3));

  for (uint32_t pass = 1; pass <= 2; pass++) {
    const board::BootEnd end = sequencer.Boot();
    ASSERT_EQ(end.kind, board::BootEnd::Kind::Reset) << end.detail;
    EXPECT_EQ(end.reset, board::BoardReset::Kind::Warm);
    EXPECT_EQ(end.step, board::BootStep::ReadyToBoot);
    EXPECT_EQ(end.module, "RebootLoopDxe");
    const auto stored = board.State().variables.Get(kResetTestingVarName, gResetTestingVarGuid);
    ASSERT_TRUE(stored);
    RESET_TESTING_DATA record;
    ASSERT_EQ(stored->data.size(), sizeof(record));
    std::memcpy(&record, stored->data.data(), sizeof(record));
    EXPECT_EQ(record.OuterCounter, pass);
  }
  // The pass left the driver's globals as it used them; the next load of the driver
  // brings back every one of them as linked, not only the service pointers.
  EXPECT_NE(mSystemConfigurationRead, 0u);
  sequencer.StartDxe();
  EXPECT_EQ(mSystemConfigurationRead, 0u);
  EXPECT_EQ(mResetTestingData, nullptr);

  // The third pass is the last of the run: the prompt waits for an operator nobody plays.
  const board::BootEnd end = sequencer.Boot();
  EXPECT_EQ(end.kind, board::BootEnd::Kind::Waiting) << end.detail;

  // An operator plugged into the console answers the prompt of the next boot: D switches
  // cycling off and the boot goes on to the OS.
  board::ScriptedOperator script({{0, u'D'}});
  board.Screen().SetOperator(&script);
  const board::BootEnd answered = sequencer.Boot();
  board.Screen().SetOperator(nullptr);
  EXPECT_EQ(answered.kind, board::BootEnd::Kind::OsHandoff) << answered.detail;
  EXPECT_EQ(script.KeysLeft(), 0u);
  SYSTEM_CONFIGURATION setup;
  const auto stored = board.State().variables.Get(kSetupVariableName, gSetupVariableGuid);
  ASSERT_TRUE(stored && stored->data.size() == sizeof(setup));
  std::memcpy(&setup, stored->data.data(), sizeof(setup));
  EXPECT_EQ(setup.ValidationResetType, V_RESET_OFF);
}

#endif

} // namespace
