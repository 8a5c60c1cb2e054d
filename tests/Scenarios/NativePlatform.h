#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Boot/Sequencer.h"
#include "Native/NativeModules.h"
#include "Scenario.h"

namespace scenario {

// The native backend of the scenarios: the one module this test program links, started
// by the board's sequencer in this process. A build of one width runs the phase of that
// width.
class NativePlatform final : public Platform {
public:
  explicit NativePlatform(std::string module);
  const char *Backend() const override { return "native"; }
  board::Board &GetBoard() override { return board_; }
  void PowerOn(const board::boot::PeiSetup &setup = {}) override { sequencer_.PowerOn(setup); }
  Run RunPeim(const std::string &module) override;
  Run InstallMemoryInitPpis() override;
  void StartDxe(const board::boot::DxeSetup &setup = {}) override { sequencer_.StartDxe(setup); }
  Run RunDriver(const std::string &module, std::optional<uint64_t> systemTable = std::nullopt) override;
  Run SignalReadyToBoot() override;

private:
  void Check(const std::string &module) const;
  std::string module_;
  board::Board board_;
  board::NativeModules modules_;
  board::Sequencer sequencer_{board_, modules_};
};

} // namespace scenario
