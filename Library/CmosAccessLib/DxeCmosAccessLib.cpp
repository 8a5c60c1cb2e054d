// CMOS access of the boot-services drivers: indexes 0x00-0xFD, the lower half through
// ports 0x70/0x71, the upper half through ports 0x72/0x73 with the full index byte.
#include "CmosAccessInternal.h"
#include "Library/CmosAccessLib.h"
#include "Library/CpuPrimitives.h"

// 0xFE and 0xFF hold the checksum word, so neither ReadCmos nor WriteCmos reaches them.
#define DXE_CMOS_LAST_INDEX 0xFD
#define DXE_CMOS_FIRST_COVERED_INDEX 0x28
#define CMOS_UPPER_BANK 0x80

EFI_STATUS EFIAPI ReadCmos(UINT8 Index, UINT8 *Value) {
  if (Index > DXE_CMOS_LAST_INDEX) {
    return EFI_NOT_FOUND;
  }
  // Below 0x80 the index goes to port 0x70; from 0x80 the whole byte goes to port 0x72, so 0x90 is
  // written as 0x90, not 0x10.
  if (Index < CMOS_UPPER_BANK) {
    IoWrite8(CMOS_INDEX_PORT, Index);
    *Value = IoRead8(CMOS_DATA_PORT);
  } else {
    IoWrite8(CMOS_UPPER_INDEX_PORT, Index);
    *Value = IoRead8(CMOS_UPPER_DATA_PORT);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteCmosWithLayout(CONST CMOS_ENTRY *Entries, UINTN Count, UINT8 Index, UINT8 *Value) {
  if (Index > DXE_CMOS_LAST_INDEX) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Covered = !IsExcludedFromChecksumIn(Entries, Count, Index);
  UINT8 Old = 0;
  if (Covered) {
    // Only a covered byte below 0x28 is refused, before anything is written; an excluded one there
    // is written.
    if (Index < DXE_CMOS_FIRST_COVERED_INDEX) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = ReadCmos(Index, &Old);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Index < CMOS_UPPER_BANK) {
    IoWrite8(CMOS_INDEX_PORT, Index);
    IoWrite8(CMOS_DATA_PORT, *Value);
  } else {
    IoWrite8(CMOS_UPPER_INDEX_PORT, Index);
    IoWrite8(CMOS_UPPER_DATA_PORT, *Value);
  }
  if (Covered) {
    // The old value is taken out and the new one added, wrapping at 16 bits: checksum 0x0100, old
    // 0x10, new 0x30 give 0x0120.
    WriteCmosChecksum((UINT16)(ReadCmosChecksum() - Old + *Value));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteCmos(UINT8 Index, UINT8 *Value) {
  return WriteCmosWithLayout(mCmosEntries, ARRAY_SIZE(mCmosEntries), Index, Value);
}
