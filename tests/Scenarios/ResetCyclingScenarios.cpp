// Pre-memory reset cycling over whole runs: RebootLoopPei counts the resets of a run in
// the RTC CMOS word and resets the board before or after memory initialisation until
// the run's count is reached; the boot after the last reset passes through.
#include <string>
#include <vector>

#include "Guid/CallerIds.h"
#include "Ppi/ChipsetReset.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Scenario.h"

namespace {

using board::BoardReset;
using scenario::AssertionsSince;
using scenario::DebugTextSince;
using scenario::Platform;
using scenario::Run;
using scenario::StoreSetup;

uint16_t CounterWord(board::Board &board) {
  return board::ResetCounterWord(board.State());
}

void SetCounterWord(board::Board &board, uint16_t word) {
  board::SetResetCounterWord(board.State(), word);
}

// One boot's pre-memory phase: power-on, RebootLoopPei's entry, then the memory-init
// PPIs, whose callbacks may reset the board. Returns how the boot's pre-memory phase
// ended.
Run BootPreMemory(Platform &platform, const board::boot::PeiSetup &setup = {}) {
  platform.PowerOn(setup);
  const Run entry = platform.RunPeim("RebootLoopPei");
  EXPECT_EQ(entry.outcome, Outcome::Returned) << "the entry only registers its callbacks";
  return platform.InstallMemoryInitPpis();
}

std::string RunText(const Run &run) {
  return run.outcome == Outcome::Reset      ? scenario::ResetName(run.reset)
         : run.outcome == Outcome::Returned ? "through"
         : run.outcome == Outcome::Halted   ? "halted"
                                            : "stuck";
}

} // namespace

// A run of N resets at each point and of each kind: the counter word after every boot,
// the kind of every reset, and the boot N + 1 that passes through.
SCENARIO(RebootLoopPei, Pei, ARunOfNResetsAtEachPointAndOfEachKind) {
  struct Case {
    uint8_t kind;
    std::vector<std::string> resets; // of boots 1..N
  };
  const Case cases[] = {
      {V_RESET_COLD_RST, {"cold", "cold", "cold", "cold", "cold"}},
      {V_RESET_WARM_RST, {"warm", "warm", "warm", "warm", "warm"}},
      {V_RESET_POWER_CYCLE_RST, {"power-cycle", "power-cycle", "power-cycle", "power-cycle", "power-cycle"}},
      {V_RESET_CPU_INIT_RST, {"cpu-init", "cpu-init", "cpu-init", "cpu-init", "cpu-init"}},
      {V_RESET_RANDOM_RST, {"cold", "warm", "power-cycle", "cpu-init", "cold"}},
  };
  board::Board &board = platform.GetBoard();
  for (uint8_t point : {V_RESET_EVENT_BEFORE_MRC, V_RESET_EVENT_AFTER_MRC}) {
    for (const Case &c : cases) {
      SCOPED_TRACE("point " + std::to_string(point) + " kind " + std::to_string(c.kind));
      SetCounterWord(board, 0x0000);
      const uint16_t count = static_cast<uint16_t>(c.resets.size());
      StoreSetup(board, c.kind, point, count);
      std::vector<std::string> seen;
      for (uint16_t boot = 1; boot <= count; boot++) {
        seen.push_back(RunText(BootPreMemory(platform)));
        EXPECT_EQ(CounterWord(board), 0x8000 + boot) << "after boot " << boot;
      }
      EXPECT_EQ(seen, c.resets);
      EXPECT_EQ(RunText(BootPreMemory(platform)), "through") << "boot N + 1 passes through";
      EXPECT_EQ(CounterWord(board), 0x8000 + count) << "the word keeps the count";
    }
  }
}

