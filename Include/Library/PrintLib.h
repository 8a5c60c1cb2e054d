// Formatted printing into UTF-16 buffers of fixed size (BasePrintLib).
//
// The format grammar is the firmware's own, not C's printf: after '%' come the flags
// '-' (left-justify), '+' and ' ' (sign prefix of numbers), ',' (thousands separators),
// '0' (zero fill), 'l'/'L' (64-bit argument), a width, '.' and a precision, where '*'
// takes a width or precision from the arguments; then one conversion character:
//   d u x X p   signed, unsigned, hexadecimal (upper-case digits, 'X' zero-filled), pointer
//   c           one UTF-16 character
//   s S a       UTF-16 text, UTF-16 text, 8-bit text ("<null string>" for a null pointer)
//   g t r       GUID in registry form, EFI_TIME as month/day/year hour:minute, status name
//   \n \r       a line end, "\r\n" or "\r" (as outside a conversion)
// Any other character, '%' included, prints itself and takes no argument. The text is
// cut at the end of the buffer and always terminated.
//
// Arguments travel in the argument list of ArgList.h with one 8-byte slot each, in
// every build: a 32-bit integer is sign- or zero-extended as its type is, a pointer
// zero-extended. A literal format is checked against its arguments when compiled.
//
// The library's engine has the whole grammar. A caller whose formats are literals may
// build a copy of the engine with only the features they use (PRINT_FEATURES below,
// PrintToUtf16<Features> in Library/PrintEngine.h).
#ifndef PRINT_LIB_H_
#define PRINT_LIB_H_

#include "Base.h"
#include "Library/ArgList.h"
#include "Library/BaseLib.h"

// The print grammar as far as arguments go. After a '%', the flags, digits, 'l'/'L' and
// '.' are passed over, every '*' names one argument, the end of the format ends the
// conversion and the format, and any other character is the conversion character.
// OnConversion (Character, Long) is called for each '*' and each conversion character,
// in order; the walk stops, returning FALSE, as soon as it returns FALSE.
template <class CHARACTER, class ON_CONVERSION>
constexpr BOOLEAN WalkPrintFormat(CONST CHARACTER *Format, ON_CONVERSION &&OnConversion) {
  for (; *Format != 0; Format++) {
    if (*Format != '%') {
      continue;
    }
    BOOLEAN Long = FALSE;
    for (Format++;; Format++) {
      CHARACTER Character = *Format;
      if (Character == '-' || Character == '+' || Character == ' ' || Character == ',' || Character == '.' ||
          (Character >= '0' && Character <= '9')) {
        continue;
      }
      if (Character == 'l' || Character == 'L') {
        Long = TRUE;
        continue;
      }
      if (Character == 0) {
        return TRUE;
      }
      if (!OnConversion((CHAR16)Character, Long)) {
        return FALSE;
      }
      if (Character != '*') {
        break;
      }
    }
  }
  return TRUE;
}

