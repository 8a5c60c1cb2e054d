// BmcBoardTag: enables the ACPI I/O base of the power-management controller, finds the
// board identifier in the platform-information HOB and, on the reference board, sends
// the board-identity request to the BMC.
#include "BmcBoardTag.h"

#include "Library/BaseMemoryLib.h"
#include "Library/CpuPrimitives.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/PeiPlatformHookLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "PciConfiguration.h"
#include "Ppi/IpmiTransport.h"
#include "Protocol/PlatformInfo.h"

// The power-management controller's ACPI I/O base and ACPI control registers in the
// PCI configuration window, and the base this board's ACPI I/O space takes (enabled by
// bit 7 of the control register).
#define R_ACPI_IO_BASE PmControllerAddress(R_PM_ACPI_IO_BASE)
#define R_ACPI_CONTROL PmControllerAddress(R_PM_ACPI_CONTROL)
#define B_ACPI_ENABLE B_PM_ACPI_ENABLE
#define V_ACPI_IO_BASE 0x1800

// The board-identity request: OEM network function 0x30, LUN 0, command 0x20.
#define IPMI_NETFN_OEM 0x30
#define IPMI_LUN 0
#define IPMI_CMD_BOARD_ID 0x20
#define BOARD_ID_REQUEST_SIZE 10

EFI_STATUS EFIAPI BmcBoardTagEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;

  // The ACPI I/O base, enabled once: nothing is written when it already is.
  if ((MmioLoad8(R_ACPI_CONTROL) & B_ACPI_ENABLE) == 0) {
    MmioWrite16(R_ACPI_IO_BASE, V_ACPI_IO_BASE);
    MmioStore8(R_ACPI_CONTROL, (UINT8)(MmioLoad8(R_ACPI_CONTROL) | B_ACPI_ENABLE));
  }

  UINT8 Request[BOARD_ID_REQUEST_SIZE] = {0x76, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
  UINT8 Response[BOARD_ID_REQUEST_SIZE] = {0};
  UINT8 ResponseSize = sizeof(Response);
  UINT8 *PlatformInfo = nullptr;

  EFI_STATUS Status = GetPlatformInfoHob((VOID **)&PlatformInfo);
  ASSERT_EFI_ERROR(Status);
  if (PlatformInfo == NULL_POINTER) {
    return Status;
  }

  IPMI_TRANSPORT_PPI *Ipmi = nullptr;
  EFI_STATUS LocateStatus = LocatePeiPpi(&gIpmiTransportPpiGuid, (VOID **)&Ipmi);

  DebugMessage(DEBUG_ERROR, "Bmc_BoardTag: Start \n");
  UINT32 BoardId;
  CopyMem(&BoardId, PlatformInfo + PLATFORM_INFO_HOB_BOARD_ID_OFFSET, sizeof(BoardId));
  if (BoardId != BOARD_ID_REFERENCE) {
    DebugMessage(DEBUG_ERROR, "BmcBoardTag:It's not Vellomar CRB \n");
    return EFI_UNSUPPORTED;
  }

  DebugMessage(DEBUG_ERROR, "Bmc_BoardTag:Send Board ID to BMC: It's Vellomar CRB\n");
  // Without the transport there is nothing to send through.
  if (EFI_ERROR(LocateStatus) || Ipmi == NULL_POINTER) {
    return EFI_ERROR(LocateStatus) ? LocateStatus : EFI_NOT_FOUND;
  }
  Status = Ipmi->SendIpmiCommand(Ipmi, IPMI_NETFN_OEM, IPMI_LUN, IPMI_CMD_BOARD_ID, Request, sizeof(Request),
                                 Response, &ResponseSize);
  if (Status != EFI_SUCCESS) {
    DebugMessage(DEBUG_ERROR, "Bmc_BoardTag:Send Board ID to BMC(): failed.\n");
    return Status;
  }
  DebugMessage(DEBUG_ERROR, "Bmc_BoardTag:Send Board ID to BMC(): Success.\n");
  return EFI_SUCCESS;
}
