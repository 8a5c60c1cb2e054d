// BmcBoardTag: the ACPI I/O base enabled through the PCI configuration window, the
// board identifier found in the platform-information HOB, and the board-identity
// request sent to the BMC on the reference board only.
#include <cstring>
#include <string>
#include <vector>

#include "Boot/HobList.h"
#include "Guid/CallerIds.h"
#include "Protocol/PlatformInfo.h"
#include "Scenario.h"

namespace {

using board::Access;
using board::AccessKind;
using board::PciConfigWindow;
using scenario::Run;

// The power-management registers' accesses: the control register read, and when its
// bit 7 was clear the base written and the control register set.
std::vector<Access> PmAccesses(const std::vector<Access> &log) {
  std::vector<Access> mmio;
  for (const Access &access : log) {
    if (access.kind == AccessKind::MmioRead || access.kind == AccessKind::MmioWrite) {
      mmio.push_back(access);
    }
  }
  return mmio;
}

// A status as the 32-bit module returns it.
uint64_t Status32(uint64_t status) {
  return (status & MAX_BIT) != 0 ? 0x80000000u | (status & 0x7FFFFFFFu) : status & 0xFFFFFFFFu;
}

const std::vector<uint8_t> kBoardIdRequest = {0x76, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};

Run RunBmcBoardTag(scenario::Platform &platform, const board::boot::PeiSetup &setup = {}) {
  platform.PowerOn(setup);
  return platform.RunPeim("BmcBoardTag");
}

} // namespace

// The ACPI I/O base: enabled with exact accesses when it was not, untouched when it was.
SCENARIO(BmcBoardTag, Pei, TheAcpiIoBaseIsEnabledOnceWithExactAccesses) {
  board::Board &board = platform.GetBoard();
  struct Case {
    uint8_t control;
    std::vector<Access> accesses;
    uint16_t base;
    uint8_t after;
  };
  const Case cases[] = {
      {0x00,
       {{AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0x00},
        {AccessKind::MmioWrite, PciConfigWindow::kAcpiIoBase, 2, 0x1800},
        {AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0x00},
        {AccessKind::MmioWrite, PciConfigWindow::kAcpiControl, 1, 0x80}},
       0x1800,
       0x80},
      {0x21,
       {{AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0x21},
        {AccessKind::MmioWrite, PciConfigWindow::kAcpiIoBase, 2, 0x1800},
        {AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0x21},
        {AccessKind::MmioWrite, PciConfigWindow::kAcpiControl, 1, 0xA1}},
       0x1800,
       0xA1},
      {0x80, {{AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0x80}}, 0x0000, 0x80},
      {0xC5, {{AccessKind::MmioRead, PciConfigWindow::kAcpiControl, 1, 0xC5}}, 0x0000, 0xC5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.control});
    board.PciConfig().SetPowerOnControl(c.control);
    board.Log().Clear();
    const Run run = RunBmcBoardTag(platform);
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(PmAccesses(board.Log().Entries()), c.accesses);
    EXPECT_EQ(board.PciConfig().AcpiIoBase(), c.base);
    EXPECT_EQ(board.PciConfig().AcpiControl(), c.after);
  }
}

