/*
 * Runs scenarios on the one module linked into this test program, with the board's sequencer in
 * this process. Every run first checks the module name, then runs module index 0, the only entry
 * in `modules_`.
 */
#include "NativePlatform.h"

#include "Native/LinkedModule.h"

namespace scenario {

// `modules_` takes `board_` by reference; `board_` is declared before it, so it is already
// constructed here.
NativePlatform::NativePlatform(std::string module)
    : module_(std::move(module)), modules_(board_, {{module_, board::LinkedEntryPoint()}}) {}

// A name other than the linked module throws before the sequencer is touched.
void NativePlatform::Check(const std::string &module) const {
  if (module != module_) {
    throw std::invalid_argument("this program links " + module_ + ", not " + module);
  }
}

Run NativePlatform::RunPeim(const std::string &module) {
  Check(module);
  return Capture([&] { return static_cast<uint64_t>(sequencer_.RunPeim(0)); });
}

Run NativePlatform::InstallMemoryInitPpis() {
  return Capture([&] {
    sequencer_.InstallMemoryInitPpis();
    return uint64_t{0};
  });
}

Run NativePlatform::RunDriver(const std::string &module, std::optional<uint64_t> systemTable) {
  Check(module);
  return Capture([&] { return static_cast<uint64_t>(sequencer_.RunDriver(0, systemTable)); });
}

Run NativePlatform::SignalReadyToBoot() {
  return Capture([&] {
    sequencer_.SignalReadyToBoot();
    return uint64_t{0};
  });
}

} // namespace scenario
