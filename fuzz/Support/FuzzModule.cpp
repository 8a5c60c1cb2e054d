// The identity of the module the library targets link the library into: a caller id of
// its own and the level mask every deliverable uses.
#include "Library/DebugLib.h"
#include "Library/ReportStatusCodeLib.h"

CONST EFI_GUID gEfiCallerIdGuid = {
    0x6A0F52C4, 0x1D3B, 0x4E87, {0xB2, 0x19, 0x5C, 0x7E, 0x03, 0xA1, 0x9F, 0x42}};
CONST UINT32 DEBUG_LEVEL_MASK = 0x80400042;
