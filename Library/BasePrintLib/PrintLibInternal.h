// The library's formatting engine behind the public print entry, and the pieces it is
// made of. Module-private: the public entry (PrintLib.cpp) uses it; so do the tests of
// this unit and the board's status-code listener, which expands debug records with the
// same engine.
#ifndef PRINT_LIB_INTERNAL_H_
#define PRINT_LIB_INTERNAL_H_

#include "Base.h"
#include "Library/ArgList.h"
#include "Library/PrintLib.h"
// The engine itself, with its flags, tables and pieces; the library's copy is the one
// with every feature.
#include "Library/PrintEngine.h"

// Formats Format with the arguments of ArgList into Buffer, which holds BufferSize
// characters of the output width Flags names (2 bytes with PRINT_OUTPUT_UTF16, else 1),
// reading Format as UTF-16 with PRINT_FORMAT_UTF16, else as 8-bit text. Writes at most
// BufferSize - 1 characters and then a zero character; a size of 0 writes nothing.
// Returns the characters written before the terminator.
// Asserts on a null Buffer (with room), on the length checks of the format and the
// output (StrSize or AsciiStrSize by their widths).
UINTN FormatToBuffer(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ARG_LIST *ArgList);

// FormatToBuffer with the arguments given after a literal 8-bit format (the board's
// status-code listener makes its own lines with it).
template <class... Args>
inline UINTN PrintToAscii(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags,
                          PRINT_FORMAT<CHAR8, NON_DEDUCED<Args>...> Format, Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  return FormatToBuffer(Buffer, BufferSize, Flags, Format.Text, &List);
}

// Dividend / Divisor; the remainder goes to *Remainder unless Remainder is null.
// Asserts that Divisor is not 0 (and then gives 0, remainder 0).
UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);

#endif // PRINT_LIB_INTERNAL_H_
