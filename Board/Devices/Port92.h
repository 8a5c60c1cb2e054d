// I/O port 0x92, the fast A20 and INIT register: setting bit 0 from clear sends the
// processor an INIT, which resets it (BoardReset of kind CpuInit). The register reads
// back what was last written; it starts clear at every power-on.
#pragma once

#include "Devices/Bus.h"

namespace board {

class Port92 final : public PortDevice {
public:
  static constexpr uint16_t kPort = 0x92;
  static constexpr uint8_t kInit = 0x01;

  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override;
  void PowerOn() { value_ = 0; }

private:
  uint8_t value_ = 0;
};

} // namespace board
