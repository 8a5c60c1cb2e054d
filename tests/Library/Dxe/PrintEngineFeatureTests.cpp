// The print engine built for a set of features (Library/PrintEngine.h) against the
// library's engine, which has them all: for any format within the set, the same count
// and the same bytes in the buffer, at every size. The counters' format of the
// end-of-run prompt case by case; generated formats over the grammar each set allows;
// the checks of the buffer; and, when compiled, what a format's features are and which
// engines take it.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Library/PrintEngine.h"
#include "Library/PrintLib.h"
#include "LibraryFixture.h"
#include "PrintLibInternal.h"

namespace {

// The sets under test: the prompt's counters; every number conversion and flag; 'p'
// and 'X', which set the 64-bit and zero-fill flags themselves, without 'l' or '0';
// the texts, the characters that are no conversion, line ends and a format that ends
// in a conversion; the firmware conversions, whose own formats bring hexadecimal and
// decimal digits with a zero fill.
constexpr PRINT_FEATURES kCounters = PrintFeaturesOf(u"%*ld");
constexpr PRINT_FEATURES kNumbers = PrintFeaturesOf(u"%-+ ,08.*ld%u%x%X%p");
constexpr PRINT_FEATURES kSelfFlagging = PrintFeaturesOf(u"%-*.*p%+X%d");
constexpr PRINT_FEATURES kTexts = PrintFeaturesOf(u"%-5.*c%s%S%a%%\n%");
constexpr PRINT_FEATURES kFirmware = PrintFeaturesOf(u"%g%t%r");

// What a format uses, as the engine reads it: a '0' is a zero fill only where it starts
// a width; the firmware conversions take in the features of their own formats.
static_assert(kCounters == (PrintArgument | PrintLong | PrintDecimal));
static_assert(PrintFeaturesOf(u"%10d|%.05d|%5.3d") == (PrintDigits | PrintDot | PrintDecimal));
static_assert(PrintFeaturesOf(u"%05d") == (PrintZeroFill | PrintDigits | PrintDecimal));
static_assert(PrintFeaturesOf(u"%g") == (PrintGuid | PrintHex | PrintZeroFill | PrintDigits));
static_assert(PrintFeaturesOf(u"%r") == (PrintStatus | PrintHexZero | PrintZeroFill | PrintDigits));
static_assert(PrintFeaturesOf(u"a\rb") == PrintLineEnds &&
              PrintFeaturesOf(u"%5\n") == (PrintDigits | PrintLineEnds));
static_assert(PrintFeaturesOf(u"50%") == PrintFormatEnd && PrintFeaturesOf(u"%%|%q") == PrintItself);
static_assert(PrintFeaturesOf(u"plain text") == 0);
// Which engines take a format: the counters' engine any mix of its own features, and
// nothing else; the library's engine everything.
static_assert(PrintWithin(PrintFeaturesOf(u"Total: %ld|%d|%**lLd"), kCounters));
static_assert(!PrintWithin(PrintFeaturesOf(u"%*lx"), kCounters));
static_assert(!PrintWithin(PrintFeaturesOf(u"%4ld"), kCounters));   // a width in digits
static_assert(!PrintWithin(PrintFeaturesOf(u"%*ld\n"), kCounters)); // a line end
static_assert(!PrintWithin(PrintFeaturesOf(u"%*ld%"), kCounters));  // the end of the format
static_assert(PrintWithin(PrintFeaturesOf(u"%-+ ,08.*ld%u%g%t%r%s%c%a\n%q%"), PrintEveryFeature));

class PrintEngineFeatureTest : public LibraryTest {};

// The prompt's call as the module makes it, and the library's, at every byte size up
// past the whole text: the widths the prompt uses and others, values of every sign and
// length, buffers too small, of 0, 1 or an odd number of bytes.
TEST_F(PrintEngineFeatureTest, CountersPrintAsTheLibrarysEngineAtEverySize) {
  const struct {
    UINTN width;
    INT64 value;
  } cases[] = {
      {4, 0},
      {4, 7},
      {4, -3},
      {4, 1234},
      {4, 12345},
      {4, -1234},
      {4, 65535},
      {4, 4294967295},
      {0, 42},
      {1, -5},
      {20, -1},
      {25, INT64_MIN},
      {4, INT64_MAX},
      {(UINTN)1 << 40, 9},
      {19, 1000000000000000000},
  };
  for (const auto &c : cases) {
    for (size_t size = 0; size <= 2 * 26 + 3; size++) {
      std::vector<uint8_t> engine(64, 0xA5);
      std::vector<uint8_t> library(64, 0xA5);
      const UINTN engineCount =
          PrintToUtf16<kCounters>(reinterpret_cast<CHAR16 *>(engine.data()), size, u"%*ld", c.width, c.value);
      const UINTN libraryCount =
          PrintToUtf16(reinterpret_cast<CHAR16 *>(library.data()), size, u"%*ld", c.width, c.value);
      EXPECT_EQ(engineCount, libraryCount) << c.width << " " << c.value << ", size " << size;
      EXPECT_EQ(engine, library) << c.width << " " << c.value << ", size " << size;
    }
  }
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// Formats over the grammar a set of features allows, with arguments of the
// kinds their conversions read.
class FormatGenerator {
public:
  FormatGenerator(PRINT_FEATURES features, uint64_t seed) : features_(features), random_(seed) {}

  // One format and its slots; some formats get fewer slots than they name.
  void Next(std::u16string &format, std::vector<uint64_t> &slots) {
    format.clear();
    slots.clear();
    for (uint64_t elements = 1 + Below(5); elements > 0; elements--) {
      const uint64_t kind = Below(4);
      if (kind == 0) {
        static const char16_t kPlain[] = u"ab Z|:-=.0\u00E9\u2192";
        format += kPlain[Below(sizeof(kPlain) / sizeof(kPlain[0]) - 1)];
      } else if (kind == 1 && Has(PrintLineEnds)) {
        static const char16_t *const kLineEnds[] = {u"\n", u"\r", u"\n\r", u"\r\n"};
        format += kLineEnds[Below(4)];
      } else if (!Conversion(format, slots)) {
        return; // the format ends inside this conversion
      }
    }
    if (Below(8) == 0) {
      slots.resize(slots.size() - Below(slots.size() + 1));
    }
  }

private:
  bool Has(UINT32 feature) const { return PrintHas(features_, feature); }
  uint64_t Below(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random_); }

  // A '%', modifiers in any order, and a conversion character (or the end of the
  // format, returning false).
  bool Conversion(std::u16string &format, std::vector<uint64_t> &slots) {
    format += u'%';
    bool afterDot = false;
    for (uint64_t modifiers = Below(5); modifiers > 0; modifiers--) {
      switch (Below(9)) {
      case 0:
        if (Has(PrintLeftJustify)) {
          format += u'-';
        }
        break;
      case 1:
        if (Has(PrintSignPrefix)) {
          format += u'+';
        }
        break;
      case 2:
        if (Has(PrintBlankPrefix)) {
          format += u' ';
        }
        break;
      case 3:
        if (Has(PrintSeparators)) {
          format += u',';
        }
        break;
      case 4:
        if (Has(PrintLong)) {
          format += Below(2) == 0 ? u'l' : u'L';
        }
        break;
      case 5:
        if (Has(PrintDot)) {
          format += u'.';
          afterDot = true;
        }
        break;
      case 6:
        if (Has(PrintArgument)) {
          format += u'*';
          slots.push_back(Width());
        }
        break;
      default:
        if (Has(PrintDigits)) {
          // A leading '0' only where it is no zero fill, unless the set has one; a run
          // of digits right after another is one number with it.
          const bool zero = (afterDot || Has(PrintZeroFill)) && Below(3) == 0;
          format += zero ? u"0" : u"";
          format += std::u16string(u"123456789").substr(Below(9), 1);
          if (Below(2) == 0) {
            format += static_cast<char16_t>(u'0' + Below(10));
          }
        }
        break;
      }
    }

    struct Choice {
      UINT32 feature;
      char16_t character;
    };
    static const Choice kChoices[] = {
        {PrintDecimal, u'd'},   {PrintUnsigned, u'u'},    {PrintHex, u'x'},        {PrintHexZero, u'X'},
        {PrintPointer, u'p'},   {PrintCharacter, u'c'},   {PrintUtf16Text, u's'},  {PrintUtf16Text, u'S'},
        {PrintAsciiText, u'a'}, {PrintGuid, u'g'},        {PrintTime, u't'},       {PrintStatus, u'r'},
        {PrintLineEnds, u'\n'}, {PrintLineEnds, u'\r'},   {PrintItself, u'%'},     {PrintItself, u'q'},
        {PrintItself, u'#'},    {PrintItself, u'\u00E9'}, {PrintFormatEnd, u'\0'},
    };
    std::vector<Choice> allowed;
    for (const Choice &choice : kChoices) {
      if (Has(choice.feature)) {
        allowed.push_back(choice);
      }
    }
    const Choice choice = allowed[Below(allowed.size())];
    if (choice.character == u'\0') {
      return false;
    }
    format += choice.character;
    switch (choice.feature) {
    case PrintDecimal:
    case PrintUnsigned:
    case PrintHex:
    case PrintHexZero:
    case PrintPointer:
      slots.push_back(Number());
      break;
    case PrintCharacter:
      slots.push_back(Below(3) == 0 ? Below(0x80) : Below(0x10000) | Below(4) << 32);
      break;
    case PrintUtf16Text:
      slots.push_back(PointerOr0(Below(2) == 0 ? static_cast<const void *>(u"w\u00E9de") : u""));
      break;
    case PrintAsciiText:
      slots.push_back(PointerOr0(Below(2) == 0 ? "ascii \xE9" : ""));
      break;
    case PrintGuid:
      slots.push_back(PointerOr0(kGuid));
      break;
    case PrintTime:
      slots.push_back(PointerOr0(Below(2) == 0 ? kTime : kWildTime));
      break;
    case PrintStatus: {
      static const uint64_t kStatuses[] = {0,
                                           2,
                                           5,
                                           6,
                                           0x8000000000000000,
                                           0x800000000000000E,
                                           0x8000000000000021,
                                           0x8000000000000022,
                                           0xFFFFFFFFFFFFFFFF,
                                           0x100000001};
      slots.push_back(kStatuses[Below(sizeof(kStatuses) / sizeof(kStatuses[0]))]);
      break;
    }
    default:
      break; // takes no argument
    }
    return true;
  }

  // Mostly small; now and then far past any buffer.
  uint64_t Width() {
    static const uint64_t kLarge[] = {100, 1000, (uint64_t)1 << 40, ~(uint64_t)0};
    return Below(8) == 0 ? kLarge[Below(4)] : Below(30);
  }
  uint64_t Number() {
    static const uint64_t kEdges[] = {0,
                                      1,
                                      9,
                                      10,
                                      999,
                                      1000,
                                      0x7FFFFFFF,
                                      0x80000000,
                                      0xFFFFFFFF,
                                      0x100000000,
                                      0xFFFFFFFFFFFFFFFF,
                                      0x8000000000000000,
                                      0x7FFFFFFFFFFFFFFF,
                                      0xAAAAAAAA80000000};
    return Below(2) == 0 ? kEdges[Below(sizeof(kEdges) / sizeof(kEdges[0]))] : random_() >> Below(64);
  }
  uint64_t PointerOr0(const void *pointer) {
    return Below(6) == 0 ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
  }

  static constexpr uint8_t kGuid[16] = {0x8C, 0x55, 0x00, 0xFC, 0x54, 0x35, 0x33, 0x40,
                                        0x99, 0xFF, 0x09, 0x94, 0x9A, 0x16, 0x87, 0xA8};
  static constexpr uint8_t kTime[8] = {0xE0, 0x07, 3, 7, 9, 5, 59, 0};
  static constexpr uint8_t kWildTime[8] = {0xFF, 0xFF, 255, 255, 255, 255, 0, 0};

  PRINT_FEATURES features_;
  std::mt19937_64 random_;
};

// Generated formats within Features, each at a roomy size and at sizes that cut it
// (odd ones, 0 and 1 among them): the engine built for Features and the library's must
// leave the same bytes and return the same count. Every feature of the set must have
// been generated.
template <PRINT_FEATURES Features>
void ExpectGeneratedFormatsPrintAsTheLibrarysEngine(uint64_t seed) {
  FormatGenerator generator(Features, seed);
  std::mt19937_64 random(seed);
  UINT32 generated = 0;
  std::u16string format;
  std::vector<uint64_t> slots;
  for (int round = 0; round < 3000; round++) {
    generator.Next(format, slots);
    const PRINT_FEATURES used = PrintFeaturesOf(format.c_str());
    ASSERT_TRUE(PrintWithin(used, Features)) << std::string(format.begin(), format.end());
    generated |= used;

    auto print = [&](bool withEngine, size_t size, std::vector<uint8_t> &bytes) {
      bytes.assign(std::max<size_t>(size, 2) + 8, 0xA5);
      ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots.data()),
                       reinterpret_cast<const UINT8 *>(slots.data() + slots.size())};
      auto *buffer = reinterpret_cast<CHAR16 *>(bytes.data());
      return withEngine ? PrintToUtf16Within<Features>(buffer, size, format.c_str(), &list)
                        : PrintToUtf16List(buffer, size, format.c_str(), &list);
    };
    std::vector<uint8_t> engine;
    std::vector<uint8_t> library;
    const size_t whole = print(false, 1 << 14, library);
    const size_t sizes[] = {1 << 14, random() % (2 * whole + 5), random() % 4};
    for (size_t size : sizes) {
      const UINTN engineCount = print(true, size, engine);
      const UINTN libraryCount = print(false, size, library);
      ASSERT_EQ(engineCount, libraryCount) << std::string(format.begin(), format.end()) << ", size " << size;
      ASSERT_EQ(engine, library) << std::string(format.begin(), format.end()) << ", size " << size;
    }
  }
  EXPECT_EQ(generated, static_cast<UINT32>(Features)) << "a feature of the set was never generated";
}