// What one resetting boot logs and the exact port accesses of the counter's read and
// write, then of the CPU INIT.
SCENARIO(RebootLoopPei, Pei, AResettingBootLogsAndAccessesThePortsInOrder) {
  board::Board &board = platform.GetBoard();
  StoreSetup(board, V_RESET_CPU_INIT_RST, V_RESET_EVENT_BEFORE_MRC, 3);
  SetCounterWord(board, 0x8001);
  const Run run = BootPreMemory(platform);
  EXPECT_EQ(RunText(run), "cpu-init");
  EXPECT_EQ(board.Listener().DebugText(), "RebootLoopPei Entry Start\n"
                                          "RebootLoopPei Entry End\n"
                                          "ResetBeforeMRC Callback Entry Start\n"
                                          "ResetBeforeMRC SystemConfiguration.ValidationResetType = 4\n"
                                          "ResetBeforeMRC SystemConfiguration.ValidationResetEvent = 1\n"
                                          "ResetBeforeMRC SystemConfiguration.ValidationResetCount = 3\n"
                                          "ReadCmos (RTC_RESET_TESTING_COUNT_1_REG) = 8001\n"
                                          "WriteCmos (RTC_RESET_TESTING_COUNT_1_REG) 1 = 8002\n"
                                          "V_RESET_CPU_INIT_RST\n");
  using board::Access;
  using board::AccessKind;
  const std::vector<Access> expected = {
      {AccessKind::IoWrite, 0x70, 1, 0x34}, {AccessKind::IoRead, 0x71, 1, 0x80},
      {AccessKind::IoWrite, 0x70, 1, 0x33}, {AccessKind::IoRead, 0x71, 1, 0x01},
      {AccessKind::IoWrite, 0x70, 1, 0x33}, {AccessKind::IoWrite, 0x71, 1, 0x02},
      {AccessKind::IoWrite, 0x70, 1, 0x34}, {AccessKind::IoWrite, 0x71, 1, 0x80},
      {AccessKind::IoRead, 0x92, 1, 0x00},  {AccessKind::IoWrite, 0x92, 1, 0x01},
  };
  EXPECT_EQ(board.Log().Entries(), expected);
  EXPECT_EQ(CounterWord(board), 0x8002);
  for (const board::StatusCodeRecord &record : board.Listener().Records()) {
    EXPECT_TRUE(SameGuid(record.callerId, gRebootLoopPeiCallerIdGuid));
  }
}

// Settings under which no reset comes: the callbacks still log the three fields.
SCENARIO(RebootLoopPei, Pei, SettingsThatIssueNoReset) {
  struct Case {
    const char *name;
    uint8_t kind;
    uint8_t point;
    uint16_t count;
    bool readsCounter; // the point is the callback's: the counter is read, not written
  };
  const Case cases[] = {
      {"count 0", V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 0, true},
      {"kind 0", V_RESET_OFF, V_RESET_EVENT_BEFORE_MRC, 5, false},
      {"point 3", V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 5, false},
      {"point 0", V_RESET_COLD_RST, 0, 5, false},
      {"point 200", V_RESET_COLD_RST, 200, 5, false},
  };
  board::Board &board = platform.GetBoard();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetCounterWord(board, 0x1234);
    StoreSetup(board, c.kind, c.point, c.count);
    board.Log().Clear();
    const size_t from = board.Listener().Records().size();
    EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
    EXPECT_EQ(CounterWord(board), 0x1234) << "neither initialised nor written";
    size_t writes = 0;
    for (const board::Access &access : board.Log().Entries()) {
      writes += access.kind == board::AccessKind::IoWrite && access.address == 0x71;
    }
    EXPECT_EQ(writes, 0u);
    EXPECT_EQ(board.Log().Entries().empty(), !c.readsCounter);
    const std::string text = DebugTextSince(board.Listener(), from);
    EXPECT_NE(text.find("ResetBeforeMRC SystemConfiguration.ValidationResetType = " + std::to_string(c.kind)),
              std::string::npos);
    EXPECT_NE(text.find("ResetAfterMRC SystemConfiguration.ValidationResetCount = "), std::string::npos);
  }
}

