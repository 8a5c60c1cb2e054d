// Platform hooks of the pre-memory phase.
#ifndef PEI_PLATFORM_HOOK_LIB_H_
#define PEI_PLATFORM_HOOK_LIB_H_

#include "Base.h"

// Finds the first platform-information HOB in the PEI core's HOB list and points
// *PlatformInfoHob at its data (the first byte after its GUID). On success, the status
// of the core's GetHobList; EFI_NOT_FOUND (after the failed check, should a debugger
// release it) when there is none. A HOB too short to hold its own header ends the walk:
// the list is taken to end there.
EFI_STATUS EFIAPI GetPlatformInfoHob(VOID **PlatformInfoHob);

#endif // PEI_PLATFORM_HOOK_LIB_H_
