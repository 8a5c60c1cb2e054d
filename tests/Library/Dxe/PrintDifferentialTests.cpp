// The engine against the host C library's snprintf, on generated formats and values
// from the part of the two grammars that agree: d, u and hexadecimal, 32- and 64-bit,
// with the flags '-', '+', ' ', '0', a width and a precision (literal or '*'), cut at
// generated buffer sizes. Both must give the same text.
//
// Where the grammars differ, the generator stays out by construction:
//   - 'x' prints upper-case digits: the engine's 'x' is compared with printf's 'X';
//   - the engine's 'X' fills with zeros: it is compared with printf's "%0X";
//   - '+' and ' ' on 'u' and hexadecimal: printf ignores them, the engine keeps a blank
//     for 'u' and both for hexadecimal; they are given to 'd' only;
//   - '.' without digits: a precision of 0 for printf, none for the engine; a precision
//     always has digits here;
//   - '*' with a negative value: printf left-justifies or drops the precision, the
//     engine reads an unsigned 64-bit width; '*' values are never negative here;
//   - ',' (separators), 'i', '#', and printf's length modifiers other than "ll" (the
//     engine's 'l'): not generated.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Library/PrintLib.h"
#include "LibraryFixture.h"
#include "PrintLibInternal.h"

namespace {

constexpr size_t kFormats = 4000;

// One generated conversion: its text for each grammar and the slots it takes.
struct Conversion {
  std::string engine;
  std::string printf;
  std::vector<uint64_t> slots;
  std::string expected; // snprintf's text of this conversion
};

class Generator {
public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  Conversion Next() {
    static const char kConversions[] = {'d', 'u', 'x', 'X'};
    const char conversion = kConversions[Below(4)];
    const bool isLong = Below(2) == 0;

    std::string flags;
    const std::string allowed = conversion == 'd' ? "-+ 0" : "-0";
    for (char flag : allowed) {
      if (Below(3) == 0) {
        flags.insert(flags.begin() + static_cast<std::ptrdiff_t>(Below(flags.size() + 1)), flag);
      }
    }

    Conversion c;
    std::string width;
    std::string precision;
    int starWidth = -1;
    int starPrecision = -1;
    switch (Below(5)) {
    case 0:
    case 1:
      break;
    case 2:
    case 3:
      width = std::to_string(1 + Below(30));
      break;
    default:
      width = "*";
      starWidth = static_cast<int>(Below(31));
      c.slots.push_back(static_cast<uint64_t>(starWidth));
      break;
    }
    switch (Below(6)) {
    case 0:
    case 1:
    case 2:
      break;
    case 3:
    case 4:
      precision = "." + std::to_string(Below(26));
      break;
    default:
      precision = ".*";
      starPrecision = static_cast<int>(Below(26));
      c.slots.push_back(static_cast<uint64_t>(starPrecision));
      break;
    }

    const uint64_t value = isLong ? Value64() : Value32();
    c.slots.push_back(value);
    c.engine = "%" + flags + width + precision + (isLong ? "l" : "") + conversion;
    const std::string printfFlags = conversion == 'X' ? flags + "0" : flags;
    c.printf = "%" + printfFlags + width + precision + (isLong ? "ll" : "") +
               (conversion == 'd'   ? 'd'
                : conversion == 'u' ? 'u'
                                    : 'X');
    c.expected = Reference(c.printf, starWidth, starPrecision, conversion == 'd', isLong, value);
    return c;
  }

  // Literal text between conversions: letters, blanks and a line-free punctuation.
  std::string Literal() {
    static const char kCharacters[] = "ab Z|:-=[]";
    std::string text;
    for (uint64_t count = Below(4); count > 0; count--) {
      text += kCharacters[Below(sizeof(kCharacters) - 1)];
    }
    return text;
  }

