#include "GuestMemory.h"

#include <new>

#include "RunEnd.h"
#include "Text.h"

namespace board {

namespace {

[[noreturn]] void Unreachable(const char *what, uint64_t address, size_t size) {
  throw BoardFault(std::string(what) + ": " + std::to_string(size) + " byte(s) at " + Hex(address) +
                   " are not module memory");
}

} // namespace

void ModuleMemory::ReadBytes(uint64_t address, void *out, size_t size, const char *what) const {
  if (size != 0 && (address == 0 || !Read(address, out, size))) {
    Unreachable(what, address, size);
  }
}

void ModuleMemory::WriteBytes(uint64_t address, const void *in, size_t size, const char *what) {
  if (size != 0 && (address == 0 || !Write(address, in, size))) {
    Unreachable(what, address, size);
  }
}

uint64_t ModuleMemory::Load(uint64_t address, size_t bytes, const char *what) const {
  uint8_t raw[8] = {};
  ReadBytes(address, raw, bytes, what);
  uint64_t value = 0;
  for (size_t index = 0; index < bytes; index++) {
    value |= static_cast<uint64_t>(raw[index]) << (8 * index);
  }
  return value;
}

void ModuleMemory::Store(uint64_t address, uint64_t value, size_t bytes, const char *what) {
  uint8_t raw[8] = {};
  for (size_t index = 0; index < bytes; index++) {
    raw[index] = static_cast<uint8_t>(value >> (8 * index));
  }
  WriteBytes(address, raw, bytes, what);
}

void ModuleMemory::Fill(uint64_t address, uint8_t value, size_t size, const char *what) {
  uint8_t chunk[256];
  std::memset(chunk, value, sizeof(chunk));
  for (size_t done = 0; done < size;) {
    const size_t step = size - done < sizeof(chunk) ? size - done : sizeof(chunk);
    WriteBytes(address + done, chunk, step, what);
    done += step;
  }
}

void ModuleMemory::Copy(uint64_t destination, uint64_t source, size_t size, const char *what) {
  // Through a buffer of the whole range, so that overlapping ranges copy as memmove does.
  std::string buffer(size, '\0');
  ReadBytes(source, buffer.data(), size, what);
  WriteBytes(destination, buffer.data(), size, what);
}

NativeMemory::~NativeMemory() {
  for (const auto &[address, size] : blocks_) {
    (void)size;
    std::free(NativePointer<void>(address));
  }
}

bool NativeMemory::Read(uint64_t address, void *out, size_t size) const {
  if (address == 0) {
    return false;
  }
  std::memcpy(out, NativePointer<const void>(address), size);
  return true;
}

bool NativeMemory::Write(uint64_t address, const void *in, size_t size) {
  if (address == 0) {
    return false;
  }
  std::memcpy(NativePointer<void>(address), in, size);
  return true;
}

uint64_t NativeMemory::Allocate(size_t size, size_t alignment) {
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void *block = std::aligned_alloc(alignment, rounded > 0 ? rounded : alignment);
  if (block == nullptr) {
    return 0;
  }
  std::memset(block, 0, rounded > 0 ? rounded : alignment);
  blocks_[AddressOf(block)] = size;
  return AddressOf(block);
}

bool NativeMemory::Free(uint64_t address) {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) {
    return false;
  }
  std::free(NativePointer<void>(address));
  blocks_.erase(it);
  return true;
}

} // namespace board
