/*
 * Runs scenarios against the emulated board, which is built from the IA32 and X64 image folders.
 * `DebugScenariosWith` stores a debugger stub and symbol folders in file globals, and each
 * platform built afterwards wraps its board in a `DebuggedBoard`. Each `RunPeim` and `RunDriver`
 * call turns a module name into its image index, then runs it inside `Capture`.
 */
#include "EmulatedScenarioPlatform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace scenario {

namespace {

board::emulator::gdb::GdbStub *gDebugger = nullptr;
std::vector<std::filesystem::path> gSymbolFolders;

// Returns the first index whose name matches, so with duplicate names the first image wins. An
// unknown name throws before anything runs.
size_t IndexOf(const std::vector<board::emulator::ModuleImage> &modules, const std::string &name) {
  for (size_t index = 0; index < modules.size(); index++) {
    if (modules[index].name == name) {
      return index;
    }
  }
  throw std::invalid_argument("no image of a module named " + name);
}

} // namespace

void DebugScenariosWith(board::emulator::gdb::GdbStub *stub,
                        std::vector<std::filesystem::path> symbolFolders) {
  gDebugger = stub;
  gSymbolFolders = std::move(symbolFolders);
}

EmulatedScenarioPlatform::EmulatedScenarioPlatform()
    : platform_(std::make_unique<board::emulator::EmulatedBoard>(
          board::emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES))) {
  // The globals are read only here, so `DebugScenariosWith` must be called before a platform is
  // constructed to take effect.
  if (gDebugger != nullptr) {
    debugged_ = std::make_unique<board::emulator::gdb::DebuggedBoard>(*gDebugger, *platform_, gSymbolFolders);
  }
}

EmulatedScenarioPlatform::~EmulatedScenarioPlatform() {
  if (debugged_) {
    // Outside a running test there is no test info, so the generic message is sent.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    debugged_->End(test != nullptr ? std::string("the scenario ") + test->test_suite_name() + "." +
                                         test->name() + " ended"
                                   : std::string("the scenario ended"));
  }
}

Run EmulatedScenarioPlatform::RunPeim(const std::string &module) {
  const size_t index = IndexOf(platform_->Peims(), module);
  return Capture([&] { return static_cast<uint64_t>(platform_->RunPeim(index)); });
}

Run EmulatedScenarioPlatform::RunDriver(const std::string &module, std::optional<uint64_t> systemTable) {
  const size_t index = IndexOf(platform_->Drivers(), module);
  return Capture([&] { return static_cast<uint64_t>(platform_->RunDriver(index, systemTable)); });
}

} // namespace scenario
