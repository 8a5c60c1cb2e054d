// The library's engine: the formatting engine of Library/PrintEngine.h with every
// feature, behind the checks of its buffer and format; its tables and pieces.
#include "PrintLibInternal.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"

CONST CHAR8 mDigitChars[17] = "0123456789ABCDEF";

CONST CHAR8 *CONST mStatusNames[39] = {
    "Success",                  //  0
    "Warning Unknown Glyph",    //  warning 1
    "Warning Delete Failure",   //  warning 2
    "Warning Write Failure",    //  warning 3
    "Warning Buffer Too Small", //  warning 4
    "Warning Stale Data",       //  warning 5
    "Load Error",               //  error 1
    "Invalid Parameter",        //  error 2
    "Unsupported",              //  error 3
    "Bad Buffer Size",          //  error 4
    "Buffer Too Small",         //  error 5
    "Not Ready",                //  error 6
    "Device Error",             //  error 7
    "Write Protected",          //  error 8
    "Out of Resources",         //  error 9
    "Volume Corrupt",           //  error 10
    "Volume Full",              //  error 11
    "No Media",                 //  error 12
    "Media changed",            //  error 13
    "Not Found",                //  error 14
    "Access Denied",            //  error 15
    "No Response",              //  error 16
    "No mapping",               //  error 17
    "Time out",                 //  error 18
    "Not started",              //  error 19
    "Already started",          //  error 20
    "Aborted",                  //  error 21
    "ICMP Error",               //  error 22
    "TFTP Error",               //  error 23
    "Protocol Error",           //  error 24
    "Incompatible Version",     //  error 25
    "Security Violation",       //  error 26
    "CRC Error",                //  error 27
    "End of Media",             //  error 28
    "Reserved (29)",            //  error 29
    "Reserved (30)",            //  error 30
    "End of File",              //  error 31
    "Invalid Language",         //  error 32
    "Compromised Data",         //  error 33
};

CHAR8 *FillChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Length, UINTN Character, INTN Increment) {
  for (INTN Index = 0; Index < Length && Buffer < EndBuffer; Index++) {
    Buffer = PutCharacter(Buffer, Character, Increment);
  }
  return Buffer;
}

CHAR8 *ValueToDigits(CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  *Buffer = '\0';
  do {
    UINT32 Remainder;
    // The engine's two radixes divide by a constant, which the compiler turns into a
    // multiplication or a shift; any other goes through the checked division.
    if (Radix == 10) {
      Remainder = (UINT32)(Value % 10);
      Value /= 10;
    } else if (Radix == 16) {
      Remainder = (UINT32)(Value & 0x0F);
      Value >>= 4;
    } else {
      Value = DivU64x32Remainder(Value, (UINT32)Radix, &Remainder);
    }
    *++Buffer = mDigitChars[Remainder];
  } while (Value != 0);
  return Buffer;
}

UINTN FormatToBuffer(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ARG_LIST *ArgList) {
  if (BufferSize == 0) {
    return 0;
  }
  ASSERT_OR_RETURN(Buffer != NULL_POINTER, 0);

  CONST INTN Increment = (Flags & PRINT_OUTPUT_UTF16) != 0 ? 2 : 1;
  CHAR8 *CONST EndBuffer = PrintBufferEnd(Buffer, BufferSize, Increment);
  CHAR8 *CONST OriginalBuffer = Buffer;

  if ((Flags & PRINT_FORMAT_UTF16) != 0) {
    // clang-format off
    ASSERT (StrSize ((CHAR16 *) Format) != 0);
    // clang-format on
  } else {
    // clang-format off
    ASSERT (AsciiStrSize (Format) != 0);
    // clang-format on
  }
  if (Format == NULL_POINTER) {
    // The length check has reported it; should a debugger release the halt, the output
    // is empty rather than read from address 0.
    Buffer[0] = '\0';
    if (Increment != 1) {
      Buffer[1] = '\0';
    }
    return 0;
  }

  Buffer = FormatElements<PrintEveryFeature>(Buffer, EndBuffer, Flags & PRINT_CALLER_FLAGS, Format, ArgList);

  // clang-format off
  ASSERT (Buffer != NULL_POINTER);
  // clang-format on
  Buffer[0] = '\0';
  if (Increment != 1) {
    Buffer[1] = '\0';
  }
  // clang-format off
  ASSERT ((((Flags & 0x00000040) == 0)) || (StrSize ((CHAR16 *) OriginalBuffer) != 0));
  ASSERT ((((Flags & 0x00000040) != 0)) || (AsciiStrSize (OriginalBuffer) != 0));
  // clang-format on
  return (UINTN)(Buffer - OriginalBuffer) / (UINTN)Increment;
}
