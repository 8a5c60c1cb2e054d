// The memory module code sees on one engine, apart from the engine's own pages: RAM,
// images and MMIO windows, each a region mapped into Unicorn. RAM and images are backed
// by host pages the board reads and writes directly; an MMIO window has no bytes of its
// own and calls back into its owner for every access. Internal to the engine.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace board::emulator::engine {

inline constexpr uint64_t kPageSize = 0x1000;

// Page-aligned, zero-filled host memory that backs a region module code sees.
class HostPages {
public:
  // Throws std::bad_alloc when the host has no pages to give.
  explicit HostPages(size_t size);
  ~HostPages();
  HostPages(const HostPages &) = delete;
  HostPages &operator=(const HostPages &) = delete;
  uint8_t *Bytes() const { return bytes_; }

private:
  size_t size_;
  uint8_t *bytes_ = nullptr;
};

enum class RegionKind { Ram, Image, Mmio };

struct Region {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  RegionKind kind = RegionKind::Ram;
  bool writable = true;
  std::unique_ptr<HostPages> pages; // null for an MMIO window
  void *owner = nullptr;            // what the MMIO callbacks reach

  uint64_t End() const { return base + size; }
  bool Contains(uint64_t address) const { return address - base < size; }
  uint8_t *Host() const { return pages != nullptr ? pages->Bytes() : nullptr; }
};

class MemoryMap {
public:
  // `reserved` is the engine's own range, which no region may overlap.
  MemoryMap(uc_engine *uc, uint64_t reservedBase, uint64_t reservedSize)
      : uc_(uc), reservedBase_(reservedBase), reservedSize_(reservedSize) {}

  // True when a RAM or image region has exactly this base and size: mapping it again
  // keeps its memory.
  bool MapsAgain(uint64_t base, uint64_t size) const;
  // Maps RAM or an image backed by host pages and returns them. The same base and size
  // again returns the same pages under the new name, kind and permissions, with the code
  // translated from them dropped. Otherwise the range must be whole pages that overlap
  // no region and not the reserved range (std::invalid_argument).
  uint8_t *MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind, bool writable);
  // Maps an MMIO window; the callbacks get the window's Region as their user data, with
  // `owner` in it. The range is checked as MapHost's is.
  void MapMmio(uint64_t base, uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write, void *owner);
  // Removes the region that starts at base (std::invalid_argument when none does) and
  // the code translated from it.
  void Unmap(uint64_t base);

  // The region that holds address, or null. Inline: the code hook asks when code
  // leaves the region it last ran in, and Read and Write ask for every access.
  const Region *Find(uint64_t address) const {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) {
      return nullptr;
    }
    --it;
    return it->second->Contains(address) ? it->second.get() : nullptr;
  }
  // Reads or writes RAM and images across regions; false when any byte of the range is
  // not RAM or image. Writes go through Unicorn, so that a write over code drops what
  // was translated from it. Inline, as Find: the board reads and writes its tables in
  // module memory this way hundreds of times a boot.
  bool Read(uint64_t address, void *out, size_t size) const {
    return MappedMemory(address, size) && uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
  }
  bool Write(uint64_t address, const void *in, size_t size) {
    return MappedMemory(address, size) && uc_mem_write(uc_, address, in, size) == UC_ERR_OK;
  }

private:
  void CheckFree(uint64_t base, uint64_t size) const;

  // True when [address, address + size) is RAM or image all through.
  bool MappedMemory(uint64_t address, size_t size) const {
    uint64_t at = address;
    const uint64_t end = address + size;
    if (end < address) {
      return false;
    }
    while (at < end) {
      const Region *region = Find(at);
      if (region == nullptr || region->Host() == nullptr) {
        return false;
      }
      at = region->End();
    }
    return true;
  }

  uc_engine *uc_;
  uint64_t reservedBase_;
  uint64_t reservedSize_;
  std::map<uint64_t, std::unique_ptr<Region>> regions_;
};

} // namespace board::emulator::engine
