// The regions of one engine's memory and their mapping into Unicorn.
#include "MemoryMap.h"

#include <sys/mman.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "UnicornCheck.h"
#include "Values.h"

namespace board::emulator::engine {
namespace {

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

} // namespace

HostPages::HostPages(size_t size) : size_(size) {
  void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    throw std::bad_alloc();
  }
  bytes_ = static_cast<uint8_t *>(pages);
}

HostPages::~HostPages() {
  munmap(bytes_, size_);
}

bool MemoryMap::MapsAgain(uint64_t base, uint64_t size) const {
  auto it = regions_.find(base);
  return it != regions_.end() && it->second->size == size && it->second->kind != RegionKind::Mmio;
}

uint8_t *MemoryMap::MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind,
                            bool writable) {
  if (MapsAgain(base, size)) {
    // The same place again (the next boot on a reused engine): same memory, the new
    // name and permissions, and no code translated from what was there before.
    Region &region = *regions_.find(base)->second;
    region.name = name;
    region.kind = kind;
    region.writable = writable;
    CheckUnicorn(uc_mem_protect(uc_, base, size, Permissions(kind, writable)), "protect", base);
    uc_ctl_remove_cache(uc_, base, base + size);
    return region.Host();
  }
  CheckFree(base, size);
  auto region = std::make_unique<Region>();
  region->base = base;
  region->size = size;
  region->name = name;
  region->kind = kind;
  region->writable = writable;
  region->pages = std::make_unique<HostPages>(size);
  CheckUnicorn(uc_mem_map_ptr(uc_, base, size, Permissions(kind, writable), region->pages->Bytes()),
               "map memory at", base);
  uint8_t *host = region->Host();
  regions_[base] = std::move(region);
  return host;
}

void MemoryMap::MapMmio(uint64_t base, uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                        void *owner) {
  CheckFree(base, size);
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
  const Region &region = *it->second;
  uc_ctl_remove_cache(uc_, region.base, region.End());
  CheckUnicorn(uc_mem_unmap(uc_, region.base, region.size), "unmap", region.base);
  regions_.erase(it);
}

void MemoryMap::CheckFree(uint64_t base, uint64_t size) const {
  if (size == 0 || base % kPageSize != 0 || size % kPageSize != 0 || base + size < base) {
    throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                " is no whole number of 4 KiB pages");
  }
  if (base < reservedBase_ + reservedSize_ && reservedBase_ < base + size) {
    throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                " overlaps the engine's pages at " + Hex(reservedBase_));
  }
  for (const auto &[start, region] : regions_) {
    if (base < region->End() && start < base + size) {
      throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) + " overlaps " +
                                  region->name + " at " + Hex(start));
    }
  }
}

} // namespace board::emulator::engine
