// RebootLoopPei: the resets of a pre-memory reset-cycling run, counted in the RTC CMOS
// word, issued from the callbacks of the PPIs that mark the points before and after
// memory initialisation. The module executes in place: its only data is constant, and
// its working copy of the setup record lives on the stack.
#include "RebootLoopPei.h"

#include "Library/BaseMemoryLib.h"
#include "Library/CmosAccessLib.h"
#include "Library/DebugLib.h"
#include "Library/ResetTestingLib.h"
#include "Ppi/ChipsetReset.h"
#include "Ppi/MemoryInit.h"
#include "Ppi/ReadOnlyVariable2.h"

// Both callbacks in one list, registered at once: after memory first, then before.
static CONST EFI_PEI_NOTIFY_DESCRIPTOR mNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, (EFI_GUID *)&gEfiPeiPermanentMemoryInstalledPpiGuid,
     ResetAfterMRC},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gPeiBeforeMemoryInitPpiGuid, ResetBeforeMRC},
};

EFI_STATUS EFIAPI RebootLoopPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  DebugMessage(DEBUG_ERROR, "RebootLoopPei Entry Start\n");
  EFI_STATUS Status = (*PeiServices)->NotifyPpi(PeiServices, mNotifyList);
  ASSERT_EFI_ERROR(Status);
  DebugMessage(DEBUG_ERROR, "RebootLoopPei Entry End\n");
  return EFI_SUCCESS;
}

VOID DoValidationReset(CONST EFI_PEI_SERVICES **PeiServices,
                       CONST SYSTEM_CONFIGURATION *SystemConfiguration) {
  // The reset service is found first, whatever the kind and the count.
  CHIPSET_RESET_PPI *ChipsetReset = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gChipsetResetPpiGuid, 0, nullptr, (VOID **)&ChipsetReset);
  ASSERT_EFI_ERROR(Status);
  // Past a released check there is no reset service to issue a reset through: nothing
  // starts, as in the boot-services phase.
  if (ChipsetReset == nullptr) {
    return;
  }

  UINT8 High = 0;
  UINT8 Low = 0;
  ReadCmos(RTC_RESET_TESTING_COUNT_1_REG_HIGH, &High);
  ReadCmos(RTC_RESET_TESTING_COUNT_1_REG, &Low);
  UINT16 Word = (UINT16)((High << 8) | Low);
  DebugMessage(DEBUG_ERROR, "ReadCmos (RTC_RESET_TESTING_COUNT_1_REG) = %x\n", (UINT32)Word);

  // A word no run has marked as its own starts a fresh run at count 0.
  if ((Word & RESET_TESTING_RUN_STARTED) == 0) {
    Word = RESET_TESTING_RUN_STARTED;
  }
  UINT16 Count = Word & RESET_TESTING_COUNT_MASK;
  if (Count >= SystemConfiguration->ValidationResetCount) {
    return; // the run is complete
  }

  // A random run goes cold, warm, power cycle, CPU INIT, cold, ... from its first reset.
  UINT8 Kind = SystemConfiguration->ValidationResetType;
  if (Kind == V_RESET_RANDOM_RST) {
    Kind = (UINT8)(Count % 4 + 1);
  }

  // The counter is written before the reset is issued.
  UINT16 NewWord = (UINT16)(Word + 1);
  DebugMessage(DEBUG_ERROR, "WriteCmos (RTC_RESET_TESTING_COUNT_1_REG) 1 = %x\n", (UINT32)NewWord);
  UINT8 NewLow = (UINT8)NewWord;
  UINT8 NewHigh = (UINT8)(NewWord >> 8);
  WriteCmos(RTC_RESET_TESTING_COUNT_1_REG, &NewLow);
  WriteCmos(RTC_RESET_TESTING_COUNT_1_REG_HIGH, &NewHigh);

  switch (Kind) {
  case V_RESET_COLD_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_COLD_RST\n");
    ChipsetReset->Reset(ChipsetReset, CHIPSET_RESET_COLD);
    break;
  case V_RESET_WARM_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_WARM_RST\n");
    ChipsetReset->Reset(ChipsetReset, CHIPSET_RESET_WARM);
    break;
  case V_RESET_POWER_CYCLE_RST:
    DebugMessage(DEBUG_ERROR, "V_RESET_POWER_CYCLE_RST\n");
    ChipsetReset->Reset(ChipsetReset, CHIPSET_RESET_POWER_CYCLE);
    break;
  case V_RESET_CPU_INIT_RST:
    // Reports "V_RESET_CPU_INIT_RST" as the other kinds report theirs, then the INIT
    // takes the processor: no return.
    CpuInitReset();
    break;
  default:
    break; // no such kind: the counter stays advanced, no reset
  }
}

