// Formatted printing into UTF-16 buffers: the grammar case by case, truncation at every
// small size, the failed checks, the engine's 8-bit modes, the typed front end, and the
// status-code listener expanding debug records into the engine's text.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "LibraryFixture.h"
#include "PrintLibInternal.h"

namespace {

std::u16string Widen(std::string_view text) {
  std::u16string wide;
  for (char character : text) {
    wide += static_cast<char16_t>(static_cast<uint8_t>(character));
  }
  return wide;
}

// The bytes of a format or text placed one byte past an even address.
template <size_t N>
struct OddPlaced {
  explicit OddPlaced(const uint8_t (&bytes)[N]) { std::memcpy(storage + 1, bytes, N); }
  const void *At() const { return storage + 1; }
  alignas(8) uint8_t storage[N + 1] = {};
};

// FC00558C-3554-4033-99FF-09949A1687A8 as it lies in memory, and 7 March 2016 09:05:59
// as an EFI_TIME (year, month, day, hour, minute, second), each at an odd address.
const OddPlaced kGuid({0x8C, 0x55, 0x00, 0xFC, 0x54, 0x35, 0x33, 0x40, 0x99, 0xFF, 0x09, 0x94, 0x9A, 0x16,
                       0x87, 0xA8});
const OddPlaced kTime({0xE0, 0x07, 3, 7, 9, 5, 59, 0});
const OddPlaced kOddUtf16({'o', 0, 'd', 0, 'd', 0, 0, 0});

constexpr uint64_t kError = 0x8000000000000000ull;

struct Case {
  std::u16string format;
  std::vector<uint64_t> slots; // the argument list, one 8-byte slot each
  std::u16string expected;
};

class PrintLibTest : public LibraryTest {
protected:
  // The text PrintToUtf16List writes into a roomy buffer; its count must match it.
  std::u16string Print(const std::u16string &format, const std::vector<uint64_t> &slots) {
    std::vector<CHAR16> buffer(512, u'\xA5A5');
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                     reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
    const UINTN count = PrintToUtf16List(buffer.data(), buffer.size() * 2, format.c_str(), &list);
    const std::u16string text(buffer.data());
    EXPECT_EQ(count, text.size()) << "the count is the length of the text";
    return text;
  }

  void ExpectCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      EXPECT_EQ(Print(c.format, c.slots), c.expected) << std::string(c.format.begin(), c.format.end());
    }
    EXPECT_TRUE(board_.Listener().Records().empty()) << "no check failed";
  }
};

