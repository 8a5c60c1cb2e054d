// The platform-information HOB: the first GUID-extension HOB of the list that carries
// the platform-information GUID.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PeiPlatformHookLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "PiPei.h"
#include "Protocol/PlatformInfo.h"

#define GUID_HOB_DATA_OFFSET 24

EFI_STATUS EFIAPI GetPlatformInfoHob(VOID **PlatformInfoHob) {
  *PlatformInfoHob = NULL_POINTER;
  CONST EFI_PEI_SERVICES **PeiServices = ReadPeiServicesTablePointer();
  VOID *HobList = NULL_POINTER;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);

  UINT8 *Hob = (UINT8 *)HobList;
  while (Hob != NULL_POINTER) {
    // The header is copied, not read in place: after a HOB whose length is no multiple
    // of 8 the next one lies where its type's alignment does not hold.
    EFI_HOB_GENERIC_HEADER Header;
    __builtin_memcpy(&Header, Hob, sizeof(Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    // A GUID HOB too short to hold its name has none: the bytes after it belong to the
    // next HOB.
    if (Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header.HobLength >= GUID_HOB_DATA_OFFSET &&
        CompareMem(Hob + sizeof(EFI_HOB_GENERIC_HEADER), &gPlatformInfoHobGuid, sizeof(EFI_GUID)) == 0) {
      *PlatformInfoHob = Hob + GUID_HOB_DATA_OFFSET;
      break;
    }
    // A HOB shorter than its own header would walk in place or backwards: the list is
    // broken here, and nothing after it can be trusted.
    if (Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      break;
    }
    Hob += Header.HobLength;
  }

  if (*PlatformInfoHob == NULL_POINTER) {
    ASSERT(*PlatformInfoHob != NULL_POINTER);
    return EFI_NOT_FOUND;
  }
  return Status;
}
