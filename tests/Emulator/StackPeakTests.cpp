// The stack peak over a plain buffer: where the scan finds the lowest changed byte, at
// and around the blocks it compares a whole at a time, and the fill put back after.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "StackPeak.h"

namespace {

using board::emulator::engine::kStackFill;
using board::emulator::engine::WatchedStack;

constexpr uint64_t kStackBase = 0x80000;

struct PeakCase {
  const char *name;
  uint64_t size;
  std::vector<uint64_t> touched; // offsets the call writes (with anything but the fill)
  uint64_t lowest;               // offset of the lowest byte the scan must find
};

TEST(StackPeak, TheDepthReachesTheLowestByteThatLostTheFill) {
  const std::vector<PeakCase> cases = {
      {"untouched", 0x1000, {}, 0x1000},
      {"the top byte only", 0x1000, {0xFFF}, 0xFFF},
      {"the last byte of the first block", 0x1000, {0x1FF}, 0x1FF},
      {"the first byte of the second block", 0x1000, {0x200}, 0x200},
      {"the bottom byte", 0x1000, {0x0, 0x800}, 0x0},
      {"the lowest of several", 0x1000, {0xF00, 0x345, 0x9A0}, 0x345},
      {"in a tail shorter than a block", 0x300, {0x2C0}, 0x2C0},
      {"a stack smaller than a block", 0x100, {0x80}, 0x80},
  };
  for (const PeakCase &test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<uint8_t> bytes(test.size, 0);
    WatchedStack stack;
    stack.Watch(bytes.data(), kStackBase, test.size);
    stack.Fill();
    ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kStackFill; }));
    for (uint64_t offset : test.touched) {
      bytes[offset] = 0;
    }
    const uint64_t entry = kStackBase + test.size - 4;
    const uint64_t lowest = kStackBase + test.lowest;
    EXPECT_EQ(stack.DepthBelow(entry), entry > lowest ? entry - lowest : 0);
  }
}

TEST(StackPeak, TheFillIsPutBackSoTheNextCallStartsClean) {
  std::vector<uint8_t> bytes(0x1000, 0);
  WatchedStack stack;
  stack.Watch(bytes.data(), kStackBase, bytes.size());
  stack.Fill();
  const uint64_t entry = kStackBase + 0xFF0;
  std::fill(bytes.begin() + 0x700, bytes.end(), 0x11);
  EXPECT_EQ(stack.DepthBelow(entry), 0xFF0u - 0x700);
  stack.Fill();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kStackFill; }));
  EXPECT_EQ(stack.DepthBelow(entry), 0u);

  // Watching again (the same stack set on the next boot) fills all of it once more.
  std::fill(bytes.begin(), bytes.end(), 0);
  stack.Watch(bytes.data(), kStackBase, bytes.size());
  stack.Fill();
  EXPECT_EQ(stack.DepthBelow(entry), 0u);
}

} // namespace