TEST_F(PrintLibTest, NumbersTakeTheirSlotAndLayOutWithSignsZerosAndSeparators) {
  ExpectCases({
      // The prompt's counters: width 4, signed 64-bit.
      {u"[%*ld]", {4, 7}, u"[   7]"},
      {u"[%*ld]", {4, 1234}, u"[1234]"},
      {u"[%*ld]", {4, 12345}, u"[12345]"},
      {u"[%*ld]", {4, static_cast<uint64_t>(-3)}, u"[  -3]"},
      {u"[%*ld]", {4, 0}, u"[   0]"},
      // Without 'l' only the low half of the slot counts, sign-extended.
      {u"%d %u %x",
       {0xAAAAAAAA80000000, 0xAAAAAAAA80000000, 0xAAAAAAAA80000000},
       u"-2147483648 2147483648 80000000"},
      {u"%ld %lu %lX",
       {0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
       u"-9223372036854775808 18446744073709551615 FFFFFFFFFFFFFFFF"},
      {u"%d|%.0d|%5.0d|%+.0d|%.3d", {0, 0, 0, 0, 0}, u"0||     |+|000"},
      // Hexadecimal is upper case; 'X' fills with zeros, 'x' with blanks.
      {u"%x %X|%4x|%4X|%-4X|", {255, 255, 255, 255, 255}, u"FF FF|  FF|00FF|FF  |"},
      // Signs come before the zeros of a zero fill or a precision.
      {u"%05d|%.3d|%+05d|% 05d|%-+5d|",
       {static_cast<uint64_t>(-42), static_cast<uint64_t>(-5), 42, 42, 42},
       u"-0042|-005|+0042| 0042|+42  |"},
      {u"%05.3d|%+d|% +d|%+ d", {7, 0, 7, 7}, u"  007|+0|+7|+7"},
      // 'u' ignores '+' but keeps a blank; 'x' keeps both; 'p' neither.
      {u"%+u|% u|%+x|% x|%+ p", {7, 7, 255, 255, 255}, u"7| 7|+FF| FF|FF"},
      {u"%p|%16p|%-8p|", {0x1000, 0x1000, 0x1000}, u"1000|0000000000001000|1000    |"},
      // Separators: a comma per full group of three below the top digit; zero fill and
      // precision give way; hexadecimal has none.
      {u"%,d|%,d|%,d|%,d|%,u",
       {1234567, static_cast<uint64_t>(-1234), 999, 1000, 0},
       u"1,234,567|-1,234|999|1,000|0"},
      {u"%,ld", {0x8000000000000000}, u"-9,223,372,036,854,775,808"},
      {u"%,08d|%,.6d|%,x|%-,8d|", {1234, 12, 0x12345, 1234}, u"   1,234|12|12345|1,234   |"},
      // '*' takes the width and then the precision; a later width replaces an earlier.
      {u"%*.*d|%-*d|%5-3d|", {6, 3, 5, 4, 7, 9}, u"   005|7   |9  |"},
      {u"%0*d|%.*d", {5, 42, 4, 42}, u"00042|0042"},
  });
}

TEST_F(PrintLibTest, TextsAndFirmwareConversionsLayOutAsTexts) {
  static const CHAR8 kAbcdef[] = "abcdef";
  static const CHAR16 kWide[] = u"w\u00E9de";
  static const CHAR8 kHighBytes[] = "\xE9t\xE9";
  ExpectCases({
      {u"%s|%S|%a|%a",
       {Address(kWide), Address(kWide), Address(kAbcdef), Address(kHighBytes)},
       u"w\u00E9de|w\u00E9de|abcdef|\u00E9t\u00E9"},
      {u"%s", {Address(kOddUtf16.At())}, u"odd"},
      // A precision cuts a text; one beyond its length pads it on the left.
      {u"%.10a|%5.2a|%.0a|%-6.2a|%.3s|",
       {Address(kAbcdef), Address(kAbcdef), Address(kAbcdef), Address(kAbcdef), Address(kWide)},
       u"    abcdef|   ab||ab    |w\u00E9d|"},
      {u"%s|%S|%a|%g|%t",
       {0, 0, 0, 0, 0},
       u"<null string>|<null string>|<null string>|<null guid>|<null time>"},
      {u"%.4a|%14s|", {0, 0}, u"<nul| <null string>|"},
      {u"%g", {Address(kGuid.At())}, u"FC00558C-3554-4033-99FF-09949A1687A8"},
      {u"[%40g]", {Address(kGuid.At())}, u"[    FC00558C-3554-4033-99FF-09949A1687A8]"},
      {u"%t|%-19t|", {Address(kTime.At()), Address(kTime.At())}, u"03/07/2016  09:05|03/07/2016  09:05  |"},
      // A character: the low 16 bits of its slot; the character 0 shows as a blank.
      {u"%c|%c|%c|%3c|%-3c|", {0x12340041, 0, 0x263A, 'x', 'y'}, u"A| |\u263A|  x|y  |"},
      {u"%r|%10r|%.3r", {0, 2, kError | 14}, u"Success|Warning Delete Failure|Not"},
  });
}

TEST_F(PrintLibTest, EveryStatusHasItsNameOrItsLow32BitsInHexadecimal) {
  static const char16_t *const kNames[] = {
      u"Success",
      u"Warning Unknown Glyph",
      u"Warning Delete Failure",
      u"Warning Write Failure",
      u"Warning Buffer Too Small",
      u"Warning Stale Data",
      u"Load Error",
      u"Invalid Parameter",
      u"Unsupported",
      u"Bad Buffer Size",
      u"Buffer Too Small",
      u"Not Ready",
      u"Device Error",
      u"Write Protected",
      u"Out of Resources",
      u"Volume Corrupt",
      u"Volume Full",
      u"No Media",
      u"Media changed",
      u"Not Found",
      u"Access Denied",
      u"No Response",
      u"No mapping",
      u"Time out",
      u"Not started",
      u"Already started",
      u"Aborted",
      u"ICMP Error",
      u"TFTP Error",
      u"Protocol Error",
      u"Incompatible Version",
      u"Security Violation",
      u"CRC Error",
      u"End of Media",
      u"Reserved (29)",
      u"Reserved (30)",
      u"End of File",
      u"Invalid Language",
      u"Compromised Data",
  };
  std::vector<Case> cases;
  for (uint64_t warning = 0; warning <= 5; warning++) {
    cases.push_back({u"%r", {warning}, kNames[warning]});
  }
  for (uint64_t error = 1; error <= 33; error++) {
    cases.push_back({u"%r", {kError | error}, kNames[error + 5]});
  }
  // Outside the table: the low 32 bits as exactly 8 digits.
  cases.push_back({u"%r", {6}, u"00000006"});
  cases.push_back({u"%r", {kError}, u"00000000"});
  cases.push_back({u"%r", {kError | 34}, u"00000022"});
  cases.push_back({u"%r", {kError | 0x20000002}, u"20000002"});
  cases.push_back({u"%r", {kError | (uint64_t{1} << 40) | 2}, u"00000002"});
  cases.push_back({u"%r", {0x100000001}, u"00000001"});
  cases.push_back({u"%r", {0xFFFFFFFFFFFFFFFF}, u"FFFFFFFF"});
  ExpectCases(cases);
}

TEST_F(PrintLibTest, LineEndsUnknownConversionsAndTheEndOfTheFormat) {
  ExpectCases({
      // '\n' and '\r' pair up into "\r\n" whichever comes first; a lone '\r' stays.
      {u"a\nb|a\n\rb|a\r\nb|a\rb|a\n\n|\r\r\n", {}, u"a\r\nb|a\r\nb|a\r\nb|a\rb|a\r\n\r\n|\r\r\n"},
      {u"%\n|%5\r|%-4\n\r|", {}, u"\r\n|    \r|\r\n  |"},
      // No 'i', no '#': a character that is no conversion prints itself and takes no
      // argument, so the next conversion still gets the first slot.
      {u"%%|%i|%q|%5q|%-3%|%#x|%i%d", {7}, u"%|i|q|    q|%  |#x|i7"},
      // The end of the format ends a conversion: nothing but its width fill.
      {u"ab%", {}, u"ab"},
      {u"ab%l", {}, u"ab"},
      {u"ab%5", {}, u"ab     "},
      {u"ab%-5", {}, u"ab     "},
      {u"ab%.3", {}, u"ab"},
      {u"ab%*", {3}, u"ab   "},
      {u"\u00E9\u2192%d", {5}, u"\u00E9\u21925"},
  });
}

// Every byte size from 0 up past the whole text: the first (size / 2 - 1) characters
// and a terminator, nothing written after it, nothing at all below 2 bytes.
TEST_F(PrintLibTest, TruncationAtEverySizeKeepsThePrefixAndTheTerminatorInside) {
  static const CHAR8 kText[] = "text";
  const Case cases[] = {
      {u"Count%*ld|%s|\n", {6, static_cast<uint64_t>(-1234567), Address(u"wide")}, {}},
      {u"%,d|%-6X|%r", {1234567, 0xAB, kError | 14}, {}},
      {u"%g %t|%5a", {Address(kGuid.At()), Address(kTime.At()), Address(kText)}, {}},
  };
  for (const Case &c : cases) {
    const std::u16string whole = Print(c.format, c.slots);
    for (size_t size = 0; size <= 2 * whole.size() + 3; size++) {
      std::vector<uint8_t> bytes(2 * whole.size() + 8, 0xA5);
      ARG_LIST list = {reinterpret_cast<const UINT8 *>(c.slots.data()),
                       reinterpret_cast<const UINT8 *>(c.slots.data() + c.slots.size())};
      const UINTN count =
          PrintToUtf16List(reinterpret_cast<CHAR16 *>(bytes.data()), size, c.format.c_str(), &list);

      std::vector<uint8_t> expected(bytes.size(), 0xA5);
      const size_t characters = size / 2;
      const size_t kept = characters == 0 ? 0 : std::min(characters - 1, whole.size());
      if (characters > 0) {
        std::memcpy(expected.data(), whole.data(), 2 * kept);
        expected[2 * kept] = expected[2 * kept + 1] = 0;
      }
      EXPECT_EQ(count, kept) << "size " << size;
      EXPECT_EQ(bytes, expected) << "size " << size;
    }
  }
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// A size with no limit in it, up to the whole address space: the text and its terminator
// as in a roomy buffer, the end of the buffer computed without overflowing a pointer.
TEST_F(PrintLibTest, ASizeReachingPastTheAddressSpaceIsNoLimit) {
  for (UINTN size : {UINTN{0x8000000000000002}, UINTN{0xFFFFFFFFFFFFFFFE}, UINTN{0xFFFFFFFFFFFFFFFF}}) {
    std::vector<uint8_t> bytes(16, 0xA5);
    ARG_LIST list = {nullptr, nullptr};
    EXPECT_EQ(PrintToUtf16List(reinterpret_cast<CHAR16 *>(bytes.data()), size, u"a", &list), 1u) << size;
    const std::vector<uint8_t> expected = {'a',  0,    0,    0,    0xA5, 0xA5, 0xA5, 0xA5,
                                           0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(bytes, expected) << size;
  }
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// Any format at all, cut at any size: at most size / 2 - 1 characters and the
// terminator, inside the buffer. Every argument points at a text of zeros, so that any
// conversion may read any slot, as a pointer or as a number (a '*' width then reaches
// far past the buffer).
TEST_F(PrintLibTest, AnyFormatStaysInsideTheBuffer) {
  alignas(16) static const uint8_t kZeros[64] = {};
  const std::vector<uint64_t> slots(8, Address(kZeros));
  const std::u16string alphabet = u"%%%%-+ ,0123456789lL.*duxXpcsSagtr\n\rqi\u00E9";
  std::mt19937 random(0x9E1D);
  for (int round = 0; round < 3000; round++) {
    std::u16string format;
    for (size_t length = random() % 24; length > 0; length--) {
      format += alphabet[random() % alphabet.size()];
    }
    const size_t size = random() % 64;
    std::vector<uint8_t> bytes(size + 8, 0xA5);
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                     reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
    const UINTN count =
        PrintToUtf16List(reinterpret_cast<CHAR16 *>(bytes.data()), size, format.c_str(), &list);

    const std::string shown(format.begin(), format.end());
    if (size < 2) {
      ASSERT_EQ(count, 0u) << shown;
      ASSERT_EQ(bytes, std::vector<uint8_t>(size + 8, 0xA5)) << shown;
      continue;
    }
    ASSERT_LE(count, size / 2 - 1) << shown;
    ASSERT_EQ(bytes[2 * count], 0) << shown;
    ASSERT_EQ(bytes[2 * count + 1], 0) << shown;
    for (size_t index = 2 * count + 2; index < bytes.size(); index++) {
      ASSERT_EQ(bytes[index], 0xA5) << shown << ": byte " << index << " written";
    }
  }
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// Failed checks, with the halt released as by a debugger so that what follows shows:
// nothing is written outside the buffer and nothing is read at a null address.
TEST_F(PrintLibTest, EachFailedCheckNamesItsUnitAndTheCallGoesOnSafely) {
  board_.ReleaseHalts(true);
  alignas(8) static uint8_t output[64];
  alignas(8) static const uint8_t oddFormat[] = {0xEE, 'h', 0, 'i', 0, 0, 0};
  ARG_LIST empty = {nullptr, nullptr};
  const Check oddBuffer = {"PrintLib.cpp", "(((UINTN) (StartOfBuffer)) & 0x01) == 0"};
  const Check oddFormatCheck = {"PrintLib.cpp", "(((UINTN) (FormatString)) & 0x01) == 0"};
  const Check oddString = {"String.cpp", "((UINTN) String & 0x00000001) == 0"};
  const Check nullBuffer = {"PrintLibInternal.cpp", "Buffer != ((void *) 0)"};

  const struct {
    const char *name;
    std::function<UINTN()> call;
    UINTN result;
    std::vector<Check> checks;
    const uint8_t *text; // where the call wrote its text, or null
    std::u16string written;
  } cases[] = {
      {"output at an odd address",
       [&] { return PrintToUtf16List(reinterpret_cast<CHAR16 *>(output + 1), 8, u"ab", &empty); },
       2,
       {oddBuffer, oddString},
       output + 1,
       u"ab"},
      {"format at an odd address",
       [&] {
         return PrintToUtf16List(reinterpret_cast<CHAR16 *>(output), 8,
                                 reinterpret_cast<const CHAR16 *>(oddFormat + 1), &empty);
       },
       2,
       {oddFormatCheck, oddString},
       output,
       u"hi"},
      {"both odd, size 0: checked before anything else",
       [&] {
         return PrintToUtf16List(reinterpret_cast<CHAR16 *>(output + 1), 0,
                                 reinterpret_cast<const CHAR16 *>(oddFormat + 1), &empty);
       },
       0,
       {oddBuffer, oddFormatCheck},
       nullptr,
       {}},
      {"null buffer",
       [&] { return PrintToUtf16List(nullptr, 8, u"x", &empty); },
       0,
       {nullBuffer},
       nullptr,
       {}},
      {"null buffer of 1 byte",
       [&] { return PrintToUtf16List(nullptr, 1, u"x", &empty); },
       0,
       {},
       nullptr,
       {}},
      {"null format",
       [&] { return PrintToUtf16List(reinterpret_cast<CHAR16 *>(output), 8, nullptr, &empty); },
       0,
       {{"String.cpp", "String != ((void *) 0)"}},
       output,
       u""},
      {"radix 0: one digit 0",
       [&] {
         return static_cast<UINTN>(ValueToDigits(reinterpret_cast<CHAR8 *>(output), 5, 0) -
                                   reinterpret_cast<CHAR8 *>(output));
       },
       1,
       {{"DivU64x32Remainder.cpp", "Divisor != 0"}},
       nullptr,
       {}},
  };
  for (const auto &c : cases) {
    board_.Listener().Clear();
    std::memset(output, 0xA5, sizeof(output));
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(ReportedChecks(), c.checks) << c.name;
    if (c.text != nullptr) {
      std::u16string shown;
      for (const uint8_t *at = c.text; at[0] != 0 || at[1] != 0; at += 2) {
        shown += static_cast<char16_t>(at[0] | at[1] << 8);
      }
      EXPECT_EQ(shown, c.written) << c.name;
    }
  }
  EXPECT_EQ(output[1], '0') << "the digit of the radix-0 case";
}

TEST_F(PrintLibTest, AFailedCheckHaltsTheModule) {
  ARG_LIST empty = {nullptr, nullptr};
  const auto assertion = RunToHalt(board_, [&] { PrintToUtf16List(nullptr, 8, u"x", &empty); });
  ASSERT_TRUE(assertion);
  EXPECT_EQ(assertion->file, "PrintLibInternal.cpp");
  EXPECT_EQ(assertion->expression, "Buffer != ((void *) 0)");
}

// The output is measured with StrLen, which allows at most 1,000,000 characters.
TEST_F(PrintLibTest, OutputLongerThanTheStringLimitFailsTheLengthCheck) {
  board_.ReleaseHalts(true);
  std::vector<CHAR16> buffer(1000010);
  const std::vector<uint64_t> slots = {'x'};
  ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                   reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
  EXPECT_EQ(PrintToUtf16List(buffer.data(), buffer.size() * 2, u"%1000001c", &list), 1000001u);
  const std::vector<Check> expected = {
      {"String.cpp", "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"}};
  EXPECT_EQ(ReportedChecks(), expected);
  EXPECT_EQ(buffer[1000000], u'x');
}

// The engine reads and writes either width: the public entry is UTF-16 both ways; the
// engine's own texts, and the listener's records, come from 8-bit formats.
TEST_F(PrintLibTest, EngineModesReadAndWriteEitherCharacterWidth) {
  static const CHAR16 kWide[] = u"\u0141x";
  static const CHAR8 kNarrow[] = "\xE9y";
  const std::vector<uint64_t> slots = {Address(kWide), Address(kNarrow)};
  const struct {
    UINTN flags;
    std::u16string expected;
  } modes[] = {
      {PRINT_FORMAT_UTF16 | PRINT_OUTPUT_UTF16, u"\u00E0[\u0141x|\u00E9y]\r\n"},
      {PRINT_OUTPUT_UTF16, u"\u00E0[\u0141x|\u00E9y]\r\n"},
      {PRINT_FORMAT_UTF16, u"\u00E0[Ax|\u00E9y]\r\n"}, // UTF-16 written as 8 bits keeps the low byte
      {0, u"\u00E0[Ax|\u00E9y]\r\n"},
  };
  for (const auto &mode : modes) {
    const std::u16string format16 = u"\u00E0[%s|%a]\n";
    const std::string format8 = "\xE0[%s|%a]\n";
    const void *format = (mode.flags & PRINT_FORMAT_UTF16) != 0 ? static_cast<const void *>(format16.c_str())
                                                                : static_cast<const void *>(format8.c_str());
    alignas(2) CHAR8 buffer[64];
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                     reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
    const UINTN count = FormatToBuffer(buffer, 32, mode.flags, static_cast<const CHAR8 *>(format), &list);
    const UINTN width = (mode.flags & PRINT_OUTPUT_UTF16) != 0 ? 2 : 1;
    std::u16string text;
    for (UINTN index = 0; index < count; index++) {
      text += static_cast<char16_t>(static_cast<uint8_t>(buffer[width * index]) |
                                    (width == 2 ? static_cast<uint8_t>(buffer[width * index + 1]) << 8 : 0));
    }
    EXPECT_EQ(text, mode.expected) << "flags " << mode.flags;
    EXPECT_EQ(buffer[width * count], 0) << "flags " << mode.flags;
  }
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// The front end puts each argument into an 8-byte slot as its type extends: signed
// types with their sign, unsigned ones and pointers with zeros.
TEST_F(PrintLibTest, FrontEndPacksTypedArgumentsIntoEightByteSlots) {
  CHAR16 buffer[128];
  UINTN count =
      PrintToUtf16(buffer, sizeof(buffer), u"%d|%u|%x|%lX|%c|%a|%s|%p|%r|%*d", -5, 4000000000u, (UINT8)0xAB,
                   0x1122334455667788ull, u'Z', "ascii", u"wide", (void *)0x1000, EFI_NOT_FOUND, (UINTN)4, 7);
  EXPECT_EQ(std::u16string(buffer, count),
            u"-5|4000000000|AB|1122334455667788|Z|ascii|wide|1000|Not Found|   7");

  // The prompt's buffer of 32 bytes.
  CHAR16 prompt[16];
  count = PrintToUtf16(prompt, sizeof(prompt), u"%*ld", (UINTN)4, (INT64)-3);
  EXPECT_EQ(std::u16string(prompt, count), u"  -3");

  count = PrintToUtf16(buffer, sizeof(buffer), RUNTIME_PRINT_FORMAT{u"%lx %lx %lx %d"}, -1, 4294967295u,
                       (INT8)-2, (UINT64)0x1FFFFFFFF);
  EXPECT_EQ(std::u16string(buffer, count), u"FFFFFFFFFFFFFFFF FFFFFFFF FFFFFFFFFFFFFFFE -1");
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// A debug record expanded by the board's listener reads as the engine prints the same
// format and arguments (the listener shows the engine's "\r\n" as the host's '\n').
TEST_F(PrintLibTest, ListenerExpandsDebugRecordsIntoTheEnginesText) {
  static const CHAR16 kWide[] = u"wide";
  static const EFI_GUID kGuidValue = kTestModuleCallerId;
  auto compare = [&](const char *format, auto... arguments) {
    board_.Listener().Clear();
    DebugMessage(DEBUG_ERROR, RUNTIME_FORMAT{format}, arguments...);
    const std::optional<std::string> expanded = board_.Listener().ExpandDebug(LastRecord());

    CHAR16 buffer[256];
    const std::u16string wide = Widen(format);
    const UINTN count =
        PrintToUtf16(buffer, sizeof(buffer), RUNTIME_PRINT_FORMAT{wide.c_str()}, arguments...);
    std::string printed;
    for (UINTN index = 0; index < count; index++) {
      if (buffer[index] == u'\r' && index + 1 < count && buffer[index + 1] == u'\n') {
        continue;
      }
      printed += static_cast<char>(buffer[index]);
    }
    EXPECT_EQ(expanded, printed) << format;
  };
  compare("%d|%5u|%-5x|%05X|%lx|%.3d\n", -42, 7u, 0xABu, 0xCDu, 0x1122334455667788ull, 5);
  compare("%+d|% d|%*d|%-*d|%ld", 1, 2, (UINTN)4, 3, (UINTN)4, 4, (INT64)-5);
  compare("%a|%.2a|%s|%S|%g|%c|%r|%r", "text", "text", kWide, kWide, &kGuidValue, (UINTN)'Q', EFI_NOT_FOUND,
          (EFI_STATUS)6);
  compare("%%|%q|%i|50%", 0);
  compare("a\r\nb\n\rc\rd");
  compare("%p|%16p", (void *)0x1234, (void *)0xABCD);
}

} // namespace
