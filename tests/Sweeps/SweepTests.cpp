// The board's planned failures (a service call failed, the power cut after a write that
// lasts) on a native board, then the two sweeps on the images: every failed call halts
// in the module's own check or goes on soundly with no pool block held, and every power
// cut is explained.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Board.h"
#include "Devices/RtcCmos.h"
#include "Faults/FaultPlan.h"
#include "Faults/PowerCut.h"
#include "ResetTesting.h"
#include "RunEnd.h"
#include "Sweeps.h"

namespace {

using board::Board;
using board::EventKind;
using board::Service;

uint64_t Address(const void *pointer) {
  return reinterpret_cast<uint64_t>(pointer);
}

std::vector<const board::Event *> EventsOf(const Board &board, EventKind kind) {
  std::vector<const board::Event *> events;
  for (const board::Event &event : board.Record().Events()) {
    if (event.kind == kind) {
      events.push_back(&event);
    }
  }
  return events;
}

// ---- The board's plans, natively (the boot-services phase of this build) ----

TEST(FaultPlan, FailsThePlannedCallAloneUnservedAndInTheModulesWidth) {
  Board board;
  board::FaultPlan plan;
  plan.KeepCensus(true);
  plan.Fail({Service::BsAllocatePool, 2, EFI_OUT_OF_RESOURCES});
  // A pre-memory call comes back in 32 bits; the plan does not reach into the core.
  plan.Fail({Service::PeiLocatePpi, 1, EFI_NOT_FOUND});
  board.PlanFaults(&plan);

  uint64_t blocks[3] = {0, 0, 0};
  std::vector<uint64_t> statuses;
  for (uint64_t &block : blocks) {
    const uint64_t arguments[] = {EfiBootServicesData, 16, Address(&block)};
    statuses.push_back(board.Dispatch(Service::BsAllocatePool, arguments));
  }
  EXPECT_EQ(statuses, (std::vector<uint64_t>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}));
  EXPECT_NE(blocks[0], 0u);
  EXPECT_EQ(blocks[1], 0u) << "the failed call is not served";
  EXPECT_NE(blocks[2], 0u);
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 2u);

  const uint64_t locate[] = {0, 0, 0, 0, 0};
  EXPECT_EQ(board.Dispatch(Service::PeiLocatePpi, locate), 0x8000000Eu);
  EXPECT_EQ(plan.FailuresMade(), 2u);

  const auto failed = EventsOf(board, EventKind::ServiceFailed);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]->text, "AllocatePool");
  EXPECT_EQ(failed[0]->numbers[1], 2u);
  EXPECT_EQ(failed[1]->numbers[2], 0x8000000Eu);
  // The census: every call in order, with what it returned.
  ASSERT_EQ(plan.Calls().size(), 4u);
  EXPECT_EQ(plan.Calls()[1].call, 2u);
  EXPECT_TRUE(plan.Calls()[1].failed);
  EXPECT_EQ(plan.Calls()[2].result, EFI_SUCCESS);
  EXPECT_FALSE(plan.Calls()[2].failed);

  // Without the plan nothing fails.
  board.PlanFaults(nullptr);
  uint64_t block = 0;
  const uint64_t arguments[] = {EfiBootServicesData, 16, Address(&block)};
  EXPECT_EQ(board.Dispatch(Service::BsAllocatePool, arguments), EFI_SUCCESS);
}

TEST(FaultPlan, AFailedResetServiceIsAResetThatCameBack) {
  Board board;
  board.Dxe().InstallChipsetResetProtocol();
  board::FaultPlan plan;
  plan.Fail({Service::DxeChipsetReset, 1, EFI_UNSUPPORTED});
  board.PlanFaults(&plan);
  const uint64_t warm[] = {0, 1, 0, 0};
  EXPECT_EQ(board.Dispatch(Service::DxeChipsetReset, warm), EFI_UNSUPPORTED);
  const auto returned = EventsOf(board, EventKind::ResetReturned);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0]->numbers[0], 1u);
  EXPECT_EQ(returned[0]->numbers[1], EFI_UNSUPPORTED);
  // The next call is served: the board resets.
  EXPECT_THROW(board.Dispatch(Service::DxeChipsetReset, warm), board::BoardReset);
}