// What both callbacks do, with their point and messages (each format checked against
// its argument when compiled).
typedef struct {
  UINT8 Point;
  DEBUG_FORMAT<> Start;
  DEBUG_FORMAT<UINT32> Type;
  DEBUG_FORMAT<UINT32> Event;
  DEBUG_FORMAT<UINT32> Count;
  DEBUG_FORMAT<> End;
} RESET_CALLBACK;

static EFI_STATUS RunResetCallback(CONST EFI_PEI_SERVICES **PeiServices, CONST RESET_CALLBACK *Callback) {
  DebugMessage(DEBUG_ERROR, Callback->Start);

  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&Variables);
  ASSERT_EFI_ERROR(Status);
  // Past a released check there is no variable service to read the settings through:
  // nothing starts, as without a reset service.
  if (Variables == nullptr) {
    DebugMessage(DEBUG_ERROR, Callback->End);
    return EFI_SUCCESS;
  }

  // The record is cleared before it is read: a shorter Setup variable leaves the rest
  // zero, not whatever the stack held.
  SYSTEM_CONFIGURATION SystemConfiguration;
  ZeroMem(&SystemConfiguration, sizeof(SystemConfiguration));
  UINTN DataSize = sizeof(SystemConfiguration);
  Status = Variables->GetVariable(Variables, kSetupVariableName, &gSetupVariableGuid, nullptr, &DataSize,
                                  &SystemConfiguration);
  ASSERT_EFI_ERROR(Status);

  DebugMessage(DEBUG_ERROR, Callback->Type, (UINT32)SystemConfiguration.ValidationResetType);
  DebugMessage(DEBUG_ERROR, Callback->Event, (UINT32)SystemConfiguration.ValidationResetEvent);
  DebugMessage(DEBUG_ERROR, Callback->Count, (UINT32)SystemConfiguration.ValidationResetCount);

  // Only a record that held the three fields can start a reset.
  if (DataSize >= SYSTEM_CONFIGURATION_RESET_FIELDS_END &&
      SystemConfiguration.ValidationResetType != V_RESET_OFF &&
      SystemConfiguration.ValidationResetEvent == Callback->Point) {
    DoValidationReset(PeiServices, &SystemConfiguration);
  }

  DebugMessage(DEBUG_ERROR, Callback->End);
  return EFI_SUCCESS;
}

static CONST RESET_CALLBACK mBeforeMrc = {
    V_RESET_EVENT_BEFORE_MRC,
    "ResetBeforeMRC Callback Entry Start\n",
    "ResetBeforeMRC SystemConfiguration.ValidationResetType = %x\n",
    "ResetBeforeMRC SystemConfiguration.ValidationResetEvent = %x\n",
    "ResetBeforeMRC SystemConfiguration.ValidationResetCount = %x\n",
    "ResetBeforeMRC Callback Entry End\n",
};

static CONST RESET_CALLBACK mAfterMrc = {
    V_RESET_EVENT_AFTER_MRC,
    "ResetAfterMRC Callback Entry Start\n",
    "ResetAfterMRC SystemConfiguration.ValidationResetType = %x\n",
    "ResetAfterMRC SystemConfiguration.ValidationResetEvent = %x\n",
    "ResetAfterMRC SystemConfiguration.ValidationResetCount = %x\n",
    "ResetAfterMRC Callback Entry End\n",
};

EFI_STATUS EFIAPI ResetBeforeMRC(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                 VOID *Ppi) {
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  return RunResetCallback((CONST EFI_PEI_SERVICES **)PeiServices, &mBeforeMrc);
}

EFI_STATUS EFIAPI ResetAfterMRC(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                VOID *Ppi) {
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  return RunResetCallback((CONST EFI_PEI_SERVICES **)PeiServices, &mAfterMrc);
}
