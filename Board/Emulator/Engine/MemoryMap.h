// The memory module code sees on one engine, apart from the engine's own pages: RAM,
// images and MMIO windows, each a region mapped into Unicorn. RAM and images are backed
// by host pages the board reads and writes directly; an MMIO window has no bytes of its
// own and calls back into its owner for every access.
//
// RAM reaches module code through Unicorn's MMIO callbacks over its host pages, not as
// Unicorn RAM: Unicorn 2.0.1 sends every store to its RAM through the check for code
// translated from the page (about 95 ns a store), and a callback costs about 30 ns. RAM
// is never executable, so nothing is lost. Images stay Unicorn RAM (code is fetched
// from them). Internal to the engine.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// What module code stored into RAM and writable images since it was last cleared, as the
// bytes each store overwrote, so that the stores can be undone in reverse order (the
// engine re-runs a stretch of code that faulted from its start). Stores by the host are
// not recorded.
class WriteJournal {
public:
  WriteJournal() { entries_.reserve(4096); }
  void Record(uint8_t *at, unsigned bytes) {
    Entry entry{at, 0, static_cast<uint8_t>(bytes)};
    std::memcpy(&entry.old, at, bytes);
    entries_.push_back(entry);
    recorded_++;
  }
  void Clear() { entries_.clear(); }
  // Every store recorded since the engine was made, as the memory saw them (Unicorn may
  // deliver an 8-byte store as two of 4).
  uint64_t Recorded() const { return recorded_; }
  // Puts back what every recorded store overwrote, the latest first, and clears.
  void Undo() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      std::memcpy(it->at, &it->old, it->bytes);
    }
    entries_.clear();
  }

private:
  struct Entry {
    uint8_t *at;
    uint64_t old;
    uint8_t bytes;
  };

public:
  // The recorded stores and the bytes they left, kept so that memory can be put back as
  // they left it after an Undo and another run (a replay that must change nothing).
  struct Kept {
    std::vector<Entry> entries;
    std::vector<uint64_t> left;
    uint64_t recorded;
  };
  Kept Keep() const {
    Kept kept{entries_, {}, recorded_};
    for (const Entry &entry : entries_) {
      uint64_t left = 0;
      std::memcpy(&left, entry.at, entry.bytes);
      kept.left.push_back(left);
    }
    return kept;
  }
  // Undoes the stores recorded since, writes back what the kept stores left, and keeps
  // the kept record and count again.
  void Return(const Kept &kept) {
    Undo();
    for (size_t i = 0; i < kept.entries.size(); i++) {
      std::memcpy(kept.entries[i].at, &kept.left[i], kept.entries[i].bytes);
    }
    entries_ = kept.entries;
    recorded_ = kept.recorded;
  }

private:
  std::vector<Entry> entries_;
  uint64_t recorded_ = 0;
};

struct Region {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  RegionKind kind = RegionKind::Ram;
  bool writable = true;
  std::unique_ptr<HostPages> pages; // null for an MMIO window
  uint8_t *host = nullptr;          // the pages' bytes, null for an MMIO window
  void *owner = nullptr;            // what the MMIO callbacks reach
  WriteJournal *journal = nullptr;  // where module code's stores into RAM and images are recorded
  uc_hook writeHook = 0;            // a writable image's store hook (0: none)

  uint64_t End() const { return base + size; }
  bool Contains(uint64_t address) const { return address - base < size; }
  uint8_t *Host() const { return host; }
};

class MemoryMap {
public:
  // `reserved` is the engine's own range, which no region may overlap.
  MemoryMap(uc_engine *uc, uint64_t reservedBase, uint64_t reservedSize)
      : uc_(uc), reservedBase_(reservedBase), reservedSize_(reservedSize) {}
  ~MemoryMap();
  MemoryMap(const MemoryMap &) = delete;
  MemoryMap &operator=(const MemoryMap &) = delete;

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
  // not RAM or image. Both work on the host pages; a write into an image goes through
  // Unicorn too, so that a write over code drops what was translated from it. Inline, as
  // Find: the board reads and writes its tables in module memory this way.
  bool Read(uint64_t address, void *out, size_t size) const {
    if (!MappedMemory(address, size)) {
      return false;
    }
    Copy(address, size, [&](const Region &region, uint64_t at, size_t bytes, size_t done) {
      std::memcpy(static_cast<uint8_t *>(out) + done, region.Host() + (at - region.base), bytes);
    });
    return true;
  }
  bool Write(uint64_t address, const void *in, size_t size) {
    if (!MappedMemory(address, size)) {
      return false;
    }
    bool written = true;
    Copy(address, size, [&](const Region &region, uint64_t at, size_t bytes, size_t done) {
      const auto *from = static_cast<const uint8_t *>(in) + done;
      if (region.kind == RegionKind::Image) {
        written = written && uc_mem_write(uc_, at, from, bytes) == UC_ERR_OK;
      } else {
        std::memcpy(region.Host() + (at - region.base), from, bytes);
      }
    });
    return written;
  }

  // Drops the code Unicorn translated from every image (and from [extraBase, extraEnd)).
  void DropTranslations(uint64_t extraBase, uint64_t extraEnd) {
    for (const auto &[base, region] : regions_) {
      if (region->kind == RegionKind::Image) {
        uc_ctl_remove_cache(uc_, region->base, region->End());
      }
    }
    uc_ctl_remove_cache(uc_, extraBase, extraEnd);
  }

  // The stores module code made into RAM and writable images (see WriteJournal).
  WriteJournal &Journal() { return journal_; }
  const WriteJournal &Journal() const { return journal_; }

private:
  void CheckFree(uint64_t base, uint64_t size) const;
  // Maps the region into Unicorn as its kind requires: RAM through the MMIO callbacks
  // over its pages, an image as Unicorn RAM over them (a writable one with a store hook
  // for the journal).
  void Attach(Region &region);
  void Detach(Region &region);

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
  // Calls part(region, address, bytes, done) for each region's share of a range that
  // MappedMemory accepted.
  template <typename Part>
  void Copy(uint64_t address, size_t size, Part part) const {
    size_t done = 0;
    while (done < size) {
      const Region *region = Find(address + done);
      const uint64_t at = address + done;
      const size_t bytes = static_cast<size_t>(std::min<uint64_t>(size - done, region->End() - at));
      part(*region, at, bytes, done);
      done += bytes;
    }
  }

  uc_engine *uc_;
  uint64_t reservedBase_;
  uint64_t reservedSize_;
  std::map<uint64_t, std::unique_ptr<Region>> regions_;
  WriteJournal journal_;
};

} // namespace board::emulator::engine
