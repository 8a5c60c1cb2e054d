// The boot-services drivers at load: each fills its service globals from the system
// table and the configuration tables, halts at the check of each missing piece with the
// record that names it, and reports under its own caller id.
#include <string>
#include <vector>

#include "Guid/CallerIds.h"
#include "Guid/EventGroup.h"
#include "Layouts.h"
#include "Scenario.h"

namespace {

namespace dxe = board::layout::dxe;
using board::boot::DxeSetup;
using board::boot::Table;
using scenario::AssertionsSince;
using scenario::DebugTextSince;

} // namespace

SCENARIO(RebootLoopDxe, Dxe, LoadsOnACompletePlatformWithoutAWord) {
  platform.StartDxe();
  const scenario::Run run = platform.RunDriver("RebootLoopDxe");
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0u);
  EXPECT_TRUE(platform.GetBoard().Listener().Records().empty());
  EXPECT_EQ(platform.GetBoard().Dxe().OutstandingPoolBlocks(), 0u);
}

// Each case leaves out one piece of the platform. Before gBS is known nothing can be
// reported, so the first checks halt without a record.
SCENARIO(RebootLoopDxe, Dxe, EachMissingPieceHaltsAtItsCheck) {
  struct Case {
    const char *name;
    DxeSetup setup;
    size_t clearedMember; // a system-table member left out, or 0
    bool noSystemTable;
    const char *file; // null: halts without a record
    const char *expression;
    const char *debugText;
  };
  const Case cases[] = {
      {"no system table", {}, 0, true, nullptr, nullptr, ""},
      {"no boot services", {}, dxe::kSystemBootServices, false, nullptr, nullptr, ""},
      {"no runtime services",
       {},
       dxe::kSystemRuntimeServices,
       false,
       "UefiRuntimeServicesTableLib.cpp",
       "gRT != ((void *) 0)",
       ""},
      {"no HOB list",
       {true, Table::Missing, Table::Present},
       0,
       false,
       "DxeHobLib.cpp",
       "!EFI_ERROR (Status)",
       "\nASSERT_EFI_ERROR (Status = Not Found)\n"},
      {"null HOB list",
       {true, Table::Null, Table::Present},
       0,
       false,
       "DxeHobLib.cpp",
       "mHobList != ((void *) 0)",
       ""},
      {"no DXE services",
       {true, Table::Present, Table::Missing},
       0,
       false,
       "DxeServicesTableLib.cpp",
       "!EFI_ERROR (Status)",
       "\nASSERT_EFI_ERROR (Status = Not Found)\n"},
      {"null DXE services",
       {true, Table::Present, Table::Null},
       0,
       false,
       "DxeServicesTableLib.cpp",
       "gDS != ((void *) 0)",
       ""},
  };
  board::Board &board = platform.GetBoard();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform.StartDxe(c.setup);
    if (c.clearedMember != 0) {
      board.Dxe().SetSystemTableMember(c.clearedMember, 0);
    }
    const size_t from = board.Listener().Records().size();
    const scenario::Run run =
        c.noSystemTable ? platform.RunDriver("RebootLoopDxe", 0) : platform.RunDriver("RebootLoopDxe");
    EXPECT_EQ(run.outcome, Outcome::Halted);
    EXPECT_FALSE(run.faulted) << run.detail;
    EXPECT_EQ(DebugTextSince(board.Listener(), from), c.debugText);
    const std::vector<board::DecodedAssertion> assertions = AssertionsSince(board.Listener(), from);
    if (c.file == nullptr) {
      EXPECT_TRUE(assertions.empty());
      continue;
    }
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, c.file);
    EXPECT_EQ(assertions[0].expression, c.expression);
    EXPECT_TRUE(SameGuid(board.Listener().Records().back().callerId, gRebootLoopDxeCallerIdGuid));
  }
}

// Firmware older than revision 2.0 has no event groups: the driver cannot make its
// ready-to-boot event, says why and halts at the library's check. A debugger that lets
// the halts go sees the driver's own check of the status fail next; the load reports
// success with no event made, so ready-to-boot never reaches the driver.
SCENARIO(RebootLoopDxe, Dxe, OnFirmwareBeforeRevisionTwoItHaltsForWantOfAReadyToBootEvent) {
  board::Board &board = platform.GetBoard();
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "halts released" : "halts kept");
    board.ReleaseHalts(released);
    platform.StartDxe();
    board.Dxe().SetRevision(0x0001000A); // EFI 1.10
    const size_t from = board.Listener().Records().size();
    const scenario::Run run = platform.RunDriver("RebootLoopDxe");
    EXPECT_EQ(DebugTextSince(board.Listener(), from), "EFI1.1 can't support ReadyToBootEvent!");
    const std::vector<board::DecodedAssertion> assertions = AssertionsSince(board.Listener(), from);
    ASSERT_EQ(assertions.size(), released ? 2u : 1u);
    EXPECT_EQ(assertions[0].file, "UefiLib.cpp");
    EXPECT_EQ(assertions[0].expression, "((BOOLEAN)(0==1))");
    EXPECT_TRUE(board.Dxe().EventsInGroup(gEfiEventReadyToBootGuid).empty());
    if (!released) {
      EXPECT_EQ(run.outcome, Outcome::Halted);
      continue;
    }
    EXPECT_EQ(assertions[1].file, "RebootLoopDxe.cpp");
    EXPECT_EQ(assertions[1].expression, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(run.status, EFI_SUCCESS);
  }
}

