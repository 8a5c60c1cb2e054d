// Port I/O and MMIO accesses of module code, forwarded to the board's buses. A bus that
// throws (a reset, a board fault) ends the run; once a run has ended no later access of
// it reaches a bus, and reads see all ones.
#include "UnicornEngine.h"

#include <exception>
#include <utility>

#include "Devices/Bus.h"

namespace board::emulator::engine {

inline void UnicornEngine::CountAccess(bool port) {
  ports_ += port ? 1 : 0;
  if (++accesses_ == stopAtAccess_) {
    ended_ = true;
    uc_emu_stop(uc_);
  }
}

void UnicornEngine::EndAtAccess(std::exception_ptr exception, bool port) {
  cutAccess_ = accesses_;
  cutByPort_ = port;
  EndWith(std::move(exception));
}

// A run replayed after a fault (UnicornEngine.h) reads what the first run read, in the
// same order, and writes nothing: the board saw each access once.
template <typename ReadBus>
uint64_t UnicornEngine::DeviceRead(ReadBus read) {
  if (replaying_) {
    return replayed_ < reads_.size() ? reads_[replayed_++] : ~uint64_t{0};
  }
  const uint64_t value = read();
  reads_.push_back(value);
  return value;
}

uint32_t UnicornEngine::OnIn(uc_engine *, uint32_t port, int size, void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  if (self->ended_) {
    return 0xFFFFFFFF;
  }
  self->CountAccess(true);
  try {
    return static_cast<uint32_t>(self->DeviceRead(
        [&] { return uint64_t{self->io_.Read(static_cast<uint16_t>(port), static_cast<unsigned>(size))}; }));
  } catch (...) {
    self->EndAtAccess(std::current_exception(), true);
    return 0xFFFFFFFF;
  }
}

void UnicornEngine::OnOut(uc_engine *, uint32_t port, int size, uint32_t value, void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  if (self->ended_) {
    return;
  }
  self->CountAccess(true);
  if (self->replaying_) {
    return;
  }
  try {
    self->io_.Write(static_cast<uint16_t>(port), static_cast<unsigned>(size),
                    static_cast<uint32_t>(value & Mask(static_cast<unsigned>(size))));
  } catch (...) {
    self->EndAtAccess(std::current_exception(), true);
  }
}

// Unicorn gives the offset in the window; the bus takes absolute addresses. An 8-byte
// access goes to the bus as two 4-byte ones, the low half first.
uint64_t UnicornEngine::OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
  const auto *region = static_cast<const Region *>(user);
  auto *self = static_cast<UnicornEngine *>(region->owner);
  if (self->ended_) {
    return Mask(size);
  }
  self->CountAccess(false);
  try {
    const uint64_t address = region->base + offset;
    return self->DeviceRead([&] {
      if (size == 8) {
        const uint64_t low = self->mmio_.Read(address, 4);
        return low | static_cast<uint64_t>(self->mmio_.Read(address + 4, 4)) << 32;
      }
      return uint64_t{self->mmio_.Read(address, size)};
    });
  } catch (...) {
    self->EndAtAccess(std::current_exception(), false);
    return Mask(size);
  }
}

void UnicornEngine::OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  const auto *region = static_cast<const Region *>(user);
  auto *self = static_cast<UnicornEngine *>(region->owner);
  if (self->ended_) {
    return;
  }
  self->CountAccess(false);
  if (self->replaying_) {
    return;
  }
  try {
    const uint64_t address = region->base + offset;
    if (size == 8) {
      self->mmio_.Write(address, 4, static_cast<uint32_t>(value));
      if (!self->ended_) {
        self->mmio_.Write(address + 4, 4, static_cast<uint32_t>(value >> 32));
      }
      return;
    }
    self->mmio_.Write(address, size, static_cast<uint32_t>(value & Mask(size)));
  } catch (...) {
    self->EndAtAccess(std::current_exception(), false);
  }
}

} // namespace board::emulator::engine
