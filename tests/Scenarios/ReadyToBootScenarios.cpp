// RebootLoopDxe over whole runs: ready-to-boot cycling counted in ResetTestingVar, the
// end-of-run prompt of every point, and what each answer leaves for the next boots.
#include <cstring>
#include <string>
#include <vector>

#include "Guid/CallerIds.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Scenario.h"

namespace {

using scenario::AssertionsSince;
using scenario::DebugTextSince;
using scenario::Platform;
using scenario::Run;
using scenario::StoreSetup;

std::vector<uint8_t> SetupBytes(board::Board &board) {
  auto setup = board.State().variables.Get(kSetupVariableName, gSetupVariableGuid);
  return setup ? setup->data : std::vector<uint8_t>{};
}

// The reset kind the stored Setup record holds.
uint8_t SetupKind(board::Board &board) {
  const std::optional<board::ResetTestFields> fields = board::ResetFieldsOf(SetupBytes(board));
  EXPECT_TRUE(fields) << "Setup is too short for the reset-test fields";
  return fields ? fields->kind : 0xFF;
}

// The stored run-state record, or none.
std::optional<RESET_TESTING_DATA> Record(board::Board &board) {
  auto stored = board.State().variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  if (!stored || stored->data.size() != sizeof(RESET_TESTING_DATA)) {
    return std::nullopt;
  }
  RESET_TESTING_DATA record;
  std::memcpy(&record, stored->data.data(), sizeof(record));
  return record;
}

void StoreRecord(board::Board &board, const RESET_TESTING_DATA &record) {
  std::vector<uint8_t> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  board.State().variables.Set(kResetTestingVarName, gResetTestingVarGuid, RESET_TESTING_VAR_ATTRIBUTES,
                              bytes);
}

// One boot's boot-services phase: power-on, the driver, ready-to-boot with the keys
// the operator has pressed by then. Returns how ready-to-boot ended.
Run BootToReadyToBoot(Platform &platform, std::vector<board::Key> keys = {},
                      const board::boot::DxeSetup &setup = {}) {
  platform.PowerOn();
  platform.StartDxe(setup);
  const Run entry = platform.RunDriver("RebootLoopDxe");
  EXPECT_EQ(entry.outcome, Outcome::Returned);
  for (const board::Key &key : keys) {
    platform.GetBoard().Screen().Press(key);
  }
  return platform.SignalReadyToBoot();
}

std::string RunText(const Run &run) {
  switch (run.outcome) {
  case Outcome::Reset:
    return scenario::ResetName(run.reset);
  case Outcome::Returned:
    return "through";
  case Outcome::Waiting:
    return "prompt";
  case Outcome::Halted:
    return "halted";
  default:
    return "stuck";
  }
}

std::string PromptScreen(const char *name, const char *total, const char *outer) {
  return std::string("Reset Test is '") + name + "'\n\n Total Number Resets Initiated: " + total +
         "\n Outer Counter Value: " + outer +
         "\nWhat would you like to do?\n"
         "   ESC - Continue boot to OS and show prompt on next BIOS boot.\n"
         "   G   - Continue Cycling\n"
         "   D   - Don't show on Future Boots\n";
}

} // namespace

