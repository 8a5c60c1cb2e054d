// The memory-mapped PCI configuration window at 0xE0000000 (bus, device, function and
// register in the address: 1 MiB per bus, 32 KiB per device, 4 KiB per function). Only
// the power-management controller (bus 0, device 31, function 2) is modelled, with its
// ACPI I/O base register (offset 0x40, 16 bits) and ACPI control register (offset 0x44,
// bit 7 enables the base); every other function reads all ones and drops writes, as
// an absent function does. The registers are volatile: they come back to their
// power-on values at every boot.
#pragma once

#include <array>
#include <cstdint>

#include "Bus.h"

namespace board {

class PciConfigWindow final : public MmioDevice {
public:
  static constexpr uint64_t kBase = 0xE0000000;
  static constexpr uint64_t kSize = 0x10000000;
  static constexpr uint64_t kPmFunction = kBase + (0u << 20) + (31u << 15) + (2u << 12);
  static constexpr uint64_t kAcpiIoBase = kPmFunction + 0x40;
  static constexpr uint64_t kAcpiControl = kPmFunction + 0x44;

  uint32_t ReadMmio(uint64_t address, unsigned width) override;
  void WriteMmio(uint64_t address, unsigned width, uint32_t value) override;

  // The value the ACPI control register has at power-on (bit 7 set: a base already
  // enabled by earlier firmware).
  void SetPowerOnControl(uint8_t value) { powerOnControl_ = value; }
  void PowerOn();
  uint16_t AcpiIoBase() const;
  uint8_t AcpiControl() const { return pm_[0x44]; }

private:
  std::array<uint8_t, 4096> pm_{};
  uint8_t powerOnControl_ = 0;
};

} // namespace board