TEST_F(PrintEngineFeatureTest, GeneratedFormatsPrintAsTheLibrarysEngine) {
  ExpectGeneratedFormatsPrintAsTheLibrarysEngine<kCounters>(0xC0DE01);
  ExpectGeneratedFormatsPrintAsTheLibrarysEngine<kNumbers>(0xC0DE02);
  ExpectGeneratedFormatsPrintAsTheLibrarysEngine<kSelfFlagging>(0xC0DE05);
  ExpectGeneratedFormatsPrintAsTheLibrarysEngine<kTexts>(0xC0DE03);
  ExpectGeneratedFormatsPrintAsTheLibrarysEngine<kFirmware>(0xC0DE04);
  EXPECT_TRUE(board_.Listener().Records().empty()) << "no check failed";
}

// The checks of the buffer and the output are the library's, in the same order, with
// the halt released as by a debugger: the same expressions fail (the engine's own name
// the header it is built from) and the call goes on the same way.
TEST_F(PrintEngineFeatureTest, TheBuffersChecksAreTheLibrarys) {
  board_.ReleaseHalts(true);
  alignas(8) static uint8_t engine[64];
  alignas(8) static uint8_t library[64];
  const struct {
    const char *name;
    uint8_t *(*at)(uint8_t *bytes);
    UINTN size;
    size_t checks; // that fail
  } cases[] = {
      {"output at an odd address", [](uint8_t *bytes) { return bytes + 1; }, 16, 2},
      {"null buffer", [](uint8_t *) -> uint8_t * { return nullptr; }, 16, 1},
      {"null buffer of 1 byte", [](uint8_t *) -> uint8_t * { return nullptr; }, 1, 0},
  };
  for (const auto &c : cases) {
    std::memset(engine, 0xA5, sizeof(engine));
    std::memset(library, 0xA5, sizeof(library));
    board_.Listener().Clear();
    const UINTN engineCount = PrintToUtf16<kCounters>(reinterpret_cast<CHAR16 *>(c.at(engine)), c.size,
                                                      u"%*ld", (UINTN)4, (INT64)-3);
    std::vector<Check> engineChecks = ReportedChecks();
    board_.Listener().Clear();
    const UINTN libraryCount =
        PrintToUtf16(reinterpret_cast<CHAR16 *>(c.at(library)), c.size, u"%*ld", (UINTN)4, (INT64)-3);
    std::vector<Check> libraryChecks = ReportedChecks();

    EXPECT_EQ(engineCount, libraryCount) << c.name;
    EXPECT_EQ(std::memcmp(engine, library, sizeof(engine)), 0) << c.name;
    ASSERT_EQ(libraryChecks.size(), c.checks) << c.name;
    ASSERT_EQ(engineChecks.size(), c.checks) << c.name;
    for (size_t index = 0; index < engineChecks.size(); index++) {
      EXPECT_EQ(engineChecks[index].expression, libraryChecks[index].expression) << c.name;
      if (libraryChecks[index].file == "String.cpp") {
        EXPECT_EQ(engineChecks[index].file, "String.cpp") << c.name;
      } else {
        EXPECT_EQ(engineChecks[index].file, "PrintEngine.h") << c.name;
      }
    }
  }
}

} // namespace
