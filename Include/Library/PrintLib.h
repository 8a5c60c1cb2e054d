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
#ifndef PRINT_LIB_H_
#define PRINT_LIB_H_

#include "Base.h"
#include "Library/ArgList.h"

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

// A literal format of CHARACTER (CHAR16 for the public entries, CHAR8 inside the
// engine), checked against the argument types at compile time.
template <class CHARACTER, class... Args>
struct PRINT_FORMAT {
  CONST CHARACTER *Text;

  template <UINTN N>
  consteval PRINT_FORMAT(const CHARACTER (&Literal)[N]) : Text(Literal) {
    constexpr PrintLibDetail::PRINT_SHAPE Shapes[] = {PrintLibDetail::PrintShapeOf<Args>()...,
                                                      {false, false, 0, 0}};
    PrintLibDetail::CheckPrintFormat(Literal, Shapes, sizeof...(Args));
  }
};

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
