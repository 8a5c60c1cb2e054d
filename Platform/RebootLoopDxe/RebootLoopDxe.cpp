// RebootLoopDxe: at every ready-to-boot it reads the reset-test settings; at point 3 it
// counts the pass in ResetTestingVar and resets the board until the run's count is
// reached; at the end of any run (point 3, or points 1 and 2 after RebootLoopPei's
// resets) it shows the end-of-run prompt.
#include "RebootLoopDxe.h"

#include "Library/BaseMemoryLib.h"
#include "Library/CmosAccessLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/ResetTestingLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"

SYSTEM_CONFIGURATION *mSystemConfiguration;
UINTN mSystemConfigurationSize = sizeof(SYSTEM_CONFIGURATION);
UINTN mSystemConfigurationRead;
RESET_TESTING_DATA *mResetTestingData;
UINTN mResetTestingDataSize = sizeof(RESET_TESTING_DATA);
CHIPSET_RESET_PROTOCOL *mChipsetReset;

// A check whose text is its status after macro expansion.
#define ASSERT_EFI_ERROR_EXPANDED(StatusParameter) ASSERT_EFI_ERROR(StatusParameter)

EFI_STATUS EFIAPI RebootLoopDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  EFI_EVENT Event;
  EFI_STATUS Status = CreateReadyToBootEvent(TPL_CALLBACK, ResetOnBoot, NULL_POINTER, &Event);
  ASSERT(!EFI_ERROR(Status));
  return EFI_SUCCESS;
}

VOID InitializeResetFunctionality(VOID) {
  UINTN Size = mResetTestingDataSize;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)kResetTestingVarName, (EFI_GUID *)&gResetTestingVarGuid,
                                       nullptr, &Size, mResetTestingData);
  // A record of another size is no valid record either.
  if (EFI_ERROR(Status) || Size != mResetTestingDataSize || mResetTestingData->RunActive == 0) {
    gBS->SetMem(mResetTestingData, mResetTestingDataSize, 0);
    mResetTestingData->RunActive = 1;
    mResetTestingData->ContinueCycling = 1;
  }
  DebugMessage(DEBUG_INFO, "InitializeResetFunctionality(). ContinueCycling == %d\n",
               (INT32)mResetTestingData->ContinueCycling);
  mResetTestingData->CurrentTest = mSystemConfiguration->ValidationResetType;
  DebugMessage(DEBUG_INFO, "Current Test Running  in InitializeResetFunctionality() function == 0x%x\n",
               (UINT32)mResetTestingData->CurrentTest);
  mResetTestingData->TotalResetCounter += 1;
  mResetTestingData->OuterCounter += 1;
  if (mSystemConfiguration->ValidationResetCount != 0 &&
      mResetTestingData->OuterCounter >= mSystemConfiguration->ValidationResetCount) {
    mResetTestingData->ContinueCycling = 0;
  }
}

// Issues a reset of the kind (1 to 4); any other kind issues nothing. Returns only when
// the reset service returns (or for no kind).
static VOID IssueReset(UINT8 Kind) {
  switch (Kind) {
  case V_RESET_COLD_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_COLD_RST\n");
    mChipsetReset->Reset(mChipsetReset, CHIPSET_RESET_COLD, 0, NULL_POINTER);
    break;
  case V_RESET_WARM_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_WARM_RST\n");
    mChipsetReset->Reset(mChipsetReset, CHIPSET_RESET_WARM, 0, NULL_POINTER);
    break;
  case V_RESET_POWER_CYCLE_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_POWER_CYCLE_RST\n");
    mChipsetReset->Reset(mChipsetReset, CHIPSET_RESET_POWER_CYCLE, 0, NULL_POINTER);
    break;
  case V_RESET_CPU_INIT_RST:
    // Reports "V_RESET_CPU_INIT_RST" as the other kinds report theirs, then the INIT
    // takes the processor: no return.
    CpuInitReset();
    break;
  default:
    break;
  }
}