  uint64_t Below(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random_); }

private:
  // Edge values half of the time, otherwise random bits of a random length.
  uint64_t Value32() {
    static const uint32_t kEdges[] = {0,    1,    0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 9,
                                      10,   99,   100,        999,        1000,       0x7F,
                                      0x80, 0xFF, 0xFFFF,     0x10000,    0xFFFFFFF6, 4294967295u - 999};
    if (Below(2) == 0) {
      return kEdges[Below(sizeof(kEdges) / sizeof(kEdges[0]))];
    }
    return static_cast<uint32_t>(random_() >> Below(32));
  }
  uint64_t Value64() {
    static const uint64_t kEdges[] = {
        0,          1,           ~0ull,      0x8000000000000000, 0x7FFFFFFFFFFFFFFF,
        0xFFFFFFFF, 0x100000000, 9999999999, 10000000000,        0xFFFFFFFFFFFFFFF6};
    if (Below(2) == 0) {
      return kEdges[Below(sizeof(kEdges) / sizeof(kEdges[0]))];
    }
    return random_() >> Below(64);
  }

  // snprintf of one conversion with its arguments in the types printf reads.
  static std::string Reference(const std::string &format, int width, int precision, bool isSigned,
                               bool isLong, uint64_t value) {
    char text[128];
    auto print = [&](auto typed) {
      if (width >= 0 && precision >= 0) {
        std::snprintf(text, sizeof(text), format.c_str(), width, precision, typed);
      } else if (width >= 0) {
        std::snprintf(text, sizeof(text), format.c_str(), width, typed);
      } else if (precision >= 0) {
        std::snprintf(text, sizeof(text), format.c_str(), precision, typed);
      } else {
        std::snprintf(text, sizeof(text), format.c_str(), typed);
      }
    };
    if (isLong) {
      isSigned ? print(static_cast<long long>(value)) : print(static_cast<unsigned long long>(value));
    } else {
      isSigned ? print(static_cast<int>(static_cast<uint32_t>(value))) : print(static_cast<unsigned>(value));
    }
    return text;
  }

  std::mt19937_64 random_;
};

class PrintDifferentialTest : public LibraryTest {};

TEST_F(PrintDifferentialTest, GeneratedFormatsPrintAsSnprintfPrintsThem) {
  Generator generator(0x5EED0F0C0FFEE);
  size_t conversions = 0;
  for (size_t index = 0; index < kFormats; index++) {
    std::string engineFormat = generator.Literal();
    std::string printfFormat = engineFormat;
    std::string expected = engineFormat;
    std::vector<uint64_t> slots;
    for (uint64_t count = 1 + generator.Below(3); count > 0; count--) {
      const Conversion c = generator.Next();
      const std::string literal = generator.Literal();
      engineFormat += c.engine + literal;
      printfFormat += c.printf + literal;
      expected += c.expected + literal;
      slots.insert(slots.end(), c.slots.begin(), c.slots.end());
      conversions++;
    }

    // Most buffers hold the whole text; the others cut it anywhere.
    const size_t characters =
        generator.Below(3) == 0 ? 1 + generator.Below(expected.size() + 1) : expected.size() + 1;
    const std::string cut = expected.substr(0, characters - 1);

    const std::u16string wideFormat(engineFormat.begin(), engineFormat.end());
    std::vector<CHAR16> wide(characters + 1, u'\xA5A5');
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                     reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
    const UINTN wideCount = PrintToUtf16List(wide.data(), characters * 2, wideFormat.c_str(), &list);

    std::vector<CHAR8> narrow(characters + 1, '\xA5');
    list = {reinterpret_cast<const UINT8 *>(slots.data()),
            reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
    const UINTN narrowCount = FormatToBuffer(narrow.data(), characters, 0, engineFormat.c_str(), &list);

    const std::u16string wideCut(cut.begin(), cut.end());
    ASSERT_EQ(std::u16string(wide.data(), wideCount), wideCut) << engineFormat << " against " << printfFormat;
    ASSERT_EQ(wide[wideCount], u'\0');
    ASSERT_EQ(wide[characters], u'\xA5A5') << "a write past the buffer";
    ASSERT_EQ(std::string(narrow.data(), narrowCount), cut) << engineFormat << " against " << printfFormat;
    ASSERT_EQ(narrow[narrowCount], '\0');
    ASSERT_EQ(narrow[characters], '\xA5') << "a write past the buffer";
  }
  RecordProperty("formats", static_cast<int>(kFormats));
  RecordProperty("conversions", static_cast<int>(conversions));
  EXPECT_TRUE(board_.Listener().Records().empty());
}

} // namespace
