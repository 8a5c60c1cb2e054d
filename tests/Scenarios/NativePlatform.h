#pragma once

#include <stdexcept>
#include <string>

#include "Guid/EventGroup.h"
#include "Scenario.h"

namespace scenario {

class NativePlatform final : public Platform {
public:
  explicit NativePlatform(std::string module);
  const char *Backend() const override { return "native"; }
  board::Board &GetBoard() override { return board_; }
  void PowerOn(const board::boot::PeiSetup &setup = {}) override;
  Run RunPeim(const std::string &module) override;
  Run InstallMemoryInitPpis() override;
  void StartDxe(const board::boot::DxeSetup &setup = {}) override;
  Run RunDriver(const std::string &module, std::optional<uint64_t> systemTable = std::nullopt) override;
  Run SignalReadyToBoot() override;

private:
  void Check(const std::string &module) const;
  std::string module_;
  board::Board board_;
};

} // namespace scenario
