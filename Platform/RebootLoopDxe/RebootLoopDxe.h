// RebootLoopDxe: reset cycling at ready-to-boot and the end-of-run prompt.
#ifndef REBOOT_LOOP_DXE_H_
#define REBOOT_LOOP_DXE_H_

#include "Library/PrintLib.h"
#include "Ppi/ChipsetReset.h"
#include "ResetTesting.h"
#include "Uefi.h"

// The features of the print engine built into the module (Library/PrintEngine.h): those
// of the prompt's counters, "%*ld", and no other. A format that needs another does not
// compile.
inline constexpr PRINT_FEATURES kModulePrintFeatures = PrintFeaturesOf(u"%*ld");

// The driver's entry function, run after the constructors: creates the ready-to-boot
// event whose notify function does all the work.
EFI_STATUS EFIAPI RebootLoopDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// One pass, every time the ready-to-boot group is signalled.
VOID EFIAPI ResetOnBoot(EFI_EVENT Event, VOID *Context);
// Loads or initialises the run-state record and counts the pass (point 3 only).
VOID InitializeResetFunctionality(VOID);
// Shows the counters and acts on the operator's ESC, G or D. May not return (G resets).
VOID EndOfRunPrompt(VOID);

// The module state of one pass: valid between the allocations at its start and the
// frees at its end.
extern SYSTEM_CONFIGURATION *mSystemConfiguration;
extern UINTN mSystemConfigurationSize;
extern UINTN mSystemConfigurationRead; // the bytes of Setup the pass actually read
extern RESET_TESTING_DATA *mResetTestingData;
extern UINTN mResetTestingDataSize;
extern CHIPSET_RESET_PROTOCOL *mChipsetReset;

#endif // REBOOT_LOOP_DXE_H_