namespace PrintLibDetail {

template <class T>
struct POINTEE {
  using Type = void;
};
template <class T>
struct POINTEE<T *> {
  using Type = T;
};

template <class T>
struct IS_TEXT_OF {
  static constexpr UINTN Width = 0;
};
template <>
struct IS_TEXT_OF<CHAR8> {
  static constexpr UINTN Width = 1;
};
template <>
struct IS_TEXT_OF<CONST CHAR8> {
  static constexpr UINTN Width = 1;
};
template <>
struct IS_TEXT_OF<CHAR16> {
  static constexpr UINTN Width = 2;
};
template <>
struct IS_TEXT_OF<CONST CHAR16> {
  static constexpr UINTN Width = 2;
};

// What an argument is: an integer of some size, or a pointer, and for a pointer to
// characters the width of those characters.
struct PRINT_SHAPE {
  bool Pointer;
  bool Integer;
  UINTN Size;
  UINTN TextWidth;
};

template <class T>
constexpr PRINT_SHAPE PrintShapeOf() {
  constexpr ArgListDetail::ARG_SHAPE Shape = ArgListDetail::ShapeOf<T>();
  return PRINT_SHAPE{Shape.Pointer, Shape.Integer, Shape.Size, IS_TEXT_OF<typename POINTEE<T>::Type>::Width};
}

// What each conversion takes from its 8-byte slot.
constexpr bool PrintFits(CHAR16 Conversion, BOOLEAN Long, PRINT_SHAPE Shape) {
  switch (Conversion) {
  case 'd':
  case 'u':
  case 'x':
  case 'X':
    return Shape.Integer && (Long ? Shape.Size == 8 : Shape.Size <= 4);
  case 'p':
    return Shape.Pointer || (Shape.Integer && Shape.Size == 8);
  case 'c':
    return Shape.Integer && Shape.Size <= 4;
  case '*':
    return Shape.Integer;
  case 'r':
    return Shape.Integer && Shape.Size == 8;
  case 'a':
    return Shape.Pointer && Shape.TextWidth != 2; // not a UTF-16 text
  case 's':
  case 'S':
    return Shape.Pointer && Shape.TextWidth != 1; // not an 8-bit text
  default:                                        // 'g', 't'
    return Shape.Pointer;
  }
}

constexpr bool TakesArgument(CHAR16 Conversion) {
  switch (Conversion) {
  case 'd':
  case 'u':
  case 'x':
  case 'X':
  case 'p':
  case 'c':
  case '*':
  case 'r':
  case 'a':
  case 's':
  case 'S':
  case 'g':
  case 't':
    return true;
  default:
    return false;
  }
}

// Checks every argument a literal format names against Shapes.
template <class CHARACTER>
constexpr void CheckPrintFormat(CONST CHARACTER *Format, CONST PRINT_SHAPE *Shapes, UINTN Count) {
  UINTN Taken = 0;
  WalkPrintFormat(Format, [&](CHAR16 Conversion, BOOLEAN Long) -> BOOLEAN {
    if (!TakesArgument(Conversion)) {
      return TRUE;
    }
    if (Taken >= Count || !PrintFits(Conversion, Long, Shapes[Taken])) {
      ArgListDetail::FormatDoesNotMatchArguments();
    }
    Taken++;
    return TRUE;
  });
  if (Taken != Count) {
    ArgListDetail::FormatDoesNotMatchArguments();
  }
}

} // namespace PrintLibDetail

// What a print engine can print: each feature is a piece of the grammar, and the code
// for it. A set of features, those a format uses or those an engine is built with, is
// their union.
enum PRINT_FEATURES : UINT32 {
  PrintLineEnds = 1u << 0,    // '\n' and '\r', in the text or after a '%'
  PrintLeftJustify = 1u << 1, // '-'
  PrintSignPrefix = 1u << 2,  // '+'
  PrintBlankPrefix = 1u << 3, // ' '
  PrintSeparators = 1u << 4,  // ','
  PrintLong = 1u << 5,        // 'l' or 'L'
  PrintZeroFill = 1u << 6,    // digits that start with '0' before any '.'
  PrintDigits = 1u << 7,      // a width or precision in digits
  PrintArgument = 1u << 8,    // '*': a width or precision from the arguments
  PrintDot = 1u << 9,         // '.': the number after it is a precision
  PrintDecimal = 1u << 10,    // 'd'
  PrintUnsigned = 1u << 11,   // 'u'
  PrintHex = 1u << 12,        // 'x'
  PrintHexZero = 1u << 13,    // 'X'
  PrintPointer = 1u << 14,    // 'p'
  PrintCharacter = 1u << 15,  // 'c'
  PrintUtf16Text = 1u << 16,  // 's' and 'S'
  PrintAsciiText = 1u << 17,  // 'a'
  PrintGuid = 1u << 18,       // 'g'
  PrintTime = 1u << 19,       // 't'
  PrintStatus = 1u << 20,     // 'r'
  PrintItself = 1u << 21,     // a character after '%' that is no conversion, '%' included
  PrintFormatEnd = 1u << 22,  // the end of the format inside a conversion
  PrintEveryFeature = (1u << 23) - 1
};

