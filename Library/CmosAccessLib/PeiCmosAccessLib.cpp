// CMOS access of the pre-memory modules: indexes 0x28-0xFF, every data byte through the
// standard-bank ports 0x70/0x71 with the index byte written as it is.
#include "CmosAccessInternal.h"
#include "Library/CmosAccessLib.h"
#include "Library/CpuPrimitives.h"

#define PEI_CMOS_FIRST_INDEX 0x28

EFI_STATUS EFIAPI ReadCmos(UINT8 Index, UINT8 *Value) {
  if (Index < PEI_CMOS_FIRST_INDEX) {
    return EFI_NOT_FOUND;
  }
  IoWrite8(CMOS_INDEX_PORT, Index);
  *Value = IoRead8(CMOS_DATA_PORT);
  return EFI_SUCCESS;
}

EFI_STATUS WriteCmosWithLayout(CONST CMOS_ENTRY *Entries, UINTN Count, UINT8 Index, UINT8 *Value) {
  if (Index < PEI_CMOS_FIRST_INDEX) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Covered = !IsExcludedFromChecksumIn(Entries, Count, Index);
  UINT8 Old = 0;
  if (Covered) {
    EFI_STATUS Status = ReadCmos(Index, &Old);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  IoWrite8(CMOS_INDEX_PORT, Index);
  IoWrite8(CMOS_DATA_PORT, *Value);
  if (Covered) {
    WriteCmosChecksum((UINT16)(ReadCmosChecksum() - Old + *Value));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteCmos(UINT8 Index, UINT8 *Value) {
  return WriteCmosWithLayout(mCmosEntries, ARRAY_SIZE(mCmosEntries), Index, Value);
}
