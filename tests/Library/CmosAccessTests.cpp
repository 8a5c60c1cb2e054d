// CMOS byte access in the variant of the build's width (the pre-memory variant in 32
// bits, the boot-services variant in 64): which indexes each takes, the exact port
// accesses, and the checksum kept right when a covered byte is written.
#include <vector>

#include "CmosAccessInternal.h"
#include "Library/CmosAccessLib.h"
#include "LibraryFixture.h"

namespace {

using board::Access;
using board::AccessKind;

constexpr bool kPreMemory = sizeof(UINTN) == 4;

Access Out(uint16_t port, uint8_t value) {
  return {AccessKind::IoWrite, port, 1, value};
}
Access In(uint16_t port, uint8_t value) {
  return {AccessKind::IoRead, port, 1, value};
}

class CmosAccessTest : public LibraryTest {
protected:
  // A CMOS byte as the board keeps it.
  uint8_t &Byte(size_t index) { return board_.State().cmos[index]; }
  uint16_t Checksum() { return static_cast<uint16_t>(Byte(0xFE) | Byte(0xFF) << 8); }
  void SetChecksum(uint16_t value) {
    Byte(0xFE) = static_cast<uint8_t>(value);
    Byte(0xFF) = static_cast<uint8_t>(value >> 8);
  }
};

// Reads of each variant: accepted or refused, and through which ports. The board
// decodes as PC hardware does, so the byte read is the one the ports reach.
TEST_F(CmosAccessTest, ReadsTakeTheVariantsIndexesThroughItsPorts) {
  struct Case {
    uint8_t index;
    EFI_STATUS status;
    std::vector<Access> accesses;
  };
  for (size_t byte = 0; byte < 256; byte++) {
    Byte(byte) = static_cast<uint8_t>(byte ^ 0x5A);
  }
  const std::vector<Case> cases =
      kPreMemory ? std::vector<Case>{
                       {0x27, EFI_NOT_FOUND, {}},
                       {0x28, EFI_SUCCESS, {Out(0x70, 0x28), In(0x71, 0x28 ^ 0x5A)}},
                       {0x34, EFI_SUCCESS, {Out(0x70, 0x34), In(0x71, 0x34 ^ 0x5A)}},
                       // Bit 7 of the index written to 0x70 is the NMI mask: byte 0x00.
                       {0x80, EFI_SUCCESS, {Out(0x70, 0x80), In(0x71, 0x00 ^ 0x5A)}},
                       {0xFE, EFI_SUCCESS, {Out(0x70, 0xFE), In(0x71, 0x7E ^ 0x5A)}},
                       {0xFF, EFI_SUCCESS, {Out(0x70, 0xFF), In(0x71, 0x7F ^ 0x5A)}},
                   }
                 : std::vector<Case>{
                       {0x00, EFI_SUCCESS, {Out(0x70, 0x00), In(0x71, 0x00 ^ 0x5A)}},
                       {0x27, EFI_SUCCESS, {Out(0x70, 0x27), In(0x71, 0x27 ^ 0x5A)}},
                       {0x7F, EFI_SUCCESS, {Out(0x70, 0x7F), In(0x71, 0x7F ^ 0x5A)}},
                       {0x80, EFI_SUCCESS, {Out(0x72, 0x80), In(0x73, 0x80 ^ 0x5A)}},
                       {0xFD, EFI_SUCCESS, {Out(0x72, 0xFD), In(0x73, 0xFD ^ 0x5A)}},
                       {0xFE, EFI_NOT_FOUND, {}},
                       {0xFF, EFI_NOT_FOUND, {}},
                   };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    board_.Log().Clear();
    UINT8 value = 0xEE;
    EXPECT_EQ(ReadCmos(c.index, &value), c.status);
    EXPECT_EQ(board_.Log().Entries(), c.accesses);
    EXPECT_EQ(value, c.status == EFI_SUCCESS ? c.accesses.back().value : 0xEE)
        << "a refused read leaves the byte";
  }
}