// A point-3 run of N passes: N - 1 resets, each pass stored before its reset, the
// prompt on pass N with both counters at N; every pool block freed after every pass
// that returns (a reset ends the boot and its pool with it).
SCENARIO(RebootLoopDxe, Dxe, AReadyToBootRunOfNPassesEndsInThePrompt) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_WARM_RST, V_RESET_EVENT_READY_TO_BOOT, 3);
  for (uint16_t pass = 1; pass <= 2; pass++) {
    EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "warm") << pass;
    const auto record = Record(board);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->OuterCounter, pass);
    EXPECT_EQ(record->TotalResetCounter, pass);
    EXPECT_EQ(record->CurrentTest, V_RESET_WARM_RST);
    EXPECT_EQ(record->RunActive, 1);
    EXPECT_EQ(record->ContinueCycling, 1);
  }
  // Pass 3: the prompt, and nobody answers.
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "prompt");
  EXPECT_EQ(board.Screen().Text(), PromptScreen("Warm Reset", "   3", "   3"));
  EXPECT_EQ(board.Screen().At(0, 0).attribute, 0x0E);
  EXPECT_TRUE(board.Screen().CursorVisible());
  EXPECT_EQ(Record(board)->OuterCounter, 2) << "a pass that ends in the prompt stores nothing itself";

  // ESC: the record is stored with ContinueCycling 0; the next boot counts a pass more
  // and shows the prompt again.
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{SCAN_ESC, 0}})), "through");
  EXPECT_EQ(Record(board)->ContinueCycling, 0);
  EXPECT_EQ(Record(board)->OuterCounter, 3);
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{0, u'x'}, {SCAN_ESC, 0}})), "through")
      << "other keys are ignored";
  EXPECT_EQ(board.Screen().Text(), PromptScreen("Warm Reset", "   4", "   4"));
}

// G at point 3 with the warm kind: a cold reset, then a new batch; D switches off.
SCENARIO(RebootLoopDxe, Dxe, TheAnswersAtReadyToBoot) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_WARM_RST, V_RESET_EVENT_READY_TO_BOOT, 2);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "warm");
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{0, u'g'}})), "cold") << "G resets cold whatever the kind";
  auto record = Record(board);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->OuterCounter, 0);
  EXPECT_EQ(record->TotalResetCounter, 2);
  EXPECT_EQ(record->ContinueCycling, 1);
  EXPECT_EQ(SetupKind(board), V_RESET_WARM_RST);
  EXPECT_EQ(board.State().variables.Get(kSetupVariableName, gSetupVariableGuid)->attributes,
            SETUP_VARIABLE_ATTRIBUTES);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "warm") << "a new batch, its resets of the kind";
  EXPECT_EQ(Record(board)->TotalResetCounter, 3) << "the total goes on";

  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{0, u'D'}})), "through");
  EXPECT_EQ(Record(board)->RunActive, 0);
  EXPECT_EQ(Record(board)->OuterCounter, 2) << "D leaves the counters";
  EXPECT_EQ(SetupKind(board), V_RESET_OFF);
  EXPECT_EQ(board.Screen().Row(8), "D") << "the answer is echoed below the menu";
  board.VariableWrites().clear();
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "through");
  EXPECT_TRUE(board.VariableWrites().empty()) << "cycling is off";
}

// The end of a pre-memory run: the prompt with the CMOS count; ESC writes nothing, G
// clears the word and resets cold, D clears it and switches off. ResetTestingVar is
// never touched.
SCENARIO(RebootLoopDxe, Dxe, TheEndOfAPreMemoryRun) {
  board::Board &board = platform.GetBoard();
  struct Case {
    const char *name;
    uint8_t point;
    char16_t key;
    uint16_t scan;
    const char *end;
    uint16_t wordAfter;
    uint8_t typeAfter;
  };
  const Case cases[] = {
      {"ESC at point 1", V_RESET_EVENT_BEFORE_MRC, 0, SCAN_ESC, "through", 0x8005, V_RESET_RANDOM_RST},
      {"ESC at point 2", V_RESET_EVENT_AFTER_MRC, 0, SCAN_ESC, "through", 0x8005, V_RESET_RANDOM_RST},
      {"G at point 1", V_RESET_EVENT_BEFORE_MRC, u'G', 0, "cold", 0x0000, V_RESET_RANDOM_RST},
      {"G at point 2", V_RESET_EVENT_AFTER_MRC, u'G', 0, "cold", 0x0000, V_RESET_RANDOM_RST},
      {"d at point 1", V_RESET_EVENT_BEFORE_MRC, u'd', 0, "through", 0x0000, V_RESET_OFF},
      {"D at point 2", V_RESET_EVENT_AFTER_MRC, u'D', 0, "through", 0x0000, V_RESET_OFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StoreSetup(board, V_RESET_RANDOM_RST, c.point, 4);
    board::SetResetCounterWord(board.State(), 0x8005);
    board.Log().Clear();
    EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{c.scan, c.key}})), c.end);
    EXPECT_EQ(board.Screen().Row(2), " Total Number Resets Initiated:    4");
    EXPECT_EQ(board.Screen().Row(3), " Outer Counter Value:    5");
    EXPECT_EQ(board::ResetCounterWord(board.State()), c.wordAfter);
    EXPECT_EQ(SetupKind(board), c.typeAfter);
    EXPECT_FALSE(Record(board)) << "ResetTestingVar is neither read nor written";
  }
}

