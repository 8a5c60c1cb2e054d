#pragma once

#include <memory>
#include <string>

#include "EmulatedBoard.h"
#include "Scenario.h"

namespace scenario {

// The emulator backend of the scenarios: the four real images on a board of their own.
class EmulatedScenarioPlatform final : public Platform {
public:
  EmulatedScenarioPlatform();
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
};

} // namespace scenario
