// The regions of one engine's memory and their mapping into Unicorn.
#include "MemoryMap.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "UnicornCheck.h"
#include "Values.h"

namespace board::emulator::engine {
namespace {

// Read is always granted, write only for a writable region, and execute only for an image.
// Example: a writable image gets READ|WRITE|EXEC.
uint32_t Permissions(RegionKind kind, bool writable) {
  uint32_t permissions = UC_PROT_READ;
  if (writable) {
    permissions |= UC_PROT_WRITE;
  }
  if (kind == RegionKind::Image) {
    permissions |= UC_PROT_EXEC;
  }
  return permissions;
}

// RAM as module code reaches it: the host pages, through Unicorn's MMIO callbacks (an
// access of 8 bytes may arrive as two of 4). Every store is journaled first.
uint64_t OnRamRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
  // `offset` is relative to the region's base. An access over 8 bytes, or one reaching past the
  // region, reads as 0.
  const auto *region = static_cast<const Region *>(user);
  uint64_t value = 0;
  if (size <= sizeof(value) && offset + size <= region->size) {
    std::memcpy(&value, region->host + offset, size);
  }
  return value;
}

// The journal records the old bytes before the store overwrites them, which Undo needs. An access
// out of range is dropped unrecorded.
void OnRamWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  const auto *region = static_cast<const Region *>(user);
  if (size <= sizeof(value) && offset + size <= region->size) {
    uint8_t *at = region->host + offset;
    region->journal->Record(at, size);
    std::memcpy(at, &value, size);
  }
}

// A store of module code into a writable image, before it happens.
void OnImageWrite(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user) {
  // An address below the base wraps `offset` to a huge value and fails `offset < size`. Comparing
  // `size - offset` avoids the overflow that `offset + size` could cause.
  const auto *region = static_cast<const Region *>(user);
  const uint64_t offset = address - region->base;
  if (size > 0 && size <= 8 && offset < region->size &&
      region->size - offset >= static_cast<uint64_t>(size)) {
    region->journal->Record(region->host + offset, static_cast<unsigned>(size));
  }
}

} // namespace

HostPages::HostPages(size_t size) : size_(size) {
  // A private anonymous mapping comes back zero-filled and page aligned.
  void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    throw std::bad_alloc();
  }
  bytes_ = static_cast<uint8_t *>(pages);
}

HostPages::~HostPages() {
  munmap(bytes_, size_);
}

// Only the store hooks are deleted here; the regions are not unmapped from Unicorn.
MemoryMap::~MemoryMap() {
  for (auto &[base, region] : regions_) {
    if (region->writeHook != 0) {
      uc_hook_del(uc_, region->writeHook);
    }
  }
}

void MemoryMap::Attach(Region &region) {
  if (region.kind == RegionKind::Ram) {
    // The Region itself is the callbacks' user data. Its address stays valid because regions_
    // holds it through a unique_ptr.
    CheckUnicorn(uc_mmio_map(uc_, region.base, region.size, &OnRamRead, &region, &OnRamWrite, &region),
                 "map RAM at", region.base);
    return;
  }
  CheckUnicorn(
      uc_mem_map_ptr(uc_, region.base, region.size, Permissions(region.kind, region.writable), region.host),
      "map memory at", region.base);
  if (region.writable) {
    // The hook range is inclusive, hence End() - 1.
    CheckUnicorn(uc_hook_add(uc_, &region.writeHook, UC_HOOK_MEM_WRITE,
                             reinterpret_cast<void *>(&OnImageWrite), &region, region.base, region.End() - 1),
                 "hook the stores into the image at", region.base);
  }
}

void MemoryMap::Detach(Region &region) {
  // Resetting writeHook to 0 keeps the destructor and a later Detach from deleting the hook twice.
  if (region.writeHook != 0) {
    uc_hook_del(uc_, region.writeHook);
    region.writeHook = 0;
  }
  uc_ctl_remove_cache(uc_, region.base, region.End());
  CheckUnicorn(uc_mem_unmap(uc_, region.base, region.size), "unmap", region.base);
}