// The reference board sends its identity; the BMC's answer decides the result: success,
// an error, a warning (a failure too).
SCENARIO(BmcBoardTag, Pei, TheReferenceBoardReportsItselfAndTheBmcAnswerDecides) {
  board::Board &board = platform.GetBoard();
  struct Case {
    uint64_t answer;
    const char *last;
  };
  const Case cases[] = {
      {EFI_SUCCESS, "Bmc_BoardTag:Send Board ID to BMC(): Success.\n"},
      {EFI_DEVICE_ERROR, "Bmc_BoardTag:Send Board ID to BMC(): failed.\n"},
      {EFI_WARN_BUFFER_TOO_SMALL, "Bmc_BoardTag:Send Board ID to BMC(): failed.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    board.Baseboard().AnswerWith(c.answer);
    board.Listener().Clear();
    const size_t before = board.Baseboard().Requests().size();
    const Run run = RunBmcBoardTag(platform);
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(run.status, Status32(c.answer)) << "the transport's status, unchanged";
    EXPECT_EQ(board.Listener().DebugText(),
              std::string("Bmc_BoardTag: Start \nBmc_BoardTag:Send Board ID to BMC: It's Vellomar CRB\n") +
                  c.last);
    ASSERT_EQ(board.Baseboard().Requests().size(), before + 1);
    EXPECT_EQ(board.Baseboard().Requests().back(), (board::IpmiRequest{0x30, 0, 0x20, kBoardIdRequest}));
    for (const board::StatusCodeRecord &record : board.Listener().Records()) {
      EXPECT_TRUE(SameGuid(record.callerId, gBmcBoardTagCallerIdGuid));
    }
  }
}

// Other boards send nothing; the identifier is a whole 32-bit value.
SCENARIO(BmcBoardTag, Pei, OtherBoardsSendNothing) {
  board::Board &board = platform.GetBoard();
  for (uint32_t boardId : {83u, 82u, 0u, 0x151u, 0x51000000u}) {
    SCOPED_TRACE(boardId);
    board.Config().boardId = boardId;
    board.Listener().Clear();
    const Run run = RunBmcBoardTag(platform);
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(run.status, 0x80000003u) << "EFI_UNSUPPORTED";
    EXPECT_EQ(board.Listener().DebugText(), "Bmc_BoardTag: Start \nBmcBoardTag:It's not Vellomar CRB \n");
  }
  EXPECT_TRUE(board.Baseboard().Requests().empty());
}

// The HOB list as the platform module may have built it: the first platform-information
// HOB decides; a HOB of another GUID, or of a length that leaves the next one unaligned,
// is stepped over; none at all, or a list broken by a HOB too short for its own header,
// halts at the check with no request sent.
SCENARIO(BmcBoardTag, Pei, TheFirstPlatformInformationHobDecides) {
  using namespace board::boot;
  board::Board &board = platform.GetBoard();
  const EFI_GUID other = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> list;
    for (const auto &part : parts) {
      list.insert(list.end(), part.begin(), part.end());
    }
    return list;
  };
  // A GUID HOB of 8 bytes, too short for its name: its header alone. The HOB after it
  // starts with the platform-information GUID (read as a header: type 0x4A57, 0x9F50
  // bytes long) and holds the reference board's id where the short HOB's data would
  // have it.
  std::vector<uint8_t> shortHob(8, 0);
  shortHob[0] = EFI_HOB_TYPE_GUID_EXTENSION;
  shortHob[2] = 8;
  std::vector<uint8_t> afterShort(0x9F50, 0);
  std::memcpy(afterShort.data(), &gPlatformInfoHobGuid, sizeof(EFI_GUID));
  afterShort[16 + 127] = 81;
  // A HOB of another type, 13 bytes long: the HOB after it lies at an odd address.
  std::vector<uint8_t> odd(13, 0);
  odd[0] = 0x03;
  odd[2] = 13;
  std::vector<uint8_t> broken = GuidHob(other, std::vector<uint8_t>(8, 0));
  broken[2] = 4; // a length shorter than the header
  broken[3] = 0;
  struct Case {
    const char *name;
    std::vector<uint8_t> hobs;
    bool sends;
  };
  const Case cases[] = {
      {"two HOBs, the reference board's first",
       join({PlatformInfoHob(81), PlatformInfoHob(83), EndOfHobList()}), true},
      {"two HOBs, another board's first", join({PlatformInfoHob(83), PlatformInfoHob(81), EndOfHobList()}),
       false},
      {"another GUID HOB before it",
       join({GuidHob(other, std::vector<uint8_t>(40, 0x51)), PlatformInfoHob(81), EndOfHobList()}), true},
      {"a GUID HOB too short for its name before another board's",
       join({shortHob, afterShort, PlatformInfoHob(83), EndOfHobList()}), false},
      {"a HOB whose length is no multiple of 8 before it", join({odd, PlatformInfoHob(81), EndOfHobList()}),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    board.Config().hobList = c.hobs;
    const size_t before = board.Baseboard().Requests().size();
    const Run run = RunBmcBoardTag(platform);
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(board.Baseboard().Requests().size(), before + (c.sends ? 1 : 0));
  }

  std::vector<uint8_t> zero = GuidHob(other, {});
  zero[2] = 0; // a length of 0
  const Case halting[] = {
      {"no HOB", EndOfHobList(), false},
      {"a HOB of length 4", join({broken, PlatformInfoHob(81), EndOfHobList()}), false},
      {"a HOB of length 0", join({zero, PlatformInfoHob(81), EndOfHobList()}), false},
  };
  for (const Case &c : halting) {
    SCOPED_TRACE(c.name);
    board.Config().hobList = c.hobs;
    board.Listener().Clear();
    const Run run = RunBmcBoardTag(platform);
    EXPECT_EQ(run.outcome, Outcome::Halted);
    const auto assertions = board.Listener().Assertions();
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "PeiPlatformHooklib.cpp");
    EXPECT_EQ(assertions[0].expression, "*PlatformInfoHob != ((void *) 0)");
  }

  // A debugger that lets the checks go: the entry's check of the status follows, then
  // the module returns the status without a request.
  board.ReleaseHalts(true);
  board.Config().hobList = EndOfHobList();
  board.Listener().Clear();
  const size_t before = board.Baseboard().Requests().size();
  const Run run = RunBmcBoardTag(platform);
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0x8000000Eu) << "EFI_NOT_FOUND";
  EXPECT_EQ(board.Listener().DebugText(), "\nASSERT_EFI_ERROR (Status = Not Found)\n");
  EXPECT_EQ(board.Listener().Assertions().size(), 2u);
  EXPECT_EQ(board.Baseboard().Requests().size(), before);
}

// Without the IPMI transport nothing is sent and the lookup's status comes back.
SCENARIO(BmcBoardTag, Pei, WithoutTheTransportNothingIsSent) {
  board::Board &board = platform.GetBoard();
  const Run run = RunBmcBoardTag(platform, {true, true, false});
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0x8000000Eu) << "EFI_NOT_FOUND";
  EXPECT_EQ(board.Listener().DebugText(),
            "Bmc_BoardTag: Start \nBmc_BoardTag:Send Board ID to BMC: It's Vellomar CRB\n");
  EXPECT_TRUE(board.Baseboard().Requests().empty());
}