TEST(PowerCutPlan, CutsAfterTheNthLastingWriteWithTheWriteMadeWhole) {
  Board board;
  board::PowerCutPlan plan;
  plan.KeepCensus(true);
  plan.CutAfter(3);
  board.PlanPowerCut(&plan);
  auto writeCmos = [&](uint8_t index, uint8_t value) {
    board.Io().Write(board::RtcCmos::kIndexPort, 1, index);
    board.Io().Write(board::RtcCmos::kDataPort, 1, value);
  };
  writeCmos(0x33, 0x01);
  writeCmos(0x34, 0x80);
  // The third write is a variable: stored whole, then the power goes.
  const RESET_TESTING_DATA record{};
  const uint64_t arguments[] = {Address(kResetTestingVarName), Address(&gResetTestingVarGuid),
                                RESET_TESTING_VAR_ATTRIBUTES, sizeof(record), Address(&record)};
  EXPECT_THROW(board.Dispatch(Service::RtSetVariable, arguments), board::PowerCut);
  EXPECT_TRUE(plan.Cut());
  EXPECT_TRUE(board.State().variables.Get(kResetTestingVarName, gResetTestingVarGuid).has_value());
  EXPECT_EQ(board.State().cmos[0x33], 0x01);
  EXPECT_EQ(board.State().cmos[0x34], 0x80);
  ASSERT_EQ(plan.Writes().size(), 3u);
  EXPECT_EQ(plan.Writes()[0].what, "CMOS 0x33 = 0x01");
  EXPECT_EQ(plan.Writes()[2].what, "variable ResetTestingVar (32 bytes)");

  // Index writes do not last; without the plan no write is watched.
  board.PlanPowerCut(nullptr);
  writeCmos(0x33, 0x02);
  EXPECT_EQ(plan.WritesSeen(), 3u);
  EXPECT_EQ(board.State().cmos[0x33], 0x02);
}

// ---- The sweeps on the images ----

sweeps::Sweeper &SharedSweeper() {
  static sweeps::Sweeper sweeper(board::emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES));
  return sweeper;
}

const std::vector<sweeps::FaultRow> &FaultTable() {
  static const std::vector<sweeps::FaultRow> rows = [] {
    std::vector<sweeps::FaultRow> all;
    for (const sweeps::Scenario &scenario : sweeps::Scenarios()) {
      for (sweeps::FaultRow &row : sweeps::SweepFaults(SharedSweeper(), scenario)) {
        all.push_back(std::move(row));
      }
    }
    return all;
  }();
  return rows;
}

// What each module does when a service fails, as its failure handling says: the checks
// it may halt in ("file: expression"), and whether it may go on.
struct Handling {
  std::set<std::string> halts;
  bool goesOn = false;
};
const std::map<std::pair<std::string, Service>, Handling> kHandling = {
    // The entry's notification, the variable PPI and the reset PPI: ASSERT_EFI_ERROR.
    {{"RebootLoopPei", Service::PeiNotifyPpi}, {{"RebootLoopPei.cpp: !EFI_ERROR (Status)"}}},
    {{"RebootLoopPei", Service::PeiLocatePpi}, {{"RebootLoopPei.cpp: !EFI_ERROR (Status)"}}},
    {{"RebootLoopPei", Service::PeiGetVariable}, {{"RebootLoopPei.cpp: !EFI_ERROR (Status)"}}},
    // A reset that returns: the callback ends, the boot goes on.
    {{"RebootLoopPei", Service::PeiChipsetReset}, {{}, true}},
    // Debug messages that cannot be reported are lost.
    {{"RebootLoopPei", Service::PeiReportStatusCode}, {{}, true}},
    {{"BmcBoardTag", Service::PeiReportStatusCode}, {{}, true}},
    // No HOB list: no platform-information HOB, whose check halts.
    {{"BmcBoardTag", Service::PeiGetHobList}, {{"PeiPlatformHooklib.cpp: *PlatformInfoHob != ((void *) 0)"}}},
    // No transport, or a request that fails: the module returns, the boot goes on.
    {{"BmcBoardTag", Service::PeiLocatePpi}, {{}, true}},
    {{"BmcBoardTag", Service::PeiIpmiSend}, {{}, true}},
    {{"SioPolicyDxe", Service::BsLocateProtocol}, {{"SioPolicyDxe.cpp: !EFI_ERROR (Status)"}, true}},
    {{"SioPolicyDxe", Service::BsInstallProtocolInterface}, {{"SioPolicyDxe.cpp: !EFI_ERROR (Status)"}}},
    {{"RebootLoopDxe", Service::BsCreateEventEx},
     {{"RebootLoopDxe.cpp: !(((INTN)(RETURN_STATUS)(Status)) < 0)"}}},
    // The Setup copy, the record, the prompt's string; a status code's block falls back
    // to the stack.
    {{"RebootLoopDxe", Service::BsAllocatePool},
     {{"RebootLoopDxe.cpp: !EFI_ERROR (Status)",
       "RebootLoopDxe.cpp: !EFI_ERROR (((RETURN_STATUS)(0x8000000000000000ULL | (9))))",
       "EndOfRunPrompt.cpp: NewString"},
      true}},
    // Setup must be read; ResetTestingVar that cannot be read is initialised.
    {{"RebootLoopDxe", Service::RtGetVariable}, {{"RebootLoopDxe.cpp: !EFI_ERROR (Status)"}, true}},
    {{"RebootLoopDxe", Service::RtSetVariable},
     {{"RebootLoopDxe.cpp: !EFI_ERROR (Status)", "EndOfRunPrompt.cpp: !EFI_ERROR (Status)"}}},
    // The chipset reset protocol must be there; the status-code protocol may not be yet.
    {{"RebootLoopDxe", Service::BsLocateProtocol}, {{"RebootLoopDxe.cpp: !EFI_ERROR (Status)"}, true}},
    {{"RebootLoopDxe", Service::RtGetTime}, {{"RebootLoopDxe.cpp: !EFI_ERROR (Status)"}}},
    {{"RebootLoopDxe", Service::DxeChipsetReset}, {{}, true}},
    {{"RebootLoopDxe", Service::StatusCodeReport}, {{}, true}},
    // A key that cannot be read counts as no key: the prompt reads again.
    {{"RebootLoopDxe", Service::ConInReadKeyStroke}, {{}, true}},
};

