// Module memory as the board sees it. Module code linked natively into a host build
// shares the board's address space; the real images run in an emulated processor whose
// memory the board reaches through the engine. The core models keep their tables and
// records in module memory through this one interface, so that they work the same over
// either way of running module code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Base.h"

namespace board {

// The largest range of module memory there is: the emulated boot-services heap (16 MiB).
// A service handed a larger size is refused (a block) or faults (a range to copy or
// fill), the same whichever way module code runs.
inline constexpr size_t kLargestModuleBlock = 0x01000000;

// Reading only (the status-code listener follows the pointers in a debug record).
class GuestMemory {
public:
  virtual ~GuestMemory() = default;
  // Copies size bytes at address into out; false when the range cannot be read.
  virtual bool Read(uint64_t address, void *out, size_t size) const = 0;
};

// Reading, writing and allocating.
class ModuleMemory : public GuestMemory {
public:
  virtual bool Write(uint64_t address, const void *in, size_t size) = 0;
  // Board-owned memory in the module's address space, zero-filled, aligned as asked (a
  // power of two). Null (0) when there is no room.
  virtual uint64_t Allocate(size_t size, size_t alignment = 16) = 0;
  // Gives back a block from Allocate; false when address is not one.
  virtual bool Free(uint64_t address) = 0;

  // Little-endian unsigned values of 1, 2, 4 or 8 bytes. An address the module could not
  // have meant (null, outside module memory) is a BoardFault naming what was accessed.
  uint64_t Load(uint64_t address, size_t bytes, const char *what) const;
  void Store(uint64_t address, uint64_t value, size_t bytes, const char *what);
  void Fill(uint64_t address, uint8_t value, size_t size, const char *what);
  void Copy(uint64_t destination, uint64_t source, size_t size, const char *what);
  void ReadBytes(uint64_t address, void *out, size_t size, const char *what) const;
  void WriteBytes(uint64_t address, const void *in, size_t size, const char *what);
  // A GUID of module memory, checked as ReadBytes checks.
  EFI_GUID LoadGuid(uint64_t address, const char *what) const {
    EFI_GUID guid;
    ReadBytes(address, &guid, sizeof(guid), what);
    return guid;
  }
};

// Module code linked into this process: addresses are host pointers, allocations come
// from the host's heap and live until the board is gone.
class NativeMemory final : public ModuleMemory {
public:
  NativeMemory() = default;
  NativeMemory(const NativeMemory &) = delete;
  NativeMemory &operator=(const NativeMemory &) = delete;
  ~NativeMemory() override;

  bool Read(uint64_t address, void *out, size_t size) const override;
  bool Write(uint64_t address, const void *in, size_t size) override;
  uint64_t Allocate(size_t size, size_t alignment = 16) override;
  bool Free(uint64_t address) override;

private:
  static bool Plausible(uint64_t address, size_t size);
  // Whether [address, address + size) lies inside one block this memory allocated: the
  // board's own tables, which it reads and writes most, are copied directly.
  bool InBlock(uint64_t address, size_t size) const;
  std::map<uint64_t, size_t> blocks_;
};

// The host pointer of a native module address, and back.
template <class T>
T *NativePointer(uint64_t address) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}
inline uint64_t AddressOf(const volatile void *pointer) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace board