bool MemoryMap::MapsAgain(uint64_t base, uint64_t size) const {
  auto it = regions_.find(base);
  // Only an exact base and size match; an MMIO window never counts, so mapping over one goes to
  // CheckFree and fails.
  return it != regions_.end() && it->second->size == size && it->second->kind != RegionKind::Mmio;
}

uint8_t *MemoryMap::MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind,
                            bool writable) {
  if (MapsAgain(base, size)) {
    // The same place again (the next boot on a reused engine): same memory, the new
    // name and permissions, and no code translated from what was there before.
    Region &region = *regions_.find(base)->second;
    region.name = name;
    // RAM and images are attached differently, and an image's permissions are fixed when it is
    // mapped. A change of kind or writability therefore needs a full detach and attach over the
    // same pages; otherwise dropping the translations is enough.
    if (region.kind != kind || region.writable != writable) {
      Detach(region);
      region.kind = kind;
      region.writable = writable;
      Attach(region);
    } else {
      uc_ctl_remove_cache(uc_, base, base + size);
    }
    return region.Host();
  }
  // Throws before any pages are allocated or anything is mapped.
  CheckFree(base, size);
  auto region = std::make_unique<Region>();
  region->base = base;
  region->size = size;
  region->name = name;
  region->kind = kind;
  region->writable = writable;
  region->pages = std::make_unique<HostPages>(size);
  region->host = region->pages->Bytes();
  region->journal = &journal_;
  Attach(*region);
  // Taken before the move, which leaves `region` null.
  uint8_t *host = region->Host();
  regions_[base] = std::move(region);
  return host;
}

void MemoryMap::MapMmio(uint64_t base, uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                        void *owner) {
  CheckFree(base, size);
  // An MMIO window has no pages and a null host, so Read, Write and MappedMemory reject its range.
  auto region = std::make_unique<Region>();
  region->base = base;
  region->size = size;
  region->name = "MMIO";
  region->kind = RegionKind::Mmio;
  region->owner = owner;
  CheckUnicorn(uc_mmio_map(uc_, base, size, read, region.get(), write, region.get()), "map MMIO at", base);
  regions_[base] = std::move(region);
}

void MemoryMap::Unmap(uint64_t base) {
  auto it = regions_.find(base);
  if (it == regions_.end()) {
    throw std::invalid_argument("Engine::Unmap: nothing is mapped at " + Hex(base));
  }
  Region &region = *it->second;
  // An MMIO window has no store hook and is unmapped directly; the other kinds go through Detach,
  // which also drops their translations. Erasing then frees the Region and its pages.
  if (region.kind == RegionKind::Mmio) {
    CheckUnicorn(uc_mem_unmap(uc_, region.base, region.size), "unmap", region.base);
  } else {
    Detach(region);
  }
  regions_.erase(it);
}

void MemoryMap::CheckFree(uint64_t base, uint64_t size) const {
  // The check `base + size < base` catches a range that wraps past the top of the address space.
  if (size == 0 || base % kPageSize != 0 || size % kPageSize != 0 || base + size < base) {
    throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                " is no whole number of 4 KiB pages");
  }
  // A half-open overlap test; a zero-sized reserved range never overlaps anything.
  if (base < reservedBase_ + reservedSize_ && reservedBase_ < base + size) {
    throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                " overlaps the engine's pages at " + Hex(reservedBase_));
  }
  for (const auto &[start, region] : regions_) {
    // Example: base 0x1000 with size 0x2000 against a region at 0x2000 that ends at 0x3000 gives
    // 0x1000 < 0x3000 and 0x2000 < 0x3000, so the ranges overlap.
    if (base < region->End() && start < base + size) {
      throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) + " overlaps " +
                                  region->name + " at " + Hex(start));
    }
  }
}

} // namespace board::emulator::engine