// Exact screens: a five-digit counter is shown in full, the field widening.
SCENARIO(RebootLoopDxe, Dxe, AFiveDigitCounterWidensItsField) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 1);
  RESET_TESTING_DATA record{};
  record.TotalResetCounter = 12344;
  record.OuterCounter = 0;
  record.RunActive = 1;
  record.ContinueCycling = 1;
  StoreRecord(board, record);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "prompt");
  EXPECT_EQ(board.Screen().Text(), PromptScreen("Cold Reset", "12345", "   1"));
}

// The random kind by the clock's second; count 0 never ends and the 16-bit counter
// wraps; count 1 shows the prompt at once; a kind above 5 is counted, resets nothing
// and shows as unknown.
SCENARIO(RebootLoopDxe, Dxe, KindsCountsAndTheClock) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_RANDOM_RST, V_RESET_EVENT_READY_TO_BOOT, 0);
  const char *kinds[] = {"cold", "warm", "power-cycle", "cpu-init", "cold"};
  for (uint8_t second = 0; second < 5; second++) {
    board.Clock().Second = second;
    EXPECT_EQ(RunText(BootToReadyToBoot(platform)), kinds[second]) << int{second};
  }
  RESET_TESTING_DATA record = *Record(board);
  record.OuterCounter = 0xFFFF;
  StoreRecord(board, record);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "cold");
  EXPECT_EQ(Record(board)->OuterCounter, 0) << "count 0 never ends; the counter wraps";

  board.State().variables.Remove(kResetTestingVarName, gResetTestingVarGuid);
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 1);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "prompt");
  EXPECT_EQ(board.Screen().Row(2), " Total Number Resets Initiated:    1");

  board.State().variables.Remove(kResetTestingVarName, gResetTestingVarGuid);
  StoreSetup(board, 9, V_RESET_EVENT_READY_TO_BOOT, 2);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "through") << "counted, no reset";
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "prompt");
  EXPECT_EQ(board.Screen().Row(0), "Reset Test is 'Unknown Reset'");
}

// Records and settings that may have been written by anyone: a ResetTestingVar of
// another size is no valid record; a Setup too short for the three fields starts
// nothing; no point at all does nothing but read.
SCENARIO(RebootLoopDxe, Dxe, StoredRecordsOfAnySize) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 5);
  for (size_t size : {size_t{16}, size_t{33}}) {
    SCOPED_TRACE(size);
    board.State().variables.Set(kResetTestingVarName, gResetTestingVarGuid, RESET_TESTING_VAR_ATTRIBUTES,
                                std::vector<uint8_t>(size, 0x7F));
    EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "cold");
    EXPECT_EQ(Record(board)->OuterCounter, 1) << "initialised";
    EXPECT_EQ(Record(board)->TotalResetCounter, 1u);
  }
  for (size_t size : {size_t{100}, size_t{143}}) {
    SCOPED_TRACE(size);
    StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 5, size);
    board.VariableWrites().clear();
    EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "through");
    EXPECT_TRUE(board.VariableWrites().empty());
  }
  for (uint8_t point : {uint8_t{0}, uint8_t{4}}) {
    StoreSetup(board, V_RESET_COLD_RST, point, 5);
    board.VariableWrites().clear();
    board.Log().Clear();
    EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "through");
    EXPECT_TRUE(board.VariableWrites().empty());
    EXPECT_TRUE(board.Log().Entries().empty());
  }
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
}

