// Module memory of one emulated processor: reads and writes go to whatever the engine
// has mapped (RAM, images), allocations come from one RAM region of the board's own,
// the phase's heap, which empties at every power-on.
#pragma once

#include <cstdint>
#include <map>

#include "Engine.h"
#include "GuestMemory.h"

namespace board::emulator {

class EngineMemory final : public ModuleMemory {
public:
  EngineMemory(Engine &engine, uint64_t heapBase, uint64_t heapSize);

  bool Read(uint64_t address, void *out, size_t size) const override;
  bool Write(uint64_t address, const void *in, size_t size) override;
  uint64_t Allocate(size_t size, size_t alignment = 16) override;
  bool Free(uint64_t address) override;

  // Empties the heap and zeroes what it had handed out.
  void Reset();
  // Bytes of the heap handed out since the last Reset.
  uint64_t HeapUsed() const { return next_ - base_; }

private:
  Engine &engine_;
  uint8_t *heap_;
  uint64_t base_;
  uint64_t size_;
  uint64_t next_;
  std::map<uint64_t, uint64_t> live_; // address -> size of blocks not given back
};

} // namespace board::emulator