constexpr PRINT_FEATURES operator|(PRINT_FEATURES Left, PRINT_FEATURES Right) {
  return (PRINT_FEATURES)((UINT32)Left | (UINT32)Right);
}

// Whether Set has any of Features.
constexpr bool PrintHas(PRINT_FEATURES Set, UINT32 Features) {
  return ((UINT32)Set & Features) != 0;
}

// Whether every feature of Set is one of Engine's.
constexpr bool PrintWithin(PRINT_FEATURES Set, PRINT_FEATURES Engine) {
  return ((UINT32)Set & ~(UINT32)Engine) == 0;
}

namespace PrintLibDetail {

// The 8-bit formats the engine prints its own texts with: a GUID, an EFI_TIME and a
// status without a name. An engine with 'g', 't' or 'r' prints these formats too.
inline constexpr CHAR8 kGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
inline constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
inline constexpr CHAR8 kStatusFormat[] = "%08X";

} // namespace PrintLibDetail

// The features Format uses as the engine reads it, with those of the engine's own
// formats for 'g', 't' and 'r': an engine with this set prints Format as the library's
// engine does.
template <class CHARACTER>
constexpr PRINT_FEATURES PrintFeaturesOf(CONST CHARACTER *Format) {
  UINT32 Bits = 0;
  for (; *Format != 0; Format++) {
    if (*Format == '\n' || *Format == '\r') {
      Bits |= PrintLineEnds;
      continue;
    }
    if (*Format != '%') {
      continue;
    }
    BOOLEAN AfterDot = FALSE;
    for (Format++;; Format++) {
      CONST CHARACTER Character = *Format;
      if (Character >= '0' && Character <= '9') {
        Bits |= PrintDigits;
        if (Character == '0' && !AfterDot) {
          Bits |= PrintZeroFill;
        }
        while (Format[1] >= '0' && Format[1] <= '9') {
          Format++;
        }
        continue;
      }
      UINT32 Modifier = 0;
      switch (Character) {
      case '-':
        Modifier = PrintLeftJustify;
        break;
      case '+':
        Modifier = PrintSignPrefix;
        break;
      case ' ':
        Modifier = PrintBlankPrefix;
        break;
      case ',':
        Modifier = PrintSeparators;
        break;
      case 'l':
      case 'L':
        Modifier = PrintLong;
        break;
      case '*':
        Modifier = PrintArgument;
        break;
      case '.':
        Modifier = PrintDot;
        AfterDot = TRUE;
        break;
      }
      if (Modifier != 0) {
        Bits |= Modifier;
        continue;
      }
      switch (Character) {
      case 0:
        return (PRINT_FEATURES)(Bits | PrintFormatEnd);
      case '\n':
      case '\r':
        Bits |= PrintLineEnds;
        break;
      case 'd':
        Bits |= PrintDecimal;
        break;
      case 'u':
        Bits |= PrintUnsigned;
        break;
      case 'x':
        Bits |= PrintHex;
        break;
      case 'X':
        Bits |= PrintHexZero;
        break;
      case 'p':
        Bits |= PrintPointer;
        break;
      case 'c':
        Bits |= PrintCharacter;
        break;
      case 's':
      case 'S':
        Bits |= PrintUtf16Text;
        break;
      case 'a':
        Bits |= PrintAsciiText;
        break;
      case 'g':
        Bits |= PrintGuid | PrintFeaturesOf(PrintLibDetail::kGuidFormat);
        break;
      case 't':
        Bits |= PrintTime | PrintFeaturesOf(PrintLibDetail::kTimeFormat);
        break;
      case 'r':
        Bits |= PrintStatus | PrintFeaturesOf(PrintLibDetail::kStatusFormat);
        break;
      default:
        Bits |= PrintItself;
        break;
      }
      break;
    }
  }
  return (PRINT_FEATURES)Bits;
}

