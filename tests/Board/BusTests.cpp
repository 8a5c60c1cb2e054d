// The board's buses: decoding to devices, the undriven-bus value, the ordered log, and
// the ways a module's run ends.
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "Board.h"
#include "Library/CpuPrimitives.h"
#include "RunEnd.h"

namespace board {
// Readable access lists in failure messages.
void PrintTo(const Access &access, std::ostream *out) {
  *out << ToString(access);
}
} // namespace board

namespace {

using board::Access;
using board::AccessKind;

// Sits on both buses: port writes are kept per port in ports and read back from there, and MMIO
// writes are kept per address in mmio. An MMIO read answers the low 32 bits of its address plus
// its width, so each answer shows which address and width reached it.
class Latch final : public board::PortDevice, public board::MmioDevice {
public:
  uint8_t ReadPort(uint16_t port) override { return ports[port]; }
  void WritePort(uint16_t port, uint8_t value) override { ports[port] = value; }
  uint32_t ReadMmio(uint64_t address, unsigned width) override {
    return static_cast<uint32_t>(address) + width;
  }
  void WriteMmio(uint64_t address, unsigned, uint32_t value) override { mmio[address] = value; }
  std::map<uint16_t, uint8_t> ports;
  std::map<uint64_t, uint32_t> mmio;
};

TEST(Bus, AccessesReachTheDecodingDeviceAndAreLoggedInOrder) {
  board::Board board;
  Latch latch;
  // Port ranges are given by first and last port, both decoded (0x70 to 0x73 here). MMIO ranges
  // are given by base and length, so 0xE0001000 is the first address past this one.
  board.Io().Attach(0x70, 0x73, latch);
  board.Mmio().Attach(0xE0000000, 0x1000, latch);

  // The library primitives take no board: they reach the buses of the board built last.
  IoWrite8(0x71, 0x5A);
  EXPECT_EQ(IoRead8(0x71), 0x5A);
  EXPECT_EQ(IoRead8(0x74), 0xFF) << "nobody decodes 0x74: the bus floats high";
  MmioStore16(0xE0000040, 0x1800);
  EXPECT_EQ(MmioLoad8(0xE0000FFF), 0x00u) << "0xE0000FFF + 1, truncated to a byte";
  EXPECT_EQ(MmioLoad32(0xE0001000), 0xFFFFFFFFu) << "just past the device";

  // One entry per access across both buses, in the order made: kind, address, width in bytes and
  // the value on the bus. A read nobody answers logs the floating 0xFF.
  const std::vector<Access> expected = {
      {AccessKind::IoWrite, 0x71, 1, 0x5A},        {AccessKind::IoRead, 0x71, 1, 0x5A},
      {AccessKind::IoRead, 0x74, 1, 0xFF},         {AccessKind::MmioWrite, 0xE0000040, 2, 0x1800},
      {AccessKind::MmioRead, 0xE0000FFF, 1, 0x00}, {AccessKind::MmioRead, 0xE0001000, 4, 0xFFFFFFFF},
  };
  EXPECT_EQ(board.Log().Entries(), expected);
  EXPECT_EQ(latch.mmio.at(0xE0000040), 0x1800u);
}

TEST(Bus, AWidePortAccessIsOneLoggedAccessOverConsecutivePorts) {
  board::AccessLog log;
  board::IoBus io(log);
  Latch latch;
  io.Attach(0xCF8, 0xCFB, latch);

  // Bytes go low first to rising ports: 0x34 to 0xCF8, 0x12 to 0xCF9, 0x00 to 0xCFA, 0x80 to
  // 0xCFB.
  io.Write(0xCF8, 4, 0x80001234);
  // Overwrites 0xCF9 with 0xCD and 0xCFA with 0xAB, giving the four ports compared below.
  io.Write(0xCF9, 2, 0xABCD);
  EXPECT_EQ(io.Read(0xCF8, 2), 0xCD34u);
  EXPECT_EQ(io.Read(0xCFA, 4), 0xFFFF80ABu) << "0xCFC and 0xCFD are undriven";

  const std::map<uint16_t, uint8_t> ports = {{0xCF8, 0x34}, {0xCF9, 0xCD}, {0xCFA, 0xAB}, {0xCFB, 0x80}};
  EXPECT_EQ(latch.ports, ports);
  const std::vector<Access> expected = {
      {AccessKind::IoWrite, 0xCF8, 4, 0x80001234},
      {AccessKind::IoWrite, 0xCF9, 2, 0xABCD},
      {AccessKind::IoRead, 0xCF8, 2, 0xCD34},
      {AccessKind::IoRead, 0xCFA, 4, 0xFFFF80AB},
  };
  EXPECT_EQ(log.Entries(), expected);
}

// Ranges reach the very end of each address space, and a later claim of the same first
// address takes its range over.
TEST(Bus, RangesDecodeToTheEndOfTheAddressSpaceAndLaterClaimsWin) {
  board::AccessLog log;
  board::IoBus io(log);
  board::MmioBus mmio(log);
  Latch first, second;
  // The MMIO range ends at the last 64-bit address: base plus length wraps to zero, yet the top
  // byte still decodes.
  io.Attach(0xFFFE, 0xFFFF, first);
  mmio.Attach(0xFFFFFFFFFFFFF000, 0x1000, first);
  io.Write(0xFFFF, 1, 0x11);
  EXPECT_EQ(io.Read(0xFFFD, 1), 0xFFu) << "below the range";
  EXPECT_EQ(mmio.Read(0xFFFFFFFFFFFFFFFF, 1), 0x00u) << "the latch answers: its address + 1, truncated";
  EXPECT_EQ(mmio.Read(0xFFFFFFFFFFFFEFFF, 1), 0xFFu) << "below the range";

  // The new claim starts at 0xFFFE as first's did, so it replaces first's whole range even though
  // it covers only 0xFFFE.
  io.Attach(0xFFFE, 0xFFFE, second);
  // 0x33 goes to 0xFFFE and so to second. 0x22 goes to 0xFFFF, which nothing decodes now, so first
  // keeps only its 0x11.
  io.Write(0xFFFE, 2, 0x2233);
  EXPECT_EQ(first.ports, (std::map<uint16_t, uint8_t>{{0xFFFF, 0x11}})) << "0xFFFF is nobody's now";
  EXPECT_EQ(second.ports, (std::map<uint16_t, uint8_t>{{0xFFFE, 0x33}}));
}

TEST(Bus, HaltEndsTheRunUnlessADebuggerReleasesIt) {
  board::Board board;
  volatile UINTN released = 0;
  // Unreleased, the halt loop ends the module's run by throwing, and the flag is left untouched.
  EXPECT_THROW(CpuHaltLoop(&released), board::ModuleHalted);
  EXPECT_EQ(released, 0u);

  board.ReleaseHalts(true);
  // Released, the loop sets the flag to 1 and returns. Both halts are counted, and CpuDeadLoop
  // still throws.
  CpuHaltLoop(&released);
  EXPECT_EQ(released, 1u);
  EXPECT_EQ(board.HaltCount(), 2u);
  EXPECT_THROW(CpuDeadLoop(), board::ProcessorStuck);
}

TEST(Bus, TheLastBoardBuiltIsCurrentUntilItGoes) {
  board::Board outer;
  {
    board::Board inner;
    EXPECT_EQ(&board::Board::Current(), &inner);
  }
  // Destroying the inner board makes the outer one current again.
  EXPECT_EQ(&board::Board::Current(), &outer);
}

} // namespace
