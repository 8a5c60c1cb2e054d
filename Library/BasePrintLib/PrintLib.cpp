// The public print entry: UTF-16 format, UTF-16 output, size in bytes.
#include "Library/PrintLib.h"
#include "Library/DebugLib.h"
#include "PrintLibInternal.h"

UINTN EFIAPI PrintToUtf16List(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                              ARG_LIST *ArgList) {
  // clang-format off
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  ASSERT ((((UINTN) (FormatString)) & 0x01) == 0);
  // clang-format on

  // The engine counts in characters; an odd last byte is never used.
  return FormatToBuffer((CHAR8 *)StartOfBuffer, BufferSize >> 1, PRINT_OUTPUT_UTF16 | PRINT_FORMAT_UTF16,
                        (CONST CHAR8 *)FormatString, ArgList);
}
