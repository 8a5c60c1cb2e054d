#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BoardDebugging.h"
#include "EmulatedBoard.h"
#include "GdbStub.h"
#include "Scenario.h"

namespace scenario {

// gdb debugs every scenario run from now on (the program's --gdb PORT), with the
// modules' symbols from these folders; nullptr: none.
void DebugScenariosWith(board::emulator::gdb::GdbStub *stub,
                        std::vector<std::filesystem::path> symbolFolders);

// The emulator backend of the scenarios: the four real images on a board of their own.
class EmulatedScenarioPlatform final : public Platform {
public:
  EmulatedScenarioPlatform();
  ~EmulatedScenarioPlatform() override;
  const char *Backend() const override { return "emulated"; }
  board::Board &GetBoard() override { return platform_->GetBoard(); }
  void PowerOn(const board::boot::PeiSetup &setup = {}) override { platform_->PowerOn(setup); }
  Run RunPeim(const std::string &module) override;
  Run InstallMemoryInitPpis() override {
    return Capture([&] {
      platform_->InstallMemoryInitPpis();
      return uint64_t{0};
    });
  }
  void StartDxe(const board::boot::DxeSetup &setup = {}) override { platform_->StartDxe(setup); }
  Run RunDriver(const std::string &module, std::optional<uint64_t> systemTable = std::nullopt) override;
  Run SignalReadyToBoot() override {
    return Capture([&] {
      platform_->SignalReadyToBoot();
      return uint64_t{0};
    });
  }

private:
  std::unique_ptr<board::emulator::EmulatedBoard> platform_;
  // Goes before the board: the run's end is told to gdb first.
  std::unique_ptr<board::emulator::gdb::DebuggedBoard> debugged_;
};

} // namespace scenario
