// The formatting engine, built for a set of features (PRINT_FEATURES, PrintLib.h). The
// code for a feature outside the set is not compiled in, and a literal format that uses
// one does not compile, so the engine never meets it. The library's engine
// (FormatToBuffer, behind PrintToUtf16List) is the one with every feature; a caller
// whose formats are literals may build its own copy with only what they use:
//
//   inline constexpr PRINT_FEATURES kPrintFeatures = PrintFeaturesOf(u"%*ld");
//   ...
//   PrintToUtf16<kPrintFeatures>(Buffer, Size, u"%*ld", (UINTN)4, (INT64)Value);
//
// writes what PrintToUtf16 (Buffer, Size, u"%*ld", ...) writes, with the same checks of
// the buffer and the output. Those of the format are passed when compiled: a literal
// lies at an even address by its type, and its length is checked against the limit.
//
// One pass over the format: each element (a plain character, a line end or a
// conversion) is laid out and written, never at or past the buffer's last character;
// that one is kept for the terminator, so the output is always the first (size - 1)
// characters of the whole text.
//
// The board builds the engine into a namespace of its own (Board/Trace/PrintEngine.h)
// by including this file inside it: whatever the engine calls or reads is declared here,
// or declared by the board in its namespace before, never taken from elsewhere.
#ifndef PRINT_ENGINE_H_
#define PRINT_ENGINE_H_

#include "Base.h"
#include "Library/ArgList.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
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

// The status bit that marks an error, and the last error the table names.
#define PRINT_ERROR_BIT 0x8000000000000000ULL
#define PRINT_LAST_NAMED_ERROR (ARRAY_SIZE(mStatusNames) - 1 - PRINT_STATUS_WARNINGS)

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

// One character of a text of Width (1 or 2) bytes per character, little-endian, read
// byte by byte so that a text may lie at any address.
inline UINTN CharacterAt(CONST CHAR8 *Text, UINTN Width) {
  UINTN Character = (UINT8)Text[0];
  if (Width == 2) {
    Character |= (UINTN)(UINT8)Text[1] << 8;
  }
  return Character;
}

// Every argument of the engine takes one 8-byte slot: ArgListTake of 8 bytes, in one
// little-endian load (the firmware runs on x86 only).
inline UINT64 NextSlot(ARG_LIST *ArgList) {
  if ((UINTN)(ArgList->End - ArgList->Cursor) < sizeof(UINT64)) {
    ArgList->Cursor = ArgList->End;
    return 0;
  }
  UINT64 Value;
  __builtin_memcpy(&Value, ArgList->Cursor, sizeof(Value));
  ArgList->Cursor += sizeof(Value);
  return Value;
}

// Writes one character at Buffer, which the caller has found below the buffer's end:
// its low byte and, for an Increment of 2, the next byte after it.
inline CHAR8 *PutCharacter(CHAR8 *Buffer, UINTN Character, INTN Increment) {
  Buffer[0] = (CHAR8)Character;
  if (Increment != 1) {
    Buffer[1] = (CHAR8)(Character >> 8);
  }
  return Buffer + Increment;
}

// Where the last character of a buffer of BufferSize (1 or more) characters of
// Increment bytes from Buffer lies: the place of the terminator, which the text never
// reaches. A size that reaches past the top of the address space (a caller's way of
// saying "no limit") ends there, so that the end of the buffer is an address, and no
// farther than a pointer offset reaches (half the address space).
inline CHAR8 *PrintBufferEnd(CHAR8 *Buffer, UINTN BufferSize, INTN Increment) {
  UINTN Room = (MAX_ADDRESS - (UINTN)Buffer) / (UINTN)Increment;
  if (Room > (MAX_ADDRESS >> 1) / (UINTN)Increment) {
    Room = (MAX_ADDRESS >> 1) / (UINTN)Increment;
  }
  if (BufferSize - 1 > Room) {
    BufferSize = Room + 1;
  }
  return Buffer + (BufferSize - 1) * (UINTN)Increment;
}

