// The memory-mapped PCI configuration window (Include/PciConfiguration.h: bus, device,
// function and register in the address). Only the power-management controller is
// modelled, with its ACPI I/O base register (16 bits) and ACPI control register (bit 7
// enables the base); every other function reads all ones and drops writes, as an
// absent function does. The registers are volatile: they come back to their power-on
// values at every boot.
#pragma once

#include <array>
#include <cstdint>

#include "Devices/Bus.h"
#include "PciConfiguration.h"

namespace board {

class PciConfigWindow final : public MmioDevice {
public:
  static constexpr uint64_t kBase = PCI_CONFIGURATION_WINDOW_BASE;
  static constexpr uint64_t kSize = PCI_CONFIGURATION_WINDOW_SIZE;
  static constexpr uint64_t kPmFunction = PmControllerAddress(0);
  static constexpr uint64_t kAcpiIoBase = PmControllerAddress(R_PM_ACPI_IO_BASE);
  static constexpr uint64_t kAcpiControl = PmControllerAddress(R_PM_ACPI_CONTROL);

  uint32_t ReadMmio(uint64_t address, unsigned width) override;
  void WriteMmio(uint64_t address, unsigned width, uint32_t value) override;

  // The value the ACPI control register has at power-on (bit 7 set: a base already
  // enabled by earlier firmware).
  void SetPowerOnControl(uint8_t value) { powerOnControl_ = value; }
  void PowerOn();
  uint16_t AcpiIoBase() const;
  uint8_t AcpiControl() const { return pm_[R_PM_ACPI_CONTROL]; }

private:
  std::array<uint8_t, 4096> pm_{};
  uint8_t powerOnControl_ = 0;
};

} // namespace board