namespace PrintLibDetail {

// Reached only when a literal format uses a feature its engine is built without; being
// neither constexpr nor defined, it turns that into a compile-time error naming it.
void FormatNeedsWhatTheEngineLacks();

// Reached only when a literal format is longer than the string limit its engine
// measures formats with (BaseLib.h), which the library's engine checks at run time.
void FormatIsLongerThanTheStringLimit();

} // namespace PrintLibDetail

// A literal format of CHARACTER (CHAR16 for the public entries, CHAR8 inside the
// engine), checked at compile time against the argument types, against the features
// of the engine that prints it, and against the string limit.
template <PRINT_FEATURES Engine, class CHARACTER, class... Args>
struct PRINT_FORMAT_WITHIN {
  CONST CHARACTER *Text;

  template <UINTN N>
  consteval PRINT_FORMAT_WITHIN(const CHARACTER (&Literal)[N]) : Text(Literal) {
    constexpr PrintLibDetail::PRINT_SHAPE Shapes[] = {PrintLibDetail::PrintShapeOf<Args>()...,
                                                      {false, false, 0, 0}};
    PrintLibDetail::CheckPrintFormat(Literal, Shapes, sizeof...(Args));
    if (!PrintWithin(PrintFeaturesOf(Literal), Engine)) {
      PrintLibDetail::FormatNeedsWhatTheEngineLacks();
    }
    UINTN Length = 0;
    while (Length < N && Literal[Length] != 0) {
      Length++;
    }
    if (Length > (sizeof(CHARACTER) == 2 ? _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength
                                         : _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)) {
      PrintLibDetail::FormatIsLongerThanTheStringLimit();
    }
  }
};

// A literal format for the library's engine, which has every feature.
template <class CHARACTER, class... Args>
using PRINT_FORMAT = PRINT_FORMAT_WITHIN<PrintEveryFeature, CHARACTER, Args...>;

// A UTF-16 format known only at run time; taken as it is, unchecked.
struct RUNTIME_PRINT_FORMAT {
  CONST CHAR16 *Text;
};

// The arguments of one call, one 8-byte slot each (little-endian, as the engine reads
// them), whatever the width of the build.
template <class... Args>
class PRINT_ARGUMENTS {
public:
  explicit PRINT_ARGUMENTS(Args... Arguments) : mSlots{ArgListDetail::SlotValue(Arguments)...} {}

  ARG_LIST List() const {
    return ARG_LIST{(CONST UINT8 *)mSlots, (CONST UINT8 *)mSlots + sizeof...(Args) * sizeof(UINT64)};
  }

private:
  UINT64 mSlots[sizeof...(Args) > 0 ? sizeof...(Args) : 1];
};

// Formats FormatString with the arguments of ArgList into StartOfBuffer, which holds
// BufferSize bytes (BufferSize / 2 characters; an odd last byte is not used). Writes
// at most BufferSize / 2 - 1 characters and then a zero character; a size below 2
// writes nothing. Returns the characters written before the terminator.
// Asserts that StartOfBuffer and FormatString are at even addresses, that the buffer
// is not null when it has room, and the checks of StrLen on the format and the output.
UINTN EFIAPI PrintToUtf16List(CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString,
                              ARG_LIST *ArgList);

// PrintToUtf16List with the arguments given after a literal format.
template <class... Args>
inline UINTN PrintToUtf16(CHAR16 *StartOfBuffer, UINTN BufferSize,
                          PRINT_FORMAT<CHAR16, NON_DEDUCED<Args>...> FormatString, Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  return PrintToUtf16List(StartOfBuffer, BufferSize, FormatString.Text, &List);
}

// PrintToUtf16List with the arguments given after a format known only at run time.
template <class... Args>
inline UINTN PrintToUtf16(CHAR16 *StartOfBuffer, UINTN BufferSize, RUNTIME_PRINT_FORMAT FormatString,
                          Args... Arguments) {
  PRINT_ARGUMENTS<Args...> Pack(Arguments...);
  ARG_LIST List = Pack.List();
  return PrintToUtf16List(StartOfBuffer, BufferSize, FormatString.Text, &List);
}

#endif // PRINT_LIB_H_
