// The argument readers of the two calling conventions over a few known stack words: the
// widths they read, the slots they take and the order they take them in.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "CallingConvention.h"

namespace {

using board::emulator::engine::ArgumentMemory;
using board::emulator::engine::Ia32Arguments;
using board::emulator::engine::X64Arguments;

// Module memory of little-endian words from `base`, recording each read; a read outside
// them throws as the engine's memory would.
class StackWords final : public ArgumentMemory {
public:
  // Each word is stored as its lowest wordBytes bytes, low byte first, so 0x11223344 with 4 gives
  // 44 33 22 11.
  StackWords(uint64_t base, const std::vector<uint64_t> &words, unsigned wordBytes) : base_(base) {
    for (uint64_t word : words) {
      for (unsigned i = 0; i < wordBytes; i++) {
        bytes_.push_back(static_cast<uint8_t>(word >> (8 * i)));
      }
    }
  }
  // A read must lie wholly inside the stored bytes. Only reads that succeed are recorded.
  uint64_t Load(uint64_t address, unsigned bytes) override {
    if (address < base_ || address + bytes > base_ + bytes_.size()) {
      throw std::out_of_range("not mapped");
    }
    reads.push_back(address);
    uint64_t value = 0;
    std::memcpy(&value, bytes_.data() + (address - base_), bytes);
    return value;
  }
  // The start address of each successful load, in order.
  std::vector<uint64_t> reads;

private:
  uint64_t base_;
  std::vector<uint8_t> bytes_;
};

// A 64-bit argument takes two slots, 0x1004 then 0x1008, giving 0x55667788AABBCCDD. After five
// slots the next read, at 0x1014, falls outside and throws.
TEST(CallingConvention, Ia32ReadsFourByteSlotsInOrderAndTwoForA64BitArgument) {
  StackWords stack(0x1000, {0x11223344, 0xAABBCCDD, 0x55667788, 0xFFFFFFFF, 0x12345678}, 4);
  Ia32Arguments arguments(stack, 0x1000);
  EXPECT_EQ(arguments.Next(4), 0x11223344u);
  EXPECT_EQ(arguments.Next(8), 0x55667788AABBCCDDu) << "low slot first";
  EXPECT_EQ(arguments.Next(1), 0xFFu) << "a narrow argument still takes a whole slot";
  EXPECT_EQ(arguments.Next(2), 0x5678u);
  EXPECT_EQ(stack.reads, (std::vector<uint64_t>{0x1000, 0x1004, 0x1008, 0x100C, 0x1010}));
  EXPECT_THROW(arguments.Next(4), std::out_of_range) << "the memory's failure reaches the handler";
}

// With the stack pointer at 0x2000, the first stack argument sits at 0x2028, past the 8-byte
// return address and 0x20 bytes of shadow space. Register and stack values are cut to the asked
// width, so ~0 read as 2 bytes is 0xFFFF and 0x1FF read as 1 byte is 0xFF.
TEST(CallingConvention, X64ReadsFourRegistersThenSlotsAboveTheShadowSpace) {
  StackWords stack(0x2028, {0x1122334455667788, 0x1FF}, 8);
  X64Arguments arguments(stack, {1, 2, 3, ~uint64_t{0}}, 0x2000);
  EXPECT_EQ(arguments.Next(8), 1u);
  EXPECT_EQ(arguments.Next(4), 2u);
  EXPECT_EQ(arguments.Next(8), 3u);
  EXPECT_EQ(arguments.Next(2), 0xFFFFu) << "cut to its width";
  EXPECT_TRUE(stack.reads.empty()) << "the first four come from registers";
  EXPECT_EQ(arguments.Next(8), 0x1122334455667788u);
  EXPECT_EQ(arguments.Next(1), 0xFFu);
  EXPECT_EQ(stack.reads, (std::vector<uint64_t>{0x2028, 0x2030}));
}

// A refused width throws invalid_argument without reading or using up a slot, so the next IA32
// argument still comes from 0x2000.
TEST(CallingConvention, AnArgumentWidthOtherThan1248IsRefusedBeforeAnyRead) {
  StackWords stack(0x2000, std::vector<uint64_t>(16, 0), 8);
  Ia32Arguments ia32(stack, 0x2000);
  X64Arguments x64(stack, {0, 0, 0, 0}, 0x2000);
  for (unsigned bytes : {0u, 3u, 5u, 16u}) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(ia32.Next(bytes), std::invalid_argument);
    EXPECT_THROW(x64.Next(bytes), std::invalid_argument);
  }
  EXPECT_TRUE(stack.reads.empty());
  EXPECT_EQ(ia32.Next(4), 0u);
  EXPECT_EQ(stack.reads, (std::vector<uint64_t>{0x2000})) << "a refused width took no slot";
}

} // namespace