// Counter words the battery may have left, and counts the 15 bits cannot reach.
SCENARIO(RebootLoopPei, Pei, CounterWordsOfAnyValueLeadToADefinedRun) {
  board::Board &board = platform.GetBoard();

  // Bit 15 clear with other bits set: a fresh run at count 0.
  StoreSetup(board, V_RESET_WARM_RST, V_RESET_EVENT_AFTER_MRC, 2);
  SetCounterWord(board, 0x7FFF);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "warm");
  EXPECT_EQ(CounterWord(board), 0x8001);

  // A count above 32767 is never reached: after 0xFFFF comes 0x0000, then a fresh run.
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 0x9000);
  SetCounterWord(board, 0xFFFF);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "cold");
  EXPECT_EQ(CounterWord(board), 0x0000);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "cold");
  EXPECT_EQ(CounterWord(board), 0x8001);

  // The tester lowers the count in the middle of a run: the run is complete.
  StoreSetup(board, V_RESET_POWER_CYCLE_RST, V_RESET_EVENT_BEFORE_MRC, 5);
  SetCounterWord(board, 0x0000);
  for (int boot = 0; boot < 3; boot++) {
    EXPECT_EQ(RunText(BootPreMemory(platform)), "power-cycle");
  }
  StoreSetup(board, V_RESET_POWER_CYCLE_RST, V_RESET_EVENT_BEFORE_MRC, 2);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
  EXPECT_EQ(CounterWord(board), 0x8003);

  // A kind above 5 at the configured point counts every boot and resets none.
  StoreSetup(board, 9, V_RESET_EVENT_AFTER_MRC, 2);
  SetCounterWord(board, 0x0000);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
  EXPECT_EQ(CounterWord(board), 0x8001);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
  EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
  EXPECT_EQ(CounterWord(board), 0x8002);
}

// What halts the boot: a missing chipset reset PPI (also for CPU INIT, which does not
// use it), a missing variable service, a missing Setup variable and one larger than the
// record.
SCENARIO(RebootLoopPei, Pei, MissingPiecesHaltTheBootAtTheirCheck) {
  struct Case {
    const char *name;
    board::boot::PeiSetup setup;
    bool storeSetup;
    size_t setupSize;
    const char *status;
  };
  const Case cases[] = {
      {"no chipset reset PPI", {true, false}, true, SYSTEM_CONFIGURATION_SIZE, "Not Found"},
      {"no variable PPI", {false, true}, true, SYSTEM_CONFIGURATION_SIZE, "Not Found"},
      {"no Setup variable", {true, true}, false, 0, "Not Found"},
      {"Setup larger than the record", {true, true}, true, SYSTEM_CONFIGURATION_SIZE + 1, "Buffer Too Small"},
  };
  board::Board &board = platform.GetBoard();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetCounterWord(board, 0x0000);
    board.State().variables.Remove(kSetupVariableName, gSetupVariableGuid);
    if (c.storeSetup) {
      StoreSetup(board, V_RESET_CPU_INIT_RST, V_RESET_EVENT_BEFORE_MRC, 3, c.setupSize);
    }
    const size_t from = board.Listener().Records().size();
    EXPECT_EQ(RunText(BootPreMemory(platform, c.setup)), "halted");
    EXPECT_EQ(CounterWord(board), 0x0000);
    const std::string text = DebugTextSince(board.Listener(), from);
    EXPECT_NE(text.find(std::string("\nASSERT_EFI_ERROR (Status = ") + c.status + ")\n"), std::string::npos)
        << text;
    const std::vector<board::DecodedAssertion> assertions = AssertionsSince(board.Listener(), from);
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "RebootLoopPei.cpp");
    EXPECT_EQ(assertions[0].expression, "!EFI_ERROR (Status)");
  }
}