// The status an ASSERT_EFI_ERROR message names, as the listener names it.
const std::map<uint64_t, std::string> kStatusText = {
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_NOT_AVAILABLE_YET, "Not Available Yet"},
};

TEST(FaultSweep, EveryFailedCallHaltsInTheModulesCheckOrGoesOnSoundly) {
  const std::vector<sweeps::FaultRow> &rows = FaultTable();
  ASSERT_FALSE(rows.empty());
  std::set<Service> swept;
  for (const sweeps::FaultRow &row : rows) {
    SCOPED_TRACE(row.scenario + ", boot " + std::to_string(row.boot) + ", " + row.step + ", " + row.module +
                 ", " + board::InfoOf(row.service).name + " #" + std::to_string(row.callInBoot) + ", " +
                 sweeps::StatusName(row.status) + ": " + row.detail);
    swept.insert(row.service);
    ASSERT_FALSE(sweeps::IsDefect(row.outcome)) << sweeps::FaultOutcomeName(row.outcome);
    const auto handling = kHandling.find({row.module, row.service});
    ASSERT_NE(handling, kHandling.end()) << "no failure handling known for this call";
    if (row.outcome == sweeps::FaultOutcome::Halted) {
      // "halted in Module: File.cpp:123: expression[, Status = ...]"
      const std::string check = row.detail.substr(row.detail.find(": ") + 2);
      const size_t line = check.find(':');
      const size_t expression = check.find(": ", line);
      const size_t status = check.find(", Status = ");
      const std::string where =
          check.substr(0, line) + ": " +
          check.substr(expression + 2,
                       status == std::string::npos ? std::string::npos : status - expression - 2);
      EXPECT_TRUE(handling->second.halts.contains(where)) << where;
      // An ASSERT_EFI_ERROR names the very status the board returned.
      if (status != std::string::npos) {
        EXPECT_EQ(check.substr(status + 11), kStatusText.at(row.status));
      }
    } else {
      EXPECT_TRUE(handling->second.goesOn);
      // A pass that goes on gives back every pool block it took.
      EXPECT_EQ(row.poolHeld.value_or(0), 0u);
    }
  }
  // Every service of the sweep was failed somewhere in the scenarios.
  for (const Service service :
       {Service::BsAllocatePool, Service::PeiGetVariable, Service::RtGetVariable, Service::RtSetVariable,
        Service::PeiLocatePpi, Service::PeiNotifyPpi, Service::BsLocateProtocol,
        Service::BsInstallProtocolInterface, Service::BsCreateEventEx, Service::RtGetTime,
        Service::PeiGetHobList, Service::PeiReportStatusCode, Service::StatusCodeReport, Service::PeiIpmiSend,
        Service::PeiChipsetReset, Service::DxeChipsetReset, Service::ConInReadKeyStroke}) {
    EXPECT_TRUE(swept.contains(service)) << board::InfoOf(service).name;
  }
}