// A debugger that lets the halts go sees each check of a constructor in turn, and the
// load then fail without running the entry function on a half-filled set of globals.
SCENARIO(RebootLoopDxe, Dxe, ReleasedHaltsShowTheCodeAfterEachCheck) {
  board::Board &board = platform.GetBoard();
  board.ReleaseHalts(true);
  platform.StartDxe({true, Table::Missing, Table::Present});
  const scenario::Run run = platform.RunDriver("RebootLoopDxe");
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, EFI_NOT_FOUND);
  const std::vector<board::DecodedAssertion> assertions = board.Listener().Assertions();
  ASSERT_EQ(assertions.size(), 2u);
  EXPECT_EQ(assertions[0].expression, "!EFI_ERROR (Status)");
  EXPECT_EQ(assertions[1].expression, "mHobList != ((void *) 0)");
  EXPECT_EQ(board.HaltCount(), 2u);
}

SCENARIO(SioPolicyDxe, Dxe, LoadsWithoutRuntimeServicesOrConfigurationTables) {
  platform.StartDxe({true, Table::Missing, Table::Missing});
  platform.GetBoard().Dxe().SetSystemTableMember(dxe::kSystemRuntimeServices, 0);
  const scenario::Run run = platform.RunDriver("SioPolicyDxe");
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(platform.GetBoard().HaltCount(), 0u);
}

SCENARIO(SioPolicyDxe, Dxe, MissingBootServicesHaltWithoutARecord) {
  platform.StartDxe();
  platform.GetBoard().Dxe().SetSystemTableMember(dxe::kSystemBootServices, 0);
  EXPECT_EQ(platform.RunDriver("SioPolicyDxe").outcome, Outcome::Halted);
  EXPECT_TRUE(platform.GetBoard().Listener().Records().empty());
}

// A service handed a pointer outside module memory is the same board fault whichever way
// module code runs, with the same report. The call arrives at the board's dispatch as
// module code's call through the runtime services table does.
SCENARIO(RebootLoopDxe, Dxe, AWildPointerToGetVariableIsTheSameBoardFault) {
  platform.StartDxe();
  board::Board &board = platform.GetBoard();
  constexpr uint64_t kWild = 0x1000; // below every mapping of either backend
  const uint64_t guid = board.DxeMemory().Allocate(sizeof(EFI_GUID), 8);
  const uint64_t size = board.DxeMemory().Allocate(8, 8);
  const uint64_t arguments[] = {kWild, guid, 0, size, 0};
  std::string report = "no fault";
  try {
    board.Dispatch(board::Service::RtGetVariable, arguments);
  } catch (const board::BoardFault &fault) {
    report = fault.what();
  }
  EXPECT_EQ(report, "variable name: 2 byte(s) at 0x1000 are not module memory");
}

// A pool block of 2^64 - 7 bytes is out of resources on both backends, and a copy of
// that many bytes is a fault, not an allocation of the board's.
SCENARIO(RebootLoopDxe, Dxe, SizesNearTwoToTheSixtyFourGetTheSameAnswer) {
  platform.StartDxe();
  board::Board &board = platform.GetBoard();
  constexpr uint64_t kHuge = 0xFFFFFFFFFFFFFFF9;
  const uint64_t buffer = board.DxeMemory().Allocate(8, 8);
  const uint64_t allocate[] = {EfiBootServicesData, kHuge, buffer};
  EXPECT_EQ(board.Dispatch(board::Service::BsAllocatePool, allocate), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);

  const uint64_t copy[] = {buffer, buffer, kHuge};
  std::string report = "no fault";
  try {
    board.Dispatch(board::Service::BsCopyMem, copy);
  } catch (const board::BoardFault &fault) {
    report = fault.what();
  }
  EXPECT_EQ(report.rfind("CopyMem: 18446744073709551609 byte(s) at 0x", 0), 0u) << report;
}