// The chipset reset protocol is looked up before anything else: without it the boot
// halts at ready-to-boot even with cycling off.
SCENARIO(RebootLoopDxe, Dxe, AMissingChipsetResetProtocolHaltsTheBoot) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_OFF, V_RESET_EVENT_READY_TO_BOOT, 5);
  board::boot::DxeSetup setup;
  setup.chipsetResetProtocol = false;
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {}, setup)), "halted");
  ASSERT_EQ(board.Listener().Assertions().size(), 1u);
  EXPECT_EQ(board.Listener().Assertions()[0].file, "RebootLoopDxe.cpp");
  EXPECT_EQ(board.Listener().Assertions()[0].expression, "!EFI_ERROR (Status)");
}

// A reset service that returns instead of resetting: the pass that issued it ends
// normally with its buffers freed (the stored record already counts it), and after G at
// the prompt the prompt waits for another key.
SCENARIO(RebootLoopDxe, Dxe, AResetCallThatReturns) {
  board::Board &board = platform.GetBoard();
  board.Config().resetProtocol = board::ResetService::Returns;
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 2);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform)), "through");
  EXPECT_EQ(Record(board)->OuterCounter, 1);
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {{0, u'G'}})), "prompt") << "back to waiting for a key";
  EXPECT_EQ(Record(board)->OuterCounter, 0) << "G stored its record before the reset call";
}

// The boot manager signals ready-to-boot twice in one boot (a second boot attempt):
// each signal is a pass of its own, counted and stored, each freeing what it allocated.
SCENARIO(RebootLoopDxe, Dxe, EverySignalOfReadyToBootIsAPass) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, 7, V_RESET_EVENT_READY_TO_BOOT, 5); // a kind that issues no reset
  platform.PowerOn();
  platform.StartDxe();
  EXPECT_EQ(platform.RunDriver("RebootLoopDxe").outcome, Outcome::Returned);
  EXPECT_EQ(RunText(platform.SignalReadyToBoot()), "through");
  EXPECT_EQ(RunText(platform.SignalReadyToBoot()), "through");
  EXPECT_EQ(Record(board)->OuterCounter, 2);
  EXPECT_EQ(Record(board)->TotalResetCounter, 2u);
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
}

// A Setup shorter than the record: G and D store back only the bytes the pass read, with
// the kind set, and never the bytes of the copy that the read did not fill.
SCENARIO(RebootLoopDxe, Dxe, TheAnswersStoreBackOnlyTheSetupBytesRead) {
  board::Board &board = platform.GetBoard();
  for (char16_t key : {u'G', u'D'}) {
    SCOPED_TRACE(static_cast<char>(key));
    StoreSetup(board, V_RESET_WARM_RST, V_RESET_EVENT_BEFORE_MRC, 4, 200);
    std::vector<uint8_t> expected = SetupBytes(board);
    board::SetResetFields(expected, {key == u'G' ? uint8_t{V_RESET_WARM_RST} : uint8_t{V_RESET_OFF},
                                     V_RESET_EVENT_BEFORE_MRC, 4});
    board::SetResetCounterWord(board.State(), 0x8004);
    BootToReadyToBoot(platform, {{0, key}});
    EXPECT_EQ(SetupBytes(board), expected);
    EXPECT_EQ(board::ResetCounterWord(board.State()), 0);
  }
}

// A debugger releases the check on the missing chipset reset protocol: with no reset
// service the pass starts nothing (no count, no prompt, no call through the missing
// interface) and frees both buffers.
SCENARIO(RebootLoopDxe, Dxe, AReleasedCheckOnTheMissingResetProtocolEndsThePassSafely) {
  board::Board &board = platform.GetBoard();
  board.ReleaseHalts(true);
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 5);
  board::boot::DxeSetup setup;
  setup.chipsetResetProtocol = false;
  EXPECT_EQ(RunText(BootToReadyToBoot(platform, {}, setup)), "through");
  EXPECT_EQ(board.HaltCount(), 1u);
  EXPECT_FALSE(Record(board));
  EXPECT_EQ(board.Screen().Text(), "");
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
}