TEST(FaultSweep, AResetThatReturnsInThePreMemoryPhaseLeadsToTheEarlyPromptItsBootReaches) {
  // The rows themselves, for one call: the failed reset of the first boot of a
  // pre-memory run answered D.
  sweeps::Scenario scenario;
  for (const sweeps::Scenario &candidate : sweeps::Scenarios()) {
    if (candidate.name == "before-memory D") {
      scenario = candidate;
    }
  }
  board::FaultPlan plan;
  plan.Fail({Service::PeiChipsetReset, 1, EFI_DEVICE_ERROR});
  const sweeps::Run run = SharedSweeper().RunScenario(scenario, &plan, nullptr);
  ASSERT_EQ(run.boots.size(), 1u);
  EXPECT_EQ(run.boots[0].line,
            "boot 1: reset cold by RebootLoopPei at before-memory returned; boot went on; OS "
            "hand-off; CMOS word 0x0000");
  EXPECT_EQ(run.answersTaken, 1u);
  EXPECT_EQ(run.poolHeld, 0u);
}

TEST(PowerCutSweep, EveryCutIsExplainedAndNoneLosesTheRun) {
  std::vector<sweeps::CutRow> rows;
  for (const sweeps::Scenario &scenario : sweeps::Scenarios()) {
    for (sweeps::CutRow &row : sweeps::SweepPowerCuts(SharedSweeper(), scenario)) {
      rows.push_back(std::move(row));
    }
  }
  ASSERT_FALSE(rows.empty());
  for (const sweeps::CutRow &row : rows) {
    SCOPED_TRACE(row.scenario + ", boot " + std::to_string(row.boot) + ", after " + row.what + ": " +
                 row.detail);
    ASSERT_TRUE(row.outcome.has_value()) << "no class explains the cut";
    EXPECT_NE(*row.outcome, sweeps::CutOutcome::RunLost);
  }
  // What the cuts at the places that matter do to a run.
  struct Case {
    const char *scenario;
    uint32_t boot;
    const char *what;
    sweeps::CutOutcome outcome;
  };
  const Case cases[] = {
      // The first count of a run half written (low byte 0x01, high byte still 0x00): the
      // word reads as no run, and the first reset is done again.
      {"before-memory ESC", 1, "CMOS 0x33 = 0x01", sweeps::CutOutcome::BootRepeated},
      {"before-memory ESC", 1, "CMOS 0x34 = 0x80", sweeps::CutOutcome::AsUncut},
      {"after-memory ESC", 3, "CMOS 0x33 = 0x03", sweeps::CutOutcome::AsUncut},
      // G: Setup stored, the word not yet cleared: the prompt comes again at once.
      {"before-memory G", 5, "variable Setup (1640 bytes)", sweeps::CutOutcome::AnswerLost},
      {"before-memory G", 5, "CMOS 0x33 = 0x00", sweeps::CutOutcome::AsUncut},
      // D: Setup switched off, the word left at the finished run's count.
      {"before-memory D", 5, "variable Setup (1640 bytes)", sweeps::CutOutcome::StateDiffers},
      // D at ready-to-boot: the record ended, Setup not yet off: a new run starts.
      {"ready-to-boot D", 4, "variable ResetTestingVar (32 bytes)", sweeps::CutOutcome::AnswerLost},
      {"ready-to-boot D", 4, "variable Setup (1640 bytes)", sweeps::CutOutcome::AsUncut},
      {"ready-to-boot ESC", 4, "variable ResetTestingVar (32 bytes)", sweeps::CutOutcome::AsUncut},
      {"ready-to-boot G", 1, "variable ResetTestingVar (32 bytes)", sweeps::CutOutcome::AsUncut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + ", boot " + std::to_string(c.boot) + ", after " + c.what);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const sweeps::CutRow &candidate) {
      return candidate.scenario == c.scenario && candidate.boot == c.boot && candidate.what == c.what;
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->outcome, c.outcome) << sweeps::CutOutcomeName(*row->outcome) << ": " << row->detail;
  }
}

} // namespace