VOID EFIAPI ResetOnBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  DebugMessage(DEBUG_INFO, "ResetOnBoot Start\n");

  mSystemConfiguration = nullptr;
  EFI_STATUS Status =
      gBS->AllocatePool(EfiBootServicesData, mSystemConfigurationSize, (VOID **)&mSystemConfiguration);
  ASSERT_EFI_ERROR(Status);
  if (mSystemConfiguration == NULL_POINTER) {
    DebugMessage(DEBUG_ERROR, "\nERROR: ResetOnBoot () - EFI OUT OF RESOURCES.\n");
    return;
  }
  // The copy is cleared before it is read: a shorter Setup leaves zeros, never what
  // the pool held, and only what was read is ever stored back.
  ZeroMem(mSystemConfiguration, mSystemConfigurationSize);
  mSystemConfigurationRead = mSystemConfigurationSize;
  Status = gRT->GetVariable((CHAR16 *)kSetupVariableName, (EFI_GUID *)&gSetupVariableGuid, nullptr,
                            &mSystemConfigurationRead, mSystemConfiguration);
  ASSERT_EFI_ERROR(Status);

  mResetTestingData = (RESET_TESTING_DATA *)AllocateZeroedBootPool(mResetTestingDataSize);
  if (mResetTestingData == NULL_POINTER) {
    DebugMessage(DEBUG_ERROR, "\nERROR: ResetOnBoot () - EFI OUT OF RESOURCES.\n");
    ASSERT_EFI_ERROR_EXPANDED(EFI_OUT_OF_RESOURCES);
    gBS->FreePool(mSystemConfiguration);
    return;
  }

  Status = gBS->LocateProtocol((EFI_GUID *)&gChipsetResetProtocolGuid, NULL_POINTER, (VOID **)&mChipsetReset);
  ASSERT_EFI_ERROR(Status);

  // Only a record that held the three fields can start anything.
  BOOLEAN Settings = mSystemConfigurationRead >= SYSTEM_CONFIGURATION_RESET_FIELDS_END &&
                     mSystemConfiguration->ValidationResetType != V_RESET_OFF &&
                     mChipsetReset != NULL_POINTER;
  if (Settings && mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_READY_TO_BOOT) {
    InitializeResetFunctionality();
    if (mResetTestingData->ContinueCycling != 1) {
      EndOfRunPrompt();
    } else {
      Status = gRT->SetVariable((CHAR16 *)kResetTestingVarName, (EFI_GUID *)&gResetTestingVarGuid,
                                RESET_TESTING_VAR_ATTRIBUTES, mResetTestingDataSize, mResetTestingData);
      ASSERT_EFI_ERROR(Status);
      DebugMessage(DEBUG_INFO, "Current Test Running   == 0x%x\n", (UINT32)mResetTestingData->CurrentTest);
      DebugMessage(DEBUG_INFO, "Max Outer Counter   == 0x%x\n\n",
                   (UINT32)mSystemConfiguration->ValidationResetCount);
      DebugMessage(DEBUG_INFO, "Total Reset Counter  == 0x%x\n",
                   (UINT32)mResetTestingData->TotalResetCounter);
      DebugMessage(DEBUG_INFO, "Current Outer Counter   == 0x%x\n\n",
                   (UINT32)mResetTestingData->OuterCounter);
      UINT8 Kind = mResetTestingData->CurrentTest;
      if (Kind == V_RESET_RANDOM_RST) {
        EFI_TIME Time;
        ZeroMem(&Time, sizeof(Time));
        Status = gRT->GetTime(&Time, nullptr);
        ASSERT_EFI_ERROR(Status);
        Kind = (UINT8)(Time.Second % 4 + 1);
      }
      DebugMessage(DEBUG_INFO, "ResetBootTypeTmp   == 0x%x \n", (UINT32)Kind);
      IssueReset(Kind);
    }
  } else if (Settings && (mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_BEFORE_MRC ||
                          mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_AFTER_MRC)) {
    // The end of a pre-memory run: the record is built from Setup and the CMOS word.
    mResetTestingData->CurrentTest = mSystemConfiguration->ValidationResetType;
    mResetTestingData->TotalResetCounter = mSystemConfiguration->ValidationResetCount;
    UINT8 High = 0;
    UINT8 Low = 0;
    ReadCmos(RTC_RESET_TESTING_COUNT_1_REG_HIGH, &High);
    ReadCmos(RTC_RESET_TESTING_COUNT_1_REG, &Low);
    mResetTestingData->OuterCounter = (UINT16)(((High << 8) | Low) & RESET_TESTING_COUNT_MASK);
    EndOfRunPrompt();
  }

  gBS->FreePool(mSystemConfiguration);
  gBS->FreePool(mResetTestingData);
}