// The flags word bits an engine with Features can ever set: a bit outside them is
// known to be clear, and the code that tests it is not compiled in.
constexpr UINTN PrintSettableFlags(PRINT_FEATURES Features) {
  UINTN Flags = PRINT_CALLER_FLAGS;
  if (PrintHas(Features, PrintLeftJustify)) {
    Flags |= PRINT_LEFT_JUSTIFY;
  }
  if (PrintHas(Features, PrintBlankPrefix)) {
    Flags |= PRINT_PREFIX_BLANK;
  }
  if (PrintHas(Features, PrintSignPrefix)) {
    Flags |= PRINT_PREFIX_SIGN;
  }
  if (PrintHas(Features, PrintSeparators)) {
    Flags |= PRINT_COMMA_TYPE;
  }
  if (PrintHas(Features, PrintLong | PrintPointer)) { // 'p' is always 64-bit
    Flags |= PRINT_LONG_TYPE;
  }
  if (PrintHas(Features, PrintZeroFill | PrintHexZero | PrintPointer)) { // 'X' and 'p' fill with zeros
    Flags |= PRINT_PREFIX_ZERO;
  }
  if (PrintHas(Features, PrintDigits | PrintArgument)) {
    Flags |= PRINT_PAD_TO_WIDTH;
  }
  if (PrintHas(Features, PrintDot)) {
    Flags |= PRINT_AFTER_DOT;
    if (PrintHas(Features, PrintDigits | PrintArgument)) {
      Flags |= PRINT_PRECISION;
    }
  }
  return Flags;
}

// Formats Format, which uses only Features, with the arguments of ArgList, from Buffer
// on and below EndBuffer, in the widths the mode bits of Flags name (PRINT_CALLER_FLAGS;
// the other bits clear). Returns where the text ends: the caller's terminator goes
// there. Checks nothing: the caller has checked the buffer and the format.
template <PRINT_FEATURES Features>
CHAR8 *FormatElements(CHAR8 *Buffer, CHAR8 *EndBuffer, UINTN Flags, CONST CHAR8 *Format, ARG_LIST *ArgList);

// Formats one of the engine's own 8-bit formats into its scratch buffer, of
// PRINT_VALUE_BUFFER_CHARS characters, which the text always fits. The format is
// checked against Features when compiled, like a caller's. Returns the buffer.
template <PRINT_FEATURES Features, class... Args>
inline CONST CHAR8 *FormatScratch(CHAR8 *ValueBuffer,
                                  PRINT_FORMAT_WITHIN<Features, CHAR8, NON_DEDUCED<Args>...> Format,
                                  Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  *FormatElements<Features>(ValueBuffer, ValueBuffer + PRINT_VALUE_BUFFER_CHARS - 1, 0, Format.Text, &List) =
      '\0';
  return ValueBuffer;
}

