// The chipset's memory-mapped PCI configuration window and the power-management
// controller's registers in it: one definition for the module that programs them
// (BmcBoardTag) and the board that models them.
#ifndef PCI_CONFIGURATION_H_
#define PCI_CONFIGURATION_H_

#include "Base.h"

// 256 MiB at 0xE0000000: 1 MiB per bus, 32 KiB per device, 4 KiB per function.
#define PCI_CONFIGURATION_WINDOW_BASE 0xE0000000
#define PCI_CONFIGURATION_WINDOW_SIZE 0x10000000

// The address of a function's configuration register in the window. Bus 0-255,
// Device 0-31, Function 0-7, Register 0-4095.
constexpr UINTN PciConfigurationAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return PCI_CONFIGURATION_WINDOW_BASE + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}

// The power-management controller: bus 0, device 31, function 2. Its ACPI I/O base
// register (16 bits) and its ACPI control register, whose bit 7 enables the base.
#define PM_CONTROLLER_BUS 0
#define PM_CONTROLLER_DEVICE 31
#define PM_CONTROLLER_FUNCTION 2
#define R_PM_ACPI_IO_BASE 0x40
#define R_PM_ACPI_CONTROL 0x44
#define B_PM_ACPI_ENABLE 0x80

// The address of a power-management controller register in the window.
constexpr UINTN PmControllerAddress(UINTN Register) {
  return PciConfigurationAddress(PM_CONTROLLER_BUS, PM_CONTROLLER_DEVICE, PM_CONTROLLER_FUNCTION, Register);
}

#endif // PCI_CONFIGURATION_H_
