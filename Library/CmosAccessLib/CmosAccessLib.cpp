// The CMOS layout table and the checksum word, the same in both variants.
#include "CmosAccessInternal.h"
#include "Library/CpuPrimitives.h"

// Every byte the platform lists is kept out of the checksum.
CONST CMOS_ENTRY mCmosEntries[5] = {
    {0x32, 0x00, CMOS_EXCLUDED_FROM_CHECKSUM}, {0x4C, 0x46, CMOS_EXCLUDED_FROM_CHECKSUM},
    {0x4D, 0x00, CMOS_EXCLUDED_FROM_CHECKSUM}, {0x4E, 0x00, CMOS_EXCLUDED_FROM_CHECKSUM},
    {0x4F, 0x80, CMOS_EXCLUDED_FROM_CHECKSUM},
};

// The first row with a matching index decides, so a later duplicate row is never consulted; a
// Count of 0 makes every index excluded.
BOOLEAN IsExcludedFromChecksumIn(CONST CMOS_ENTRY *Entries, UINTN Count, UINT8 Index) {
  for (UINTN Row = 0; Row < Count; Row++) {
    if (Entries[Row].Index == Index) {
      return (Entries[Row].Attribute & CMOS_EXCLUDED_FROM_CHECKSUM) != 0;
    }
  }
  // With mCmosEntries every listed row has bit 0 set and any other index lands here, so
  // IsExcludedFromChecksum gives TRUE for every index.
  return TRUE;
}

BOOLEAN IsExcludedFromChecksum(UINT8 Index) {
  return IsExcludedFromChecksumIn(mCmosEntries, ARRAY_SIZE(mCmosEntries), Index);
}

UINT16 ReadCmosChecksum(VOID) {
  // Index 0xFF goes to port 0x72, then its byte is read from 0x73; for example high 0x12 and low
  // 0x34 give 0x1234.
  IoWrite8(CMOS_UPPER_INDEX_PORT, CMOS_CHECKSUM_HIGH);
  UINT16 High = IoRead8(CMOS_UPPER_DATA_PORT);
  IoWrite8(CMOS_UPPER_INDEX_PORT, CMOS_CHECKSUM_LOW);
  UINT16 Low = IoRead8(CMOS_UPPER_DATA_PORT);
  return (UINT16)((High << 8) | Low);
}

VOID WriteCmosChecksum(UINT16 Checksum) {
  IoWrite8(CMOS_UPPER_INDEX_PORT, CMOS_CHECKSUM_LOW);
  IoWrite8(CMOS_UPPER_DATA_PORT, (UINT8)Checksum);
  IoWrite8(CMOS_UPPER_INDEX_PORT, CMOS_CHECKSUM_HIGH);
  IoWrite8(CMOS_UPPER_DATA_PORT, (UINT8)(Checksum >> 8));
}
