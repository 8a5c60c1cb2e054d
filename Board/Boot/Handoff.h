// The steps of a boot that do not depend on how module code runs: the cores started at
// the beginning of each phase, the PPIs that mark memory initialisation, and what the
// pre-memory phase hands to the boot-services phase. The native backend and the
// emulator both run a boot through these, so that a scenario sees one platform.
#pragma once

#include "Board.h"

namespace board::boot {

// How the boot-services phase finds the platform: each configuration table can be
// there, there with a null pointer, or missing (a platform that lost it).
enum class Table { Present, Null, Missing };

struct DxeSetup {
  bool statusCodeProtocol = true;
  Table hobList = Table::Present;
  Table dxeServices = Table::Present;
  bool platformInfoProtocol = true;
  bool cpuIo2Protocol = true;
  bool console = true;
  bool chipsetResetProtocol = true;
};

// What the other platform modules of the pre-memory phase provide before the modules
// of this system run.
struct PeiSetup {
  bool variablePpi = true;
  bool chipsetResetPpi = true;
  bool ipmiPpi = true;
};

// Power-on: the devices as at power-on (the CMOS and the flash keep what they hold), the
// PEI core's tables, services pointer and IDT, and the PPIs of the other platform
// modules.
void StartPei(Board &board, const PeiSetup &setup = {});
// The before-memory-init PPI, then the permanent-memory PPI, as the platform installs
// them around memory initialisation; each alone, or both in order.
void InstallBeforeMemoryInitPpi(Board &board);
void InstallPermanentMemoryPpi(Board &board);
void InstallMemoryInitPpis(Board &board);
// The boot-services phase starts: the DXE core's tables, then as the setup says the
// status-code protocol and the configuration tables (the HOB list the pre-memory phase
// handed over, the DXE services table).
void StartDxe(Board &board, const DxeSetup &setup = {});

} // namespace board::boot
