#include "EngineMemory.h"

#include <cstring>

namespace board::emulator {

EngineMemory::EngineMemory(Engine &engine, uint64_t heapBase, uint64_t heapSize)
    : engine_(engine), heap_(engine.MapRam(heapBase, heapSize, "heap")), base_(heapBase), size_(heapSize),
      next_(heapBase) {}

// The board's tables and records live in the heap: reads and writes that fall inside it
// go straight to its host bytes (RAM holds no code, so no translated code can go stale);
// anything else goes through the engine's memory map.
bool EngineMemory::Read(uint64_t address, void *out, size_t size) const {
  if (address - base_ < size_ && size <= size_ - (address - base_)) {
    std::memcpy(out, heap_ + (address - base_), size);
    return true;
  }
  return address != 0 && engine_.ReadMemory(address, out, size);
}

bool EngineMemory::Write(uint64_t address, const void *in, size_t size) {
  if (address - base_ < size_ && size <= size_ - (address - base_)) {
    std::memcpy(heap_ + (address - base_), in, size);
    return true;
  }
  return address != 0 && engine_.WriteMemory(address, in, size);
}

uint64_t EngineMemory::Allocate(size_t size, size_t alignment) {
  const uint64_t start = (next_ + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
  const uint64_t taken = size > 0 ? size : 1;
  if (start < next_ || start - base_ > size_ || size_ - (start - base_) < taken) {
    return 0;
  }
  next_ = start + taken;
  live_[start] = taken;
  return start;
}

bool EngineMemory::Free(uint64_t address) {
  // A block given back is not handed out again before the heap empties: a stale
  // pointer then still reads what the block held instead of someone else's data.
  return live_.erase(address) == 1;
}

void EngineMemory::Reset() {
  std::memset(heap_, 0, static_cast<size_t>(next_ - base_));
  next_ = base_;
  live_.clear();
}

} // namespace board::emulator
