// The formatting engine behind the public print entries, and the pieces it is made of.
// Module-private: the public entries (PrintLib.cpp) and the engine's own nested calls
// use it; so do the tests of this unit and the board's status-code listener, which
// expands debug records with the same engine.
#ifndef PRINT_LIB_INTERNAL_H_
#define PRINT_LIB_INTERNAL_H_

#include "Base.h"
#include "Library/ArgList.h"
#include "Library/PrintLib.h"

// Bits of the engine's flags word. The caller sets the two mode bits; the engine
// clears every other bit at the start of each format element and keeps the element's
// state in them.
#define PRINT_LEFT_JUSTIFY 0x00000001
#define PRINT_PREFIX_BLANK 0x00000002
#define PRINT_PREFIX_SIGN 0x00000004
#define PRINT_COMMA_TYPE 0x00000008
#define PRINT_LONG_TYPE 0x00000010
#define PRINT_PREFIX_ZERO 0x00000020
#define PRINT_OUTPUT_UTF16 0x00000040 // every output character takes 2 bytes, else 1
#define PRINT_PAD_TO_WIDTH 0x00000080
#define PRINT_FORMAT_UTF16 0x00000100 // the format is UTF-16 text, else 8-bit text
#define PRINT_AFTER_DOT 0x00000200
#define PRINT_PRECISION 0x00000400
#define PRINT_CALLER_FLAGS (PRINT_OUTPUT_UTF16 | PRINT_FORMAT_UTF16)

// Characters of the engine's scratch buffer: the digits of a 64-bit number, or the
// 8-bit text of a GUID (36 characters), a time or an unnamed status, with a terminator.
#define PRINT_VALUE_BUFFER_CHARS 38

// The only digit set: hexadecimal output is upper case.
extern CONST CHAR8 mDigitChars[17];

// Names of the statuses 'r' shows: success, the warnings 1 to 5, then the errors 1 to
// 33 (error n at entry n + 5).
#define PRINT_STATUS_WARNINGS 5
extern CONST CHAR8 *CONST mStatusNames[39];

// Formats Format with the arguments of ArgList into Buffer, which holds BufferSize
// characters of the output width Flags names (2 bytes with PRINT_OUTPUT_UTF16, else 1),
// reading Format as UTF-16 with PRINT_FORMAT_UTF16, else as 8-bit text. Writes at most
// BufferSize - 1 characters and then a zero character; a size of 0 writes nothing.
// Returns the characters written before the terminator.
// Asserts on a null Buffer (with room), on the length checks of the format and the
// output (StrSize or AsciiStrSize by their widths).
UINTN FormatToBuffer(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ARG_LIST *ArgList);

// FormatToBuffer with the arguments given after a literal 8-bit format. The engine
// uses it for the texts of GUIDs, times and unnamed statuses, into its scratch buffer.
template <class... Args>
inline UINTN PrintToAscii(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags,
                          PRINT_FORMAT<CHAR8, NON_DEDUCED<Args>...> Format, Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  return FormatToBuffer(Buffer, BufferSize, Flags, Format.Text, &List);
}

// Writes Character up to Length times from Buffer on, Increment (1 or 2) bytes each:
// the low byte and, for 2, the next byte after it. Stops before any write at or past
// EndBuffer; a Length of zero or less writes nothing. Returns the new position.
CHAR8 *FillChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Length, UINTN Character, INTN Increment);

// Stores a zero byte at Buffer[0] and then the digits of Value in Radix (2 to 16), the
// least significant first, from Buffer[1] on; Value 0 gives the one digit 0. Returns
// the address of the last digit written: the count of digits is that minus Buffer,
// and reading back from there to Buffer[1] gives them most significant first.
// A Radix of 0 fails the division's check.
CHAR8 *ValueToDigits(CHAR8 *Buffer, UINT64 Value, UINTN Radix);

// Dividend / Divisor; the remainder goes to *Remainder unless Remainder is null.
// Asserts that Divisor is not 0 (and then gives 0, remainder 0).
UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);

#endif // PRINT_LIB_INTERNAL_H_
