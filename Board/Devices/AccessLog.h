// The ordered log of every access module code makes to the board's hardware, so
// tests can state exact sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Trace/BootRecord.h"

namespace board {

enum class AccessKind { IoRead, IoWrite, MmioRead, MmioWrite };

struct Access {
  AccessKind kind;
  uint64_t address;
  unsigned width; // bytes
  uint64_t value;

  bool operator==(const Access &) const = default;
};

std::string ToString(const Access &access);

// The accesses alone, for tests that state exact sequences of them; each one also goes
// into the board's record of the boot, in its place among every other event.
class AccessLog {
public:
  explicit AccessLog(BootRecord *record = nullptr) : record_(record) {}
  void Add(const Access &access) {
    entries_.push_back(access);
    if (record_ != nullptr) {
      static constexpr EventKind kKinds[] = {EventKind::IoRead, EventKind::IoWrite, EventKind::MmioRead,
                                             EventKind::MmioWrite};
      Event &event = record_->Add(kKinds[static_cast<int>(access.kind)]);
      event.numbers[0] = access.address;
      event.numbers[1] = access.width;
      event.numbers[2] = access.value;
    }
  }
  const std::vector<Access> &Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

private:
  std::vector<Access> entries_;
  BootRecord *record_;
};

} // namespace board