// Writes of bytes the checksum does not cover (every byte the layout table lists, and
// every byte it does not): the data ports only, the checksum untouched.
TEST_F(CmosAccessTest, WritesOfUncoveredBytesLeaveTheChecksum) {
  struct Case {
    uint8_t index;
    EFI_STATUS status;
    std::vector<Access> accesses;
  };
  SetChecksum(0x1234);
  const std::vector<Case> cases =
      kPreMemory ? std::vector<Case>{
                       {0x27, EFI_NOT_FOUND, {}},
                       {0x33, EFI_SUCCESS, {Out(0x70, 0x33), Out(0x71, 0x9C)}},
                       {0x34, EFI_SUCCESS, {Out(0x70, 0x34), Out(0x71, 0x9C)}},
                       {0x4F, EFI_SUCCESS, {Out(0x70, 0x4F), Out(0x71, 0x9C)}},
                       {0xA0, EFI_SUCCESS, {Out(0x70, 0xA0), Out(0x71, 0x9C)}},
                   }
                 : std::vector<Case>{
                       {0x10, EFI_SUCCESS, {Out(0x70, 0x10), Out(0x71, 0x9C)}},
                       {0x33, EFI_SUCCESS, {Out(0x70, 0x33), Out(0x71, 0x9C)}},
                       {0x4F, EFI_SUCCESS, {Out(0x70, 0x4F), Out(0x71, 0x9C)}},
                       {0xA0, EFI_SUCCESS, {Out(0x72, 0xA0), Out(0x73, 0x9C)}},
                       {0xFE, EFI_NOT_FOUND, {}},
                   };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    board_.Log().Clear();
    UINT8 value = 0x9C;
    EXPECT_EQ(WriteCmos(c.index, &value), c.status);
    EXPECT_EQ(board_.Log().Entries(), c.accesses);
  }
  EXPECT_EQ(Checksum(), 0x1234);
}

// The table lists only excluded bytes; an unlisted index counts as excluded; the first
// row of an index decides.
TEST_F(CmosAccessTest, OnlyAListedRowWithBitZeroClearIsCovered) {
  for (const CMOS_ENTRY &entry : mCmosEntries) {
    EXPECT_TRUE(IsExcludedFromChecksum(entry.Index)) << int{entry.Index};
  }
  EXPECT_TRUE(IsExcludedFromChecksum(0x40));
  const CMOS_ENTRY rows[] = {
      {0x40, 0, 0}, {0x41, 0, CMOS_EXCLUDED_FROM_CHECKSUM}, {0x40, 0, 1}, {0x42, 0, 0xFE}};
  EXPECT_FALSE(IsExcludedFromChecksumIn(rows, 4, 0x40));
  EXPECT_TRUE(IsExcludedFromChecksumIn(rows, 4, 0x41));
  EXPECT_FALSE(IsExcludedFromChecksumIn(rows, 4, 0x42)) << "only bit 0 counts";
  EXPECT_TRUE(IsExcludedFromChecksumIn(rows, 4, 0x43));
}

// A covered byte: old value read, new one written, the checksum moved by the change
// (high byte read first, low byte written first), modulo 0x10000.
TEST_F(CmosAccessTest, ACoveredWriteMovesTheChecksumByTheChange) {
  const CMOS_ENTRY rows[] = {{0x40, 0x00, 0x00}};
  struct Case {
    uint16_t before;
    uint16_t after;
  };
  for (const Case &c : {Case{0x0013, 0x0008}, Case{0x0002, 0xFFF7}}) {
    SCOPED_TRACE(c.before);
    Byte(0x40) = 0x10;
    SetChecksum(c.before);
    board_.Log().Clear();
    UINT8 value = 0x05;
    EXPECT_EQ(WriteCmosWithLayout(rows, 1, 0x40, &value), EFI_SUCCESS);
    EXPECT_EQ(Byte(0x40), 0x05);
    EXPECT_EQ(Checksum(), c.after);
    const std::vector<Access> expected = {Out(0x70, 0x40), In(0x71, 0x10),
                                          Out(0x70, 0x40), Out(0x71, 0x05),
                                          Out(0x72, 0xFF), In(0x73, static_cast<uint8_t>(c.before >> 8)),
                                          Out(0x72, 0xFE), In(0x73, static_cast<uint8_t>(c.before)),
                                          Out(0x72, 0xFE), Out(0x73, static_cast<uint8_t>(c.after)),
                                          Out(0x72, 0xFF), Out(0x73, static_cast<uint8_t>(c.after >> 8))};
    EXPECT_EQ(board_.Log().Entries(), expected);
  }
}

// The boot-services variant refuses a covered byte below 0x28 and writes nothing; the
// pre-memory variant refuses every index below 0x28.
TEST_F(CmosAccessTest, ACoveredByteBelowTheFirstIndexIsRefused) {
  const CMOS_ENTRY rows[] = {{0x20, 0x00, 0x00}};
  UINT8 value = 0x05;
  EXPECT_EQ(WriteCmosWithLayout(rows, 1, 0x20, &value), EFI_NOT_FOUND);
  EXPECT_TRUE(board_.Log().Entries().empty());
}

} // namespace