// A Setup variable shorter than the record: nothing may rest on bytes that were not
// read. The record is cleared before it is read, and without all three fields in what
// was read no reset comes; with them the run goes on as usual.
SCENARIO(RebootLoopPei, Pei, AShortSetupVariableStartsNoResetOnBytesNotRead) {
  board::Board &board = platform.GetBoard();
  for (size_t size : {size_t{0}, size_t{100}, size_t{141}, size_t{143}}) {
    SCOPED_TRACE(size);
    SetCounterWord(board, 0x0000);
    StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 3, size);
    const size_t from = board.Listener().Records().size();
    EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
    EXPECT_EQ(CounterWord(board), 0x0000);
    const std::string text = DebugTextSince(board.Listener(), from);
    // Bytes not read show as 0, never as what the stack held.
    const std::string count = size >= 143 ? "3" : "0";
    EXPECT_NE(text.find("ResetBeforeMRC SystemConfiguration.ValidationResetCount = " + count + "\n"),
              std::string::npos)
        << text;
  }
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 3, 144);
  EXPECT_EQ(RunText(BootPreMemory(platform)), "cold");
  EXPECT_EQ(CounterWord(board), 0x8001);
}

// A reset service that returns instead of resetting: the callback finishes normally and
// the counter stays advanced.
SCENARIO(RebootLoopPei, Pei, AResetCallThatReturns) {
  board::Board &board = platform.GetBoard();
  board.Config().resetPpi = board::ResetService::Returns;
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_AFTER_MRC, 3);
  SetCounterWord(board, 0x0000);
  const size_t from = board.Listener().Records().size();
  EXPECT_EQ(RunText(BootPreMemory(platform)), "through");
  EXPECT_EQ(CounterWord(board), 0x8001);
  const std::string text = DebugTextSince(board.Listener(), from);
  EXPECT_NE(text.find("V_RESET_COLD_RST\nResetAfterMRC Callback Entry End\n"), std::string::npos) << text;
}

// A debugger releases the check on the missing chipset reset PPI: nothing starts (no
// counter access, no reset, not even by CPU INIT) and the callback finishes normally.
SCENARIO(RebootLoopPei, Pei, AReleasedCheckOnTheMissingResetPpiStartsNothing) {
  board::Board &board = platform.GetBoard();
  board.ReleaseHalts(true);
  board::boot::PeiSetup setup;
  setup.chipsetResetPpi = false;
  for (uint8_t kind : {uint8_t{V_RESET_COLD_RST}, uint8_t{V_RESET_CPU_INIT_RST}}) {
    SCOPED_TRACE(int{kind});
    StoreSetup(board, kind, V_RESET_EVENT_AFTER_MRC, 3);
    SetCounterWord(board, 0x8001);
    const size_t halts = board.HaltCount();
    EXPECT_EQ(RunText(BootPreMemory(platform, setup)), "through");
    EXPECT_EQ(board.HaltCount(), halts + 1);
    EXPECT_EQ(CounterWord(board), 0x8001);
  }
}

// A debugger releases the check on the missing variable PPI: neither callback reads
// Setup through it; each finishes normally, and nothing starts.
SCENARIO(RebootLoopPei, Pei, AReleasedCheckOnTheMissingVariablePpiReadsNothing) {
  board::Board &board = platform.GetBoard();
  board.ReleaseHalts(true);
  board::boot::PeiSetup setup;
  setup.variablePpi = false;
  StoreSetup(board, V_RESET_COLD_RST, V_RESET_EVENT_BEFORE_MRC, 3);
  SetCounterWord(board, 0x8001);
  const size_t halts = board.HaltCount();
  const size_t from = board.Listener().Records().size();
  EXPECT_EQ(RunText(BootPreMemory(platform, setup)), "through");
  EXPECT_EQ(board.HaltCount(), halts + 2);
  EXPECT_EQ(CounterWord(board), 0x8001);
  const std::string text = DebugTextSince(board.Listener(), from);
  EXPECT_NE(text.find("ResetBeforeMRC Callback Entry Start\n\nASSERT_EFI_ERROR (Status = Not Found)\n"
                      "ResetBeforeMRC Callback Entry End\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SystemConfiguration"), std::string::npos) << text;
}
