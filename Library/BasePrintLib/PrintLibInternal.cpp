// The formatting engine. One pass over the format: each element (a plain character, a
// line end or a conversion) is laid out and written, never at or past the buffer's
// last character; that one is kept for the terminator, so the output is always the
// first (size - 1) characters of the whole text.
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

// The status bit that marks an error, and the last error the table names.
#define PRINT_ERROR_BIT 0x8000000000000000ULL
#define PRINT_LAST_NAMED_ERROR (ARRAY_SIZE(mStatusNames) - 1 - PRINT_STATUS_WARNINGS)

// One character of a text of Width (1 or 2) bytes per character, little-endian, read
// byte by byte so that a text may lie at any address.
STATIC inline UINTN CharacterAt(CONST CHAR8 *Text, UINTN Width) {
  UINTN Character = (UINT8)Text[0];
  if (Width == 2) {
    Character |= (UINTN)(UINT8)Text[1] << 8;
  }
  return Character;
}

// Every argument of the engine takes one 8-byte slot: ArgListTake of 8 bytes, in one
// little-endian load (the firmware runs on x86 only).
STATIC inline UINT64 NextSlot(ARG_LIST *ArgList) {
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
STATIC inline CHAR8 *PutCharacter(CHAR8 *Buffer, UINTN Character, INTN Increment) {
  Buffer[0] = (CHAR8)Character;
  if (Increment != 1) {
    Buffer[1] = (CHAR8)(Character >> 8);
  }
  return Buffer + Increment;
}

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
  // A size that reaches past the top of the address space (a caller's way of saying
  // "no limit") ends there, so that the end of the buffer is an address, and no farther
  // than a pointer offset reaches (half the address space).
  UINTN Room = (MAX_ADDRESS - (UINTN)Buffer) / (UINTN)Increment;
  if (Room > (MAX_ADDRESS >> 1) / (UINTN)Increment) {
    Room = (MAX_ADDRESS >> 1) / (UINTN)Increment;
  }
  if (BufferSize - 1 > Room) {
    BufferSize = Room + 1;
  }
  CHAR8 *CONST EndBuffer = Buffer + (BufferSize - 1) * (UINTN)Increment;
  CHAR8 *CONST OriginalBuffer = Buffer;

  UINTN FormatWidth;
  if ((Flags & PRINT_FORMAT_UTF16) != 0) {
    FormatWidth = 2;
    // clang-format off
    ASSERT (StrSize ((CHAR16 *) Format) != 0);
    // clang-format on
  } else {
    FormatWidth = 1;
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

  CHAR8 ValueBuffer[PRINT_VALUE_BUFFER_CHARS];
  CHAR8 CharacterText[4]; // one UTF-16 character and its terminator
  UINTN Character = CharacterAt(Format, FormatWidth);
  while (Character != 0) {
    if (Buffer >= EndBuffer) {
      break;
    }

    // A plain character is an element of its own text, laid out as it is.
    if (Character != '%' && Character != '\n' && Character != '\r') {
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
        if ((Flags & PRINT_AFTER_DOT) != 0) {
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
        switch (Character) {
        case '-':
          Flags |= PRINT_LEFT_JUSTIFY;
          break;
        case '+':
          Flags |= PRINT_PREFIX_SIGN;
          break;
        case ' ':
          Flags |= PRINT_PREFIX_BLANK;
          break;
        case ',':
          Flags |= PRINT_COMMA_TYPE;
          break;
        case 'l':
        case 'L':
          Flags |= PRINT_LONG_TYPE;
          break;
        case '.':
          Flags |= PRINT_AFTER_DOT;
          break;
        case '*':
          SetWidthOrPrecision((UINTN)NextSlot(ArgList));
          break;
        default:
          if (Character >= '0' && Character <= '9') {
            if (Character == '0' && (Flags & PRINT_AFTER_DOT) == 0) {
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
          break;
        }
      }
    }

    // Character is now the conversion character, or a line end of the plain text.
    switch (Character) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p': {
      UINT64 Value = NextSlot(ArgList);
      if (Character == 'p') {
        Flags &= ~(UINTN)(PRINT_PREFIX_SIGN | PRINT_PREFIX_BLANK);
        Flags |= PRINT_LONG_TYPE | PRINT_PREFIX_ZERO;
      } else if ((Flags & PRINT_LONG_TYPE) == 0) {
        Value = (UINT64)(INT64)(INT32)(UINT32)Value;
      }
      if ((Flags & PRINT_PREFIX_BLANK) != 0) {
        Prefix = ' ';
      }
      if ((Flags & PRINT_PREFIX_SIGN) != 0) {
        Prefix = '+';
      }

      UINTN Radix;
      if (Character == 'd' || Character == 'u') {
        Radix = 10;
        if ((Flags & PRINT_COMMA_TYPE) != 0) {
          Flags &= ~(UINTN)PRINT_PREFIX_ZERO;
          Precision = 1;
        }
        if (Character == 'u') {
          Prefix = (Flags & PRINT_PREFIX_BLANK) != 0 ? ' ' : '\0';
          if ((Flags & PRINT_LONG_TYPE) == 0) {
            Value &= MAX_UINT32;
          }
        } else if ((INT64)Value < 0) {
          Prefix = '-';
          Value = 0 - Value;
        }
      } else {
        Radix = 16;
        Flags &= ~(UINTN)PRINT_COMMA_TYPE;
        if ((Flags & PRINT_LONG_TYPE) == 0 && (INT64)Value < 0) {
          Value &= MAX_UINT32;
        }
        if (Character == 'X') {
          Flags |= PRINT_PREFIX_ZERO;
        }
      }

      DigitCount = (UINTN)(ValueToDigits(ValueBuffer, Value, Radix) - ValueBuffer);
      if (Value == 0 && Precision == 0) {
        DigitCount = 0;
      }
      Count = DigitCount;
      if ((Flags & PRINT_COMMA_TYPE) != 0 && Count > 0) {
        Count += (Count - 1) / 3;
      }
      if (Prefix != '\0') {
        Count++;
        Precision++;
      }
      if ((Flags & (PRINT_PREFIX_ZERO | PRINT_LEFT_JUSTIFY | PRINT_PAD_TO_WIDTH | PRINT_PRECISION)) ==
          (PRINT_PREFIX_ZERO | PRINT_PAD_TO_WIDTH)) {
        Precision = Width;
      }
      IsNumber = TRUE;
      break;
    }

    case 'c': {
      UINTN Unit = (UINTN)(NextSlot(ArgList) & MAX_UINT16);
      CharacterText[0] = (CHAR8)Unit;
      CharacterText[1] = (CHAR8)(Unit >> 8);
      CharacterText[2] = CharacterText[3] = '\0';
      TextWidth = 2;
      break;
    }

    case 's':
    case 'S':
    case 'a':
      Text = (CONST CHAR8 *)(UINTN)NextSlot(ArgList);
      if (Text == NULL_POINTER) {
        Text = "<null string>";
      } else if (Character != 'a') {
        TextWidth = 2;
      }
      if ((Flags & PRINT_PRECISION) == 0) {
        Precision = 0;
      }
      break;

    case 'g': {
      CONST UINT8 *Guid = (CONST UINT8 *)(UINTN)NextSlot(ArgList);
      if (Guid == NULL_POINTER) {
        Text = "<null guid>";
        break;
      }
      PrintToAscii(ValueBuffer, PRINT_VALUE_BUFFER_CHARS, 0,
                   "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                   (UINT32)Guid[0] | (UINT32)Guid[1] << 8 | (UINT32)Guid[2] << 16 | (UINT32)Guid[3] << 24,
                   (UINT32)Guid[4] | (UINT32)Guid[5] << 8, (UINT32)Guid[6] | (UINT32)Guid[7] << 8, Guid[8],
                   Guid[9], Guid[10], Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
      Text = ValueBuffer;
      break;
    }

    case 't': {
      // EFI_TIME: year (16 bits) at 0, month, day, hour and minute at 2 to 5.
      CONST UINT8 *Time = (CONST UINT8 *)(UINTN)NextSlot(ArgList);
      if (Time == NULL_POINTER) {
        Text = "<null time>";
        break;
      }
      PrintToAscii(ValueBuffer, PRINT_VALUE_BUFFER_CHARS, 0, "%02d/%02d/%04d  %02d:%02d", (UINT32)Time[2],
                   (UINT32)Time[3], (UINT32)Time[0] | (UINT32)Time[1] << 8, (UINT32)Time[4], (UINT32)Time[5]);
      Text = ValueBuffer;
      break;
    }

    case 'r': {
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
        PrintToAscii(ValueBuffer, PRINT_VALUE_BUFFER_CHARS, 0, "%08X", (UINT32)Status);
        Text = ValueBuffer;
      }
      break;
    }

    case '\n':
      // A line end is "\r\n"; a '\r' right after the '\n' belongs to it.
      Text = "\r\n";
      if (CharacterAt(Format + FormatWidth, FormatWidth) == '\r') {
        Format += FormatWidth;
      }
      break;

    case '\r':
      if (CharacterAt(Format + FormatWidth, FormatWidth) == '\n') {
        Format += FormatWidth;
        Text = "\r\n";
      } else {
        Text = "\r";
      }
      break;

    case '\0':
      // The format ends inside the conversion: nothing but the width fill, and the
      // format ends with it.
      Text = "";
      Precision = 0;
      break;

    default:
      // Not a conversion, '%' included: the character itself.
      CharacterText[0] = (CHAR8)Character;
      CharacterText[1] = (CHAR8)(Character >> 8);
      CharacterText[2] = CharacterText[3] = '\0';
      TextWidth = 2;
      break;
    }

    if (!IsNumber) {
      CONST UINTN Limit = (Flags & PRINT_PRECISION) != 0 ? Precision : MAX_ADDRESS;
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
    CONST BOOLEAN Pad = (Flags & PRINT_PAD_TO_WIDTH) != 0 && Width > Shown;
    CONST BOOLEAN Left = (Flags & PRINT_LEFT_JUSTIFY) != 0;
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
      CONST BOOLEAN Separators = (Flags & PRINT_COMMA_TYPE) != 0;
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

    if (Character != '\0') {
      Format += FormatWidth;
      Character = CharacterAt(Format, FormatWidth);
    }
  }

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