// Pool that runs out, at each allocation of a pass: the Setup copy, the record, the
// number text of the prompt. Each halts at its own check with its own messages; a
// debugger that releases the checks sees each pass end with everything it allocated
// freed.
SCENARIO(RebootLoopDxe, Dxe, PoolThatRunsOutHaltsAtTheCheckOfEachAllocation) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 1); // the first pass prompts
  struct Case {
    const char *what;
    uint64_t size; // the allocation that fails
    const char *debugText;
    const char *expression;
  };
  const Case cases[] = {
      {"the Setup copy", SYSTEM_CONFIGURATION_SIZE,
       "ResetOnBoot Start\n\nASSERT_EFI_ERROR (Status = Out of Resources)\n", "!EFI_ERROR (Status)"},
      {"the record", sizeof(RESET_TESTING_DATA),
       "ResetOnBoot Start\n\nERROR: ResetOnBoot () - EFI OUT OF RESOURCES.\n\n"
       "ASSERT_EFI_ERROR (Status = Out of Resources)\n",
       "!EFI_ERROR (((RETURN_STATUS)(0x8000000000000000ULL | (9))))"},
      {"the prompt's number text", 96,
       "ResetOnBoot Start\nInitializeResetFunctionality(). ContinueCycling == 1\n"
       "Current Test Running  in InitializeResetFunctionality() function == 0x1\n",
       "NewString"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    board.State().variables.Remove(kResetTestingVarName, gResetTestingVarGuid);
    platform.PowerOn();
    platform.StartDxe();
    EXPECT_EQ(platform.RunDriver("RebootLoopDxe").outcome, Outcome::Returned);
    board.Dxe().FailAllocationOfSize(c.size);
    const size_t from = board.Listener().Records().size();
    EXPECT_EQ(RunText(platform.SignalReadyToBoot()), "halted");
    EXPECT_EQ(DebugTextSince(board.Listener(), from), c.debugText);
    const std::vector<board::DecodedAssertion> assertions = AssertionsSince(board.Listener(), from);
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].expression, c.expression);
  }

  board.ReleaseHalts(true);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("released: ") + c.what);
    board.State().variables.Remove(kResetTestingVarName, gResetTestingVarGuid);
    platform.PowerOn();
    platform.StartDxe();
    EXPECT_EQ(platform.RunDriver("RebootLoopDxe").outcome, Outcome::Returned);
    board.Dxe().FailAllocationOfSize(c.size);
    // Without the number text the prompt cannot be drawn: it returns, and the pass ends.
    EXPECT_EQ(RunText(platform.SignalReadyToBoot()), "through");
    EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
  }
}

// The ready-to-boot event cannot be created: the entry function's check halts; past it
// (released) the driver still loads, with nothing to run at ready-to-boot.
SCENARIO(RebootLoopDxe, Dxe, AnEventThatCannotBeCreatedHaltsTheEntry) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 5);
  for (bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "halting");
    board.ReleaseHalts(released);
    platform.PowerOn();
    platform.StartDxe();
    board.Dxe().FailEventCreation();
    const size_t from = board.Listener().Records().size();
    const Run entry = platform.RunDriver("RebootLoopDxe");
    EXPECT_EQ(RunText(entry), released ? "through" : "halted");
    const std::vector<board::DecodedAssertion> assertions = AssertionsSince(board.Listener(), from);
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "RebootLoopDxe.cpp");
    EXPECT_EQ(assertions[0].expression, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
    if (released) {
      EXPECT_EQ(entry.status, EFI_SUCCESS);
      EXPECT_EQ(RunText(platform.SignalReadyToBoot()), "through");
      EXPECT_FALSE(Record(board)) << "no pass ran";
    }
  }
}
