// Division of a 64-bit value by a 32-bit one, with the remainder.
#include "PrintLibInternal.h"
#include "Library/DebugLib.h"

UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  ASSERT(Divisor != 0);
  if (Divisor == 0) {
    // Released by a debugger: no division by zero, and a remainder the caller can use.
    if (Remainder != NULL_POINTER) {
      *Remainder = 0;
    }
    return 0;
  }
  if (Remainder != NULL_POINTER) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}
