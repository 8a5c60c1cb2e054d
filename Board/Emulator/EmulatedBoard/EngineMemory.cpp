#include "EngineMemory.h"

#include <cstring>

namespace board::emulator {

EngineMemory::EngineMemory(Engine &engine, uint64_t heapBase, uint64_t heapSize)
    : engine_(engine), heap_(engine.MapRam(heapBase, heapSize, "heap")), base_(heapBase), size_(heapSize),
      next_(heapBase) {}

bool EngineMemory::Read(uint64_t address, void *out, size_t size) const {
  return address != 0 && engine_.ReadMemory(address, out, size);
}

bool EngineMemory::Write(uint64_t address, const void *in, size_t size) {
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
