// What both CMOS access variants share: the ports, the layout table and the checksum.
#ifndef CMOS_ACCESS_INTERNAL_H_
#define CMOS_ACCESS_INTERNAL_H_

#include "Base.h"

#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71
#define CMOS_UPPER_INDEX_PORT 0x72
#define CMOS_UPPER_DATA_PORT 0x73

// The checksum word: low byte at 0xFE, high byte at 0xFF, through the upper-bank ports.
#define CMOS_CHECKSUM_LOW 0xFE
#define CMOS_CHECKSUM_HIGH 0xFF

// A row of the CMOS layout table.
#define CMOS_EXCLUDED_FROM_CHECKSUM 0x01
typedef struct {
  UINT8 Index;
  UINT8 DefaultValue;
  UINT8 Attribute;
} CMOS_ENTRY;
static_assert(sizeof(CMOS_ENTRY) == 3);

extern CONST CMOS_ENTRY mCmosEntries[5];

// True when the byte at Index is not covered by the checksum: the first row of the
// table with that index says so by its attribute bit 0; an index the table does not
// list is not covered.
BOOLEAN IsExcludedFromChecksum(UINT8 Index);
BOOLEAN IsExcludedFromChecksumIn(CONST CMOS_ENTRY *Entries, UINTN Count, UINT8 Index);

// The checksum word: high byte read first; low byte written first.
UINT16 ReadCmosChecksum(VOID);
VOID WriteCmosChecksum(UINT16 Checksum);

// WriteCmos over a given layout table (WriteCmos passes mCmosEntries), so that the
// checksum path can be shown with a covered row.
EFI_STATUS WriteCmosWithLayout(CONST CMOS_ENTRY *Entries, UINTN Count, UINT8 Index, UINT8 *Value);

#endif // CMOS_ACCESS_INTERNAL_H_
