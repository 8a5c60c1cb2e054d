/*
 * Emulates one 4 KiB PCI configuration function at kPmFunction inside the MMIO window. Bytes
 * outside it read 0xFF, and writes to them are dropped.
 */
#include "PciConfigWindow.h"

namespace board {

namespace {

constexpr uint64_t kFunctionSize = 4096;

} // namespace

uint32_t PciConfigWindow::ReadMmio(uint64_t address, unsigned width) {
  uint32_t value = 0;
  for (unsigned index = 0; index < width; index++) {
    const uint64_t at = address + index;
    // The unsigned subtraction wraps for addresses below kPmFunction, so one comparison rejects
    // both sides of the range.
    const uint8_t byte = at - kPmFunction < kFunctionSize ? pm_[at - kPmFunction] : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * index);
  }
  return value;
}

void PciConfigWindow::WriteMmio(uint64_t address, unsigned width, uint32_t value) {
  for (unsigned index = 0; index < width; index++) {
    const uint64_t at = address + index;
    if (at - kPmFunction < kFunctionSize) {
      pm_[at - kPmFunction] = static_cast<uint8_t>(value >> (8 * index));
    }
  }
}

void PciConfigWindow::PowerOn() {
  pm_.fill(0);
  pm_[R_PM_ACPI_CONTROL] = powerOnControl_;
}

uint16_t PciConfigWindow::AcpiIoBase() const {
  // Little-endian: the low byte is at R_PM_ACPI_IO_BASE.
  return static_cast<uint16_t>(pm_[R_PM_ACPI_IO_BASE] | pm_[R_PM_ACPI_IO_BASE + 1] << 8);
}

} // namespace board