template <PRINT_FEATURES Features>
CHAR8 *FormatElements(CHAR8 *Buffer, CHAR8 *EndBuffer, UINTN Flags, CONST CHAR8 *Format, ARG_LIST *ArgList) {
  static_assert(PrintWithin(Features, PrintEveryFeature), "features the engine does not know");
  constexpr UINTN Settable = PrintSettableFlags(Features);
  auto IsSet = [&](UINTN Flag) -> BOOLEAN { return (Flags & Settable & Flag) != 0; };

  CONST INTN Increment = (Flags & PRINT_OUTPUT_UTF16) != 0 ? 2 : 1;
  CONST UINTN FormatWidth = (Flags & PRINT_FORMAT_UTF16) != 0 ? 2 : 1;
  CHAR8 ValueBuffer[PRINT_VALUE_BUFFER_CHARS];
  CHAR8 CharacterText[4]; // one UTF-16 character and its terminator
  UINTN Character = CharacterAt(Format, FormatWidth);
  while (Character != 0) {
    if (Buffer >= EndBuffer) {
      break;
    }

    // A plain character is an element of its own text, laid out as it is.
    if (Character != '%' &&
        (!PrintHas(Features, PrintLineEnds) || (Character != '\n' && Character != '\r'))) {
      Buffer = PutCharacter(Buffer, Character, Increment);
      Format += FormatWidth;
      Character = CharacterAt(Format, FormatWidth);
      continue;
    }

    Flags &= PRINT_CALLER_FLAGS;
    UINTN Width = 0;
    UINTN Precision = 1;
    CONST CHAR8 *Text = CharacterText; // the element's text, unless it is a number
    UINTN TextWidth = 1;
    BOOLEAN IsNumber = FALSE;
    UINTN DigitCount = 0;
    CHAR8 Prefix = '\0';
    UINTN Count = 0;

    if (Character == '%') {
      // The modifiers, in any order; a later width or precision replaces an earlier one.
      auto SetWidthOrPrecision = [&](UINTN Number) {
        if (IsSet(PRINT_AFTER_DOT)) {
          Precision = Number;
          Flags |= PRINT_PRECISION;
        } else {
          Width = Number;
          Flags |= PRINT_PAD_TO_WIDTH;
        }
      };
      for (BOOLEAN Modifier = TRUE; Modifier;) {
        Format += FormatWidth;
        Character = CharacterAt(Format, FormatWidth);
        if (PrintHas(Features, PrintLeftJustify) && Character == '-') {
          Flags |= PRINT_LEFT_JUSTIFY;
        } else if (PrintHas(Features, PrintSignPrefix) && Character == '+') {
          Flags |= PRINT_PREFIX_SIGN;
        } else if (PrintHas(Features, PrintBlankPrefix) && Character == ' ') {
          Flags |= PRINT_PREFIX_BLANK;
        } else if (PrintHas(Features, PrintSeparators) && Character == ',') {
          Flags |= PRINT_COMMA_TYPE;
        } else if (PrintHas(Features, PrintLong) && (Character == 'l' || Character == 'L')) {
          Flags |= PRINT_LONG_TYPE;
        } else if (PrintHas(Features, PrintDot) && Character == '.') {
          Flags |= PRINT_AFTER_DOT;
        } else if (PrintHas(Features, PrintArgument) && Character == '*') {
          SetWidthOrPrecision((UINTN)NextSlot(ArgList));
        } else if (PrintHas(Features, PrintDigits) && Character >= '0' && Character <= '9') {
          if (PrintHas(Features, PrintZeroFill) && Character == '0' && !IsSet(PRINT_AFTER_DOT)) {
            Flags |= PRINT_PREFIX_ZERO;
          }
          UINTN Number = 0;
          while (Character >= '0' && Character <= '9') {
            Number = Number * 10 + (Character - '0');
            Format += FormatWidth;
            Character = CharacterAt(Format, FormatWidth);
          }
          Format -= FormatWidth; // the next turn reads the character after the number
          SetWidthOrPrecision(Number);
        } else {
          Modifier = FALSE;
        }
      }
    }

    // Character is now the conversion character, or a line end of the plain text.
    auto Is = [&](UINT32 Feature, UINTN Conversion) -> BOOLEAN {
      return PrintHas(Features, Feature) && Character == Conversion;
    };
    if (Is(PrintDecimal, 'd') || Is(PrintUnsigned, 'u') || Is(PrintHex, 'x') || Is(PrintHexZero, 'X') ||
        Is(PrintPointer, 'p')) {
      UINT64 Value = NextSlot(ArgList);
      if (Is(PrintPointer, 'p')) {
        Flags &= ~(UINTN)(PRINT_PREFIX_SIGN | PRINT_PREFIX_BLANK);
        Flags |= PRINT_LONG_TYPE | PRINT_PREFIX_ZERO;
      } else if (!IsSet(PRINT_LONG_TYPE)) {
        Value = (UINT64)(INT64)(INT32)(UINT32)Value;
      }
      if (IsSet(PRINT_PREFIX_BLANK)) {
        Prefix = ' ';
      }
      if (IsSet(PRINT_PREFIX_SIGN)) {
        Prefix = '+';
      }

      UINTN Radix;
      if (Is(PrintDecimal, 'd') || Is(PrintUnsigned, 'u')) {
        Radix = 10;
        if (IsSet(PRINT_COMMA_TYPE)) {
          Flags &= ~(UINTN)PRINT_PREFIX_ZERO;
          Precision = 1;
        }
        if (Is(PrintUnsigned, 'u')) {
          Prefix = IsSet(PRINT_PREFIX_BLANK) ? ' ' : '\0';
          if (!IsSet(PRINT_LONG_TYPE)) {
            Value &= MAX_UINT32;
          }
        } else if ((INT64)Value < 0) {
          Prefix = '-';
          Value = 0 - Value;
        }
      } else {
        Radix = 16;
        Flags &= ~(UINTN)PRINT_COMMA_TYPE;
        if (!IsSet(PRINT_LONG_TYPE) && (INT64)Value < 0) {
          Value &= MAX_UINT32;
        }
        if (Is(PrintHexZero, 'X')) {
          Flags |= PRINT_PREFIX_ZERO;
        }
      }

      DigitCount = (UINTN)(ValueToDigits(ValueBuffer, Value, Radix) - ValueBuffer);
      if (Value == 0 && Precision == 0) {
        DigitCount = 0;
      }
      Count = DigitCount;
      if (IsSet(PRINT_COMMA_TYPE) && Count > 0) {
        Count += (Count - 1) / 3;
      }
      if (Prefix != '\0') {
        Count++;
        Precision++;
      }
      if ((Flags & Settable &
           (PRINT_PREFIX_ZERO | PRINT_LEFT_JUSTIFY | PRINT_PAD_TO_WIDTH | PRINT_PRECISION)) ==
          (PRINT_PREFIX_ZERO | PRINT_PAD_TO_WIDTH)) {
        Precision = Width;
      }
      IsNumber = TRUE;
    } else if (Is(PrintCharacter, 'c')) {
      UINTN Unit = (UINTN)(NextSlot(ArgList) & MAX_UINT16);
      CharacterText[0] = (CHAR8)Unit;
      CharacterText[1] = (CHAR8)(Unit >> 8);
      CharacterText[2] = CharacterText[3] = '\0';
      TextWidth = 2;
    } else if (Is(PrintUtf16Text, 's') || Is(PrintUtf16Text, 'S') || Is(PrintAsciiText, 'a')) {
      Text = (CONST CHAR8 *)(UINTN)NextSlot(ArgList);
      if (Text == NULL_POINTER) {
        Text = "<null string>";
      } else if (Character != 'a') {
        TextWidth = 2;
      }
      if (!IsSet(PRINT_PRECISION)) {
        Precision = 0;
      }
    } else if (Is(PrintGuid, 'g')) {
      // The engine's own formats are compiled only into an engine that prints them.
      if constexpr (PrintHas(Features, PrintGuid)) {
        CONST UINT8 *Guid = (CONST UINT8 *)(UINTN)NextSlot(ArgList);
        if (Guid == NULL_POINTER) {
          Text = "<null guid>";
        } else {
          Text = FormatScratch<Features>(
              ValueBuffer, PrintLibDetail::kGuidFormat,
              (UINT32)Guid[0] | (UINT32)Guid[1] << 8 | (UINT32)Guid[2] << 16 | (UINT32)Guid[3] << 24,
              (UINT32)Guid[4] | (UINT32)Guid[5] << 8, (UINT32)Guid[6] | (UINT32)Guid[7] << 8, Guid[8],
              Guid[9], Guid[10], Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
        }
      }
    } else if (Is(PrintTime, 't')) {
      if constexpr (PrintHas(Features, PrintTime)) {
        // EFI_TIME: year (16 bits) at 0, month, day, hour and minute at 2 to 5.
        CONST UINT8 *Time = (CONST UINT8 *)(UINTN)NextSlot(ArgList);
        if (Time == NULL_POINTER) {
          Text = "<null time>";
        } else {
          Text = FormatScratch<Features>(ValueBuffer, PrintLibDetail::kTimeFormat, (UINT32)Time[2],
                                         (UINT32)Time[3], (UINT32)Time[0] | (UINT32)Time[1] << 8,
                                         (UINT32)Time[4], (UINT32)Time[5]);
        }
      }
    } else if (Is(PrintStatus, 'r')) {
      if constexpr (PrintHas(Features, PrintStatus)) {
        CONST UINT64 Status = NextSlot(ArgList);
        CONST UINT64 Code = Status & ~PRINT_ERROR_BIT;
        Text = nullptr;
        if ((Status & PRINT_ERROR_BIT) != 0) {
          if (Code >= 1 && Code <= PRINT_LAST_NAMED_ERROR) {
            Text = mStatusNames[Code + PRINT_STATUS_WARNINGS];
          }
        } else if (Status <= PRINT_STATUS_WARNINGS) {
          Text = mStatusNames[Status];
        }
        if (Text == NULL_POINTER) {
          Text = FormatScratch<Features>(ValueBuffer, PrintLibDetail::kStatusFormat, (UINT32)Status);
        }
      }
    } else if (Is(PrintLineEnds, '\n')) {
      // A line end is "\r\n"; a '\r' right after the '\n' belongs to it.
      Text = "\r\n";
      if (CharacterAt(Format + FormatWidth, FormatWidth) == '\r') {
        Format += FormatWidth;
      }
    } else if (Is(PrintLineEnds, '\r')) {
      if (CharacterAt(Format + FormatWidth, FormatWidth) == '\n') {
        Format += FormatWidth;
        Text = "\r\n";
      } else {
        Text = "\r";
      }
    } else if (Is(PrintFormatEnd, '\0')) {
      // The format ends inside the conversion: nothing but the width fill, and the
      // format ends with it.
      Text = "";
      Precision = 0;
    } else if constexpr (PrintHas(Features, PrintItself)) {
      // Not a conversion, '%' included: the character itself.
      CharacterText[0] = (CHAR8)Character;
      CharacterText[1] = (CHAR8)(Character >> 8);
      CharacterText[2] = CharacterText[3] = '\0';
      TextWidth = 2;
    } else {
      // Every character the format may hold has been handled above: the format was
      // checked against Features when compiled.
      __builtin_unreachable();
    }

    if (!IsNumber) {
      CONST UINTN Limit = IsSet(PRINT_PRECISION) ? Precision : MAX_ADDRESS;
      while (Count < Limit && CharacterAt(Text + Count * TextWidth, TextWidth) != 0) {
        Count++;
      }
    }

    // Lay the element out: fill to the width on the left (or right, with '-'); a number
    // is its prefix, zeros up to the precision and its digits with any separators, a
    // text is blanks up to the precision and its characters. Nothing is written at or
    // past EndBuffer: the fills stop there (FillChars), every single character is
    // written only below it.
    CONST UINTN Shown = Precision > Count ? Precision : Count;
    CONST BOOLEAN Pad = IsSet(PRINT_PAD_TO_WIDTH) && Width > Shown;
    CONST BOOLEAN Left = IsSet(PRINT_LEFT_JUSTIFY);
    if (Pad && !Left) {
      Buffer = FillChars(Buffer, EndBuffer, (INTN)(Width - Shown), ' ', Increment);
    }
    if (IsNumber) {
      if (Prefix != '\0' && Buffer < EndBuffer) {
        Buffer = PutCharacter(Buffer, (UINT8)Prefix, Increment);
      }
      if (Shown > Count) {
        Buffer = FillChars(Buffer, EndBuffer, (INTN)(Shown - Count), '0', Increment);
      }
      CONST BOOLEAN Separators = IsSet(PRINT_COMMA_TYPE);
      for (UINTN Digit = DigitCount; Digit > 0 && Buffer < EndBuffer; Digit--) {
        Buffer = PutCharacter(Buffer, (UINT8)ValueBuffer[Digit], Increment);
        if (Separators && Digit > 1 && (Digit - 1) % 3 == 0 && Buffer < EndBuffer) {
          Buffer = PutCharacter(Buffer, ',', Increment);
        }
      }
    } else {
      if (Shown > Count) {
        Buffer = FillChars(Buffer, EndBuffer, (INTN)(Shown - Count), ' ', Increment);
      }
      for (UINTN Index = 0; Index < Count && Buffer < EndBuffer; Index++) {
        Buffer = PutCharacter(Buffer, CharacterAt(Text + Index * TextWidth, TextWidth), Increment);
      }
    }
    if (Pad && Left) {
      Buffer = FillChars(Buffer, EndBuffer, (INTN)(Width - Shown), ' ', Increment);
    }

    if (!PrintHas(Features, PrintFormatEnd) || Character != '\0') {
      Format += FormatWidth;
      Character = CharacterAt(Format, FormatWidth);
    }
  }
  return Buffer;
}

// PrintToUtf16List by the engine with Features: the same checks of the buffer and the
// output, none of the format. The format must use no other feature, the engine has no
// code for one: PrintToUtf16 below checks a literal format when compiled.
template <PRINT_FEATURES Features>
UINTN PrintToUtf16Within(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                         ARG_LIST *ArgList) {
  // clang-format off
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  // clang-format on
  CHAR8 *CONST Buffer = (CHAR8 *)StartOfBuffer;
  BufferSize >>= 1; // the engine counts in characters; an odd last byte is never used
  if (BufferSize == 0) {
    return 0;
  }
  ASSERT_OR_RETURN(Buffer != NULL_POINTER, 0);
  CHAR8 *CONST End =
      FormatElements<Features>(Buffer, PrintBufferEnd(Buffer, BufferSize, 2),
                               PRINT_OUTPUT_UTF16 | PRINT_FORMAT_UTF16, (CONST CHAR8 *)FormatString, ArgList);
  End[0] = End[1] = '\0';
  // clang-format off
  ASSERT (StrSize ((CHAR16 *) Buffer) != 0);
  // clang-format on
  return (UINTN)(End - Buffer) / 2;
}

// PrintToUtf16 by the engine with Features, for a literal format that uses no other
// feature: one that does is rejected when compiled.
template <PRINT_FEATURES Features, class... Args>
inline UINTN PrintToUtf16(CHAR16 *StartOfBuffer, UINTN BufferSize,
                          PRINT_FORMAT_WITHIN<Features, CHAR16, NON_DEDUCED<Args>...> FormatString,
                          Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  return PrintToUtf16Within<Features>(StartOfBuffer, BufferSize, FormatString.Text, &List);
}

#endif // PRINT_ENGINE_H_
