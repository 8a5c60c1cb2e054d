// RebootLoopPei: reset cycling before and after memory initialisation.
#ifndef REBOOT_LOOP_PEI_H_
#define REBOOT_LOOP_PEI_H_

#include "PiPei.h"
#include "ResetTesting.h"

// The module's entry function: registers the two memory-initialisation callbacks.
EFI_STATUS EFIAPI RebootLoopPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// The callbacks of the points before (1) and after (2) memory initialisation. They read
// and log the reset-test settings on every boot and reset the board when their point is
// the configured one and the run's count is not reached. Success, or no return.
EFI_STATUS EFIAPI ResetBeforeMRC(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                 VOID *Ppi);
EFI_STATUS EFIAPI ResetAfterMRC(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                VOID *Ppi);

// Counts one more reset of the run in the CMOS word and issues it, or returns when the
// run's count is reached (or the chipset reset service returns).
VOID DoValidationReset(CONST EFI_PEI_SERVICES **PeiServices, CONST SYSTEM_CONFIGURATION *SystemConfiguration);

#endif // REBOOT_LOOP_PEI_H_
