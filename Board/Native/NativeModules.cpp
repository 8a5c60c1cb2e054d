#include "NativeModules.h"

#include <stdexcept>

extern "C" {
// Bounds of the firmware tree's writable data (cmake/ModuleData.ld); null in a program
// linked without it.
__attribute__((weak)) extern uint8_t __module_data_start[];
__attribute__((weak)) extern uint8_t __module_data_end[];
}

namespace board {

namespace {

// Past the sanitizer: the section holds the redzones it keeps between globals too, and
// a snapshot takes them as they are. Through volatile accesses, so that the copy is not
// turned into a call of the (checked) memcpy; eight bytes at a time where both ends are
// aligned to eight, as the section's bounds are.
__attribute__((no_sanitize("address"))) void CopyBytes(volatile uint8_t *to, const volatile uint8_t *from,
                                                       size_t size) {
  size_t index = 0;
  if (reinterpret_cast<uintptr_t>(to) % 8 == 0 && reinterpret_cast<uintptr_t>(from) % 8 == 0) {
    auto *toWords = reinterpret_cast<volatile uint64_t *>(to);
    const auto *fromWords = reinterpret_cast<const volatile uint64_t *>(from);
    for (; index + 8 <= size; index += 8) {
      toWords[index / 8] = fromWords[index / 8];
    }
  }
  for (; index < size; index++) {
    to[index] = from[index];
  }
}

// The data as linked, taken when the program starts, before any module code has run
// (the firmware tree has no static constructors of its own).
std::vector<uint8_t> TakeSnapshot() {
  std::vector<uint8_t> bytes;
  const uint8_t *start = __module_data_start;
  const uint8_t *end = __module_data_end;
  if (start != nullptr && end > start) {
    bytes.resize(static_cast<size_t>(end - start));
    CopyBytes(bytes.data(), start, bytes.size());
  }
  return bytes;
}

const std::vector<uint8_t> gAsLinked = TakeSnapshot();

} // namespace

NativeModules::NativeModules(Board &board, std::vector<LinkedModule> modules)
    : board_(board), modules_(std::move(modules)) {}

std::vector<std::string> NativeModules::Names() const {
  std::vector<std::string> names;
  for (const LinkedModule &module : modules_) {
    names.push_back(module.name);
  }
  return names;
}

std::vector<std::string> NativeModules::Peims() const {
  return kPhase == Phase::PreMemory ? Names() : std::vector<std::string>{};
}

std::vector<std::string> NativeModules::Drivers() const {
  return kPhase == Phase::BootServices ? Names() : std::vector<std::string>{};
}

EFI_STATUS NativeModules::RunPeim(size_t index) {
  if (kPhase != Phase::PreMemory) {
    throw std::logic_error("a 64-bit build runs no pre-memory module");
  }
  const LinkedModule &module = modules_.at(index);
  lastCalled_ = module.name;
  // The file handle is a token of the core's; the modules do not look into it.
  const uint64_t fileHandle = board_.PeiMemory().Allocate(8, 8);
  const uint64_t arguments[] = {fileHandle, board_.Pei().Services()};
  return static_cast<EFI_STATUS>(board_.PeiFront().Call(Callee::PeimEntry, module.entryPoint, arguments));
}

void NativeModules::LoadDrivers() {
  if (!gAsLinked.empty()) {
    CopyBytes(__module_data_start, gAsLinked.data(), gAsLinked.size());
  }
}

size_t NativeModules::WritableDataSize() {
  return gAsLinked.size();
}

EFI_STATUS NativeModules::RunDriver(size_t index, uint64_t imageHandle, uint64_t systemTable) {
  if (kPhase != Phase::BootServices) {
    throw std::logic_error("a 32-bit build runs no boot-services driver");
  }
  const LinkedModule &module = modules_.at(index);
  lastCalled_ = module.name;
  const uint64_t arguments[] = {imageHandle, systemTable};
  return static_cast<EFI_STATUS>(board_.DxeFront().Call(Callee::DriverEntry, module.entryPoint, arguments));
}

std::string NativeModules::LastCalled(Phase phase) const {
  // Callbacks come from the modules linked here: the last one started is the one that
  // registered them, as long as one module is linked.
  return phase == kPhase ? lastCalled_ : std::string();
}

} // namespace board
