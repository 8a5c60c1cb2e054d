// SioPolicyDxe: the SuperIO probe through the CPU I/O protocol, the 96-byte LPC policy
// record and its installation on a new handle, 16 bytes into the driver's instance.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Protocol/LpcPolicy.h"
#include "Scenario.h"

namespace {

using board::Access;
using board::AccessKind;
using scenario::Run;

// The record every board gets, with the flags of a present SuperIO and the third port
// as given.
std::array<uint8_t, 96> ExpectedPolicy(bool superIo, bool thirdPort) {
  std::array<uint8_t, 96> record{};
  record[0] = 1;
  record[1] = 1;
  record[2] = thirdPort ? 1 : 0;
  auto put16 = [&](size_t at, uint16_t value) {
    record[at] = static_cast<uint8_t>(value);
    record[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(4, 0x03F8);
  put16(6, 0x02F8);
  put16(8, 0x03E8);
  put16(12, 11);
  put16(14, 10);
  put16(16, 6);
  put16(24, 0x0378);
  put16(32, 7);
  record[64] = superIo ? 1 : 0;
  record[68] = 3;
  record[84] = superIo ? 1 : 0;
  record[85] = superIo ? 1 : 0;
  return record;
}

// The installed record and the 16 bytes before it, read from module memory.
struct Installed {
  std::array<uint8_t, 16> header{};
  std::array<uint8_t, 96> policy{};
};

Installed ReadInstalled(board::Board &board) {
  Installed installed;
  const uint64_t interface = board.Dxe().FindProtocol(gLpcPolicyProtocolGuid);
  EXPECT_NE(interface, 0u) << "LPC_POLICY_PROTOCOL is installed";
  if (interface != 0) {
    board.DxeMemory().ReadBytes(interface - 16, installed.header.data(), 16, "LPC policy instance");
    board.DxeMemory().ReadBytes(interface, installed.policy.data(), 96, "LPC policy");
  }
  return installed;
}

// The port reads the probe made.
std::vector<Access> Probe(const std::vector<Access> &log) {
  std::vector<Access> ports;
  for (const Access &access : log) {
    if (access.kind == AccessKind::IoRead || access.kind == AccessKind::IoWrite) {
      ports.push_back(access);
    }
  }
  return ports;
}

Access In(uint16_t port, uint8_t value) {
  return {AccessKind::IoRead, port, 1, value};
}

} // namespace

// The probe stops at the first port that answers (0x00 is an answer) and never writes.
SCENARIO(SioPolicyDxe, Dxe, TheProbeStopsAtTheFirstAnswer) {
  board::Board &board = platform.GetBoard();
  struct Case {
    const char *name;
    uint16_t port; // 0: nobody answers
    uint8_t value;
    std::vector<Access> reads;
  };
  const Case cases[] = {
      {"nobody", 0, 0, {In(0x2E, 0xFF), In(0x2F, 0xFF), In(0x4E, 0xFF), In(0x4F, 0xFF)}},
      {"0x2E", 0x2E, 0x00, {In(0x2E, 0x00)}},
      {"0x2F", 0x2F, 0x87, {In(0x2E, 0xFF), In(0x2F, 0x87)}},
      {"0x4E", 0x4E, 0x55, {In(0x2E, 0xFF), In(0x2F, 0xFF), In(0x4E, 0x55)}},
      {"0x4F", 0x4F, 0xFE, {In(0x2E, 0xFF), In(0x2F, 0xFF), In(0x4E, 0xFF), In(0x4F, 0xFE)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    board.Sio().Silence();
    if (c.port != 0) {
      board.Sio().AnswerOn(c.port, c.value);
    }
    platform.StartDxe();
    board.Log().Clear();
    const Run run = platform.RunDriver("SioPolicyDxe");
    EXPECT_EQ(run.outcome, Outcome::Returned);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(Probe(board.Log().Entries()), c.reads);
    const Installed installed = ReadInstalled(board);
    EXPECT_EQ(installed.policy, ExpectedPolicy(c.port != 0, true));
  }
}

// The third serial port on boards 81 and 83 only, the identifier a whole 32-bit value;
// the signature and the handle 16 bytes before the interface.
SCENARIO(SioPolicyDxe, Dxe, TheRecordFollowsTheBoardIdentifier) {
  board::Board &board = platform.GetBoard();
  for (uint32_t boardId : {81u, 83u, 82u, 0u, 0x151u}) {
    SCOPED_TRACE(boardId);
    board.Config().boardId = boardId;
    platform.StartDxe();
    EXPECT_EQ(platform.RunDriver("SioPolicyDxe").outcome, Outcome::Returned);
    const Installed installed = ReadInstalled(board);
    EXPECT_EQ(installed.policy, ExpectedPolicy(false, boardId == 81 || boardId == 83));
    const std::array<uint8_t, 8> signature = {0x4C, 0x50, 0x43, 0x50, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), installed.header.begin()));
    uint64_t handle = 0;
    std::memcpy(&handle, installed.header.data() + 8, 8);
    EXPECT_NE(handle, 0u) << "the new handle is stored in the instance";
  }
}

// Without the platform-information protocol the driver halts before anything is
// installed; without the CPU I/O protocol it cannot reach the ports and knows no
// SuperIO.
SCENARIO(SioPolicyDxe, Dxe, MissingProtocols) {
  board::Board &board = platform.GetBoard();
  board::boot::DxeSetup noPlatformInfo;
  noPlatformInfo.platformInfoProtocol = false;
  platform.StartDxe(noPlatformInfo);
  EXPECT_EQ(platform.RunDriver("SioPolicyDxe").outcome, Outcome::Halted);
  EXPECT_EQ(board.Dxe().FindProtocol(gLpcPolicyProtocolGuid), 0u);
  ASSERT_EQ(board.Listener().Assertions().size(), 1u);
  EXPECT_EQ(board.Listener().Assertions()[0].expression, "!EFI_ERROR (Status)");
  EXPECT_EQ(board.Listener().DebugText(), "\nASSERT_EFI_ERROR (Status = Not Found)\n");

  // A debugger releases the check: the board counts as one without the third serial
  // port, and the policy is installed.
  board.ReleaseHalts(true);
  platform.StartDxe(noPlatformInfo);
  EXPECT_EQ(platform.RunDriver("SioPolicyDxe").outcome, Outcome::Returned);
  EXPECT_EQ(ReadInstalled(board).policy, ExpectedPolicy(false, false));
  board.ReleaseHalts(false);

  board.Sio().AnswerOn(0x2E, 0x00);
  board::boot::DxeSetup noCpuIo;
  noCpuIo.cpuIo2Protocol = false;
  platform.StartDxe(noCpuIo);
  board.Log().Clear();
  EXPECT_EQ(platform.RunDriver("SioPolicyDxe").outcome, Outcome::Returned);
  EXPECT_TRUE(Probe(board.Log().Entries()).empty());
  EXPECT_EQ(ReadInstalled(board).policy, ExpectedPolicy(false, true));
}
