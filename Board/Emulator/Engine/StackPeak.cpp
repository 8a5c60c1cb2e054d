// The stack fill and the scan for the lowest byte a call changed.
#include "StackPeak.h"

#include <array>
#include <cstring>

namespace board::emulator::engine {

void WatchedStack::Watch(uint8_t *bytes, uint64_t base, uint64_t size) {
  bytes_ = bytes;
  base_ = base;
  size_ = size;
  dirtyFrom_ = 0;
}

void WatchedStack::Forget() {
  bytes_ = nullptr;
  base_ = size_ = 0;
}

void WatchedStack::Fill() {
  if (dirtyFrom_ < size_) {
    std::memset(bytes_ + dirtyFrom_, kStackFill, size_ - dirtyFrom_);
    dirtyFrom_ = size_;
  }
}

uint64_t WatchedStack::DepthBelow(uint64_t entry) {
  // Most of a stack is never reached: compare it a block at a time.
  static const auto kFillBlock = [] {
    std::array<uint8_t, 512> block;
    block.fill(kStackFill);
    return block;
  }();
  uint64_t i = 0;
  while (i + kFillBlock.size() <= size_ &&
         std::memcmp(bytes_ + i, kFillBlock.data(), kFillBlock.size()) == 0) {
    i += kFillBlock.size();
  }
  while (i < size_ && bytes_[i] == kStackFill) {
    i++;
  }
  dirtyFrom_ = i;
  const uint64_t lowest = base_ + i;
  return entry > lowest ? entry - lowest : 0;
}

} // namespace board::emulator::engine
