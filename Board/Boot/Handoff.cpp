/*
 * Starts each core and sets up the platform around it. StartPei powers the devices on, starts the
 * PEI core, and installs the PPIs the setup asks for plus the board's HOB list. StartDxe starts
 * the DXE core, copies a HOB list into DXE memory, builds a DXE services table, publishes both as
 * configuration tables as the setup says, then installs the chosen protocols.
 */
#include "Handoff.h"

#include "Guid/DxeServices.h"
#include "Guid/HobList.h"
#include "Layouts.h"
#include "Ppi/MemoryInit.h"

namespace board::boot {

namespace {

// The DXE services table: its header, then members that all lead to the stub for
// services the board does not provide.
constexpr uint64_t kDxeServicesSignature = 0x565245535F455844ULL; // "DXE_SERV"
constexpr size_t kDxeServicesSlots = 17;

// Present publishes the table's address, Null publishes the GUID with address 0, and Missing
// publishes nothing, although the table was still built in memory.
void AddTable(DxeCore &dxe, const EFI_GUID &guid, Table how, uint64_t table) {
  if (how == Table::Present) {
    dxe.AddConfigurationTable(guid, table);
  } else if (how == Table::Null) {
    dxe.AddConfigurationTable(guid, 0);
  }
}

} // namespace

void StartPei(Board &board, const PeiSetup &setup) {
  board.PowerOnDevices();
  board.Pei().Start();
  if (setup.variablePpi) {
    board.Pei().InstallVariablePpi();
  }
  if (setup.chipsetResetPpi) {
    board.Pei().InstallChipsetResetPpi();
  }
  if (setup.ipmiPpi) {
    board.Pei().InstallIpmiPpi();
  }
  board.Pei().InstallHobList(board.HobList());
}

void InstallBeforeMemoryInitPpi(Board &board) {
  // Each PPI is a fresh 4-byte, 4-aligned allocation in PEI memory, installed under its GUID;
  // nothing writes its contents here.
  board.Pei().InstallBoardPpi(gPeiBeforeMemoryInitPpiGuid, board.PeiMemory().Allocate(4, 4));
}

void InstallPermanentMemoryPpi(Board &board) {
  board.Pei().InstallBoardPpi(gEfiPeiPermanentMemoryInstalledPpiGuid, board.PeiMemory().Allocate(4, 4));
}

void InstallMemoryInitPpis(Board &board) {
  InstallBeforeMemoryInitPpi(board);
  InstallPermanentMemoryPpi(board);
}

void StartDxe(Board &board, const DxeSetup &setup) {
  DxeCore &dxe = board.Dxe();
  ModuleMemory &memory = board.DxeMemory();
  dxe.Start();
  if (setup.statusCodeProtocol) {
    dxe.InstallStatusCodeProtocol();
  }

  // The HOB list the pre-memory phase built, handed over; a boot-services phase run on
  // its own gets what that phase would have left.
  const std::vector<uint8_t> hobs = board.Pei().HobListBytes().value_or(board.HobList());
  const uint64_t hobList = memory.Allocate(hobs.size(), 8);
  memory.WriteBytes(hobList, hobs.data(), hobs.size(), "HOB list");
  AddTable(dxe, gEfiHobListGuid, setup.hobList, hobList);

  const size_t size = layout::kTableHeaderSize + kDxeServicesSlots * layout::dxe::kPointer;
  const uint64_t dxeServices = memory.Allocate(size, 8);
  memory.Store(dxeServices + layout::kHeaderSignature, kDxeServicesSignature, 8, "DXE services table");
  memory.Store(dxeServices + layout::kHeaderSize, size, 4, "DXE services table");
  // Every member slot points at the BsUnused service address, so a call to any DXE service reaches
  // that one stub; the header carries the signature and the table's total size in 4 bytes.
  const uint64_t unused = board.DxeFront().ServiceAddress(Service::BsUnused);
  for (size_t slot = 0; slot < kDxeServicesSlots; slot++) {
    memory.Store(dxeServices + layout::dxe::TableMember(slot), unused, layout::dxe::kPointer,
                 "DXE services table");
  }
  AddTable(dxe, gEfiDxeServicesTableGuid, setup.dxeServices, dxeServices);
  if (setup.cpuIo2Protocol) {
    dxe.InstallCpuIo2Protocol();
  }
  if (setup.platformInfoProtocol) {
    dxe.InstallPlatformInfoProtocol(board.Config().boardId);
  }
  if (setup.console) {
    dxe.InstallConsole();
  }
  if (setup.chipsetResetProtocol) {
    dxe.InstallChipsetResetProtocol();
  }
}

} // namespace board::boot
