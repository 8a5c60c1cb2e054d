#include "EmulatedScenarioPlatform.h"

#include <stdexcept>

namespace scenario {

namespace {

size_t IndexOf(const std::vector<board::emulator::ModuleImage> &modules, const std::string &name) {
  for (size_t index = 0; index < modules.size(); index++) {
    if (modules[index].name == name) {
      return index;
    }
  }
  throw std::invalid_argument("no image of a module named " + name);
}

} // namespace

EmulatedScenarioPlatform::EmulatedScenarioPlatform()
    : platform_(std::make_unique<board::emulator::EmulatedBoard>(
          board::emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES))) {}

Run EmulatedScenarioPlatform::RunPeim(const std::string &module) {
  const size_t index = IndexOf(platform_->Peims(), module);
  return Capture([&] { return static_cast<uint64_t>(platform_->RunPeim(index)); });
}

Run EmulatedScenarioPlatform::RunDriver(const std::string &module, std::optional<uint64_t> systemTable) {
  const size_t index = IndexOf(platform_->Drivers(), module);
  return Capture([&] { return static_cast<uint64_t>(platform_->RunDriver(index, systemTable)); });
}

} // namespace scenario
