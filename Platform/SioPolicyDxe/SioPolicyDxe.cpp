// SioPolicyDxe: probes the two usual SuperIO configuration port pairs, fills the LPC
// policy record and installs it, once, for the drivers of the LPC devices.
#include "SioPolicyDxe.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/CpuIo2.h"
#include "Protocol/LpcPolicy.h"
#include "Protocol/PlatformInfo.h"

// The record lives in the driver image, valid as long as boot services run.
LPC_POLICY_INSTANCE mLpcPolicyInstance;
// The platform-information record of another module.
VOID *mPlatformInfo;

// The configuration ports a SuperIO answers on, probed in this order.
static CONST UINT8 SioConfigPorts[] = {0x2E, 0x2F, 0x4E, 0x4F};
#define SIO_NO_ANSWER 0xFF

// Reads the configuration ports until one answers; only reads, never writes. Without
// the CPU I/O protocol there is no way to reach the ports: no SuperIO is known then.
static BOOLEAN ProbeSuperIo(VOID) {
  EFI_CPU_IO2_PROTOCOL *CpuIo = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol((EFI_GUID *)&gEfiCpuIo2ProtocolGuid, NULL_POINTER, (VOID **)&CpuIo);
  if (EFI_ERROR(Status) || CpuIo == NULL_POINTER) {
    return FALSE;
  }
  UINT8 Value = SIO_NO_ANSWER;
  for (UINTN Index = 0; Index < ARRAY_SIZE(SioConfigPorts); Index++) {
    CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint8, SioConfigPorts[Index], 1, &Value);
    if (Value != SIO_NO_ANSWER) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI InitializeLpcPolicy(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;

  EFI_STATUS Status =
      gBS->LocateProtocol((EFI_GUID *)&gPlatformInfoProtocolGuid, NULL_POINTER, &mPlatformInfo);
  ASSERT_EFI_ERROR(Status);

  ZeroMem(&mLpcPolicyInstance, sizeof(mLpcPolicyInstance));
  mLpcPolicyInstance.Signature = LPC_POLICY_SIGNATURE;

  BOOLEAN SuperIoPresent = ProbeSuperIo();

  // Past a released check without the record, the board counts as none of the boards
  // with a third serial port.
  UINT32 BoardId = 0;
  if (mPlatformInfo != NULL_POINTER) {
    CopyMem(&BoardId, (UINT8 *)mPlatformInfo + PLATFORM_INFO_PROTOCOL_BOARD_ID_OFFSET, sizeof(BoardId));
  }
  LPC_POLICY *Policy = &mLpcPolicyInstance.Policy;
  Policy->SerialPortEnable[0] = 1;
  Policy->SerialPortEnable[1] = 1;
  Policy->SerialPortEnable[2] =
      (BoardId == BOARD_ID_REFERENCE || BoardId == BOARD_ID_THIRD_SERIAL_PORT) ? 1 : 0;
  Policy->SerialPortBase[0] = 0x03F8;
  Policy->SerialPortBase[1] = 0x02F8;
  Policy->SerialPortBase[2] = 0x03E8;
  Policy->SerialPortIrq[0] = 11;
  Policy->SerialPortIrq[1] = 10;
  Policy->SerialPortIrq[2] = 6;
  Policy->ParallelPortEnable = 0;
  Policy->ParallelPortBase = 0x0378;
  Policy->ParallelPortIrq = 7;
  Policy->Setting40 = 0;
  Policy->Setting48 = 0;
  Policy->SuperIoFlag64 = SuperIoPresent ? 1 : 0;
  Policy->Setting68 = 3;
  Policy->SuperIoFlag84 = SuperIoPresent ? 1 : 0;
  Policy->SuperIoFlag85 = SuperIoPresent ? 1 : 0;

  Status = gBS->InstallProtocolInterface(&mLpcPolicyInstance.Handle, (EFI_GUID *)&gLpcPolicyProtocolGuid,
                                         EFI_NATIVE_INTERFACE, Policy);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
