// How deep each top-level call goes into its stack. Before a call the engine fills the
// unused stack with a pattern; after it, the lowest byte that no longer holds the
// pattern is the call's peak. Works on host memory alone. Internal to the engine.
#pragma once

#include <cstdint>

namespace board::emulator::engine {

// What the unused stack holds before a top-level call.
inline constexpr uint8_t kStackFill = 0xCC;

// The stack that top-level calls start on: `size` bytes of host memory at `bytes`
// holding module addresses [base, base + size).
class WatchedStack {
public:
  // Starts watching a stack; all of it is filled before the next call.
  void Watch(uint8_t *bytes, uint64_t base, uint64_t size);
  // The engine has no stack any more.
  void Forget();

  bool Present() const { return bytes_ != nullptr; }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return size_; }
  uint64_t Top() const { return base_ + size_; }

  // Puts the fill back over the part of the stack the last call used.
  void Fill();
  // How many bytes below `entry` (the stack pointer at the called function's first
  // instruction) the call used: the distance down to the lowest byte that no longer
  // holds the fill, 0 when that is at or above entry. Marks that part to be filled again.
  uint64_t DepthBelow(uint64_t entry);

private:
  uint8_t *bytes_ = nullptr;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  uint64_t dirtyFrom_ = 0; // offset from which the stack may not hold the fill
};

} // namespace board::emulator::engine
