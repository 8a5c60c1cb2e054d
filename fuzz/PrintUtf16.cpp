// PrintUtf16 (64 bits): the library's print engine, PrintToUtf16List, on any format,
// any arguments and any buffer size; and the engine built for a set of features
// (PrintToUtf16<Features>, Library/PrintEngine.h) held to it byte for byte on every
// format within its set.
//
// The input: a mode byte, the buffer size, the format as 8-bit characters (each one a
// UTF-16 unit; 0xFF and two bytes after it give any unit) up to a zero byte, an 8-byte
// slot for each argument the format takes, and the rest as the memory the text, GUID and
// time arguments point into: a slot's low byte 0 is a null pointer, otherwise the slot's
// upper bytes choose where in that memory the argument starts.
//
// Invariants, beside the sanitizers': nothing is written outside the buffer (guard
// bytes on both sides) nor past the terminator; the count is the length of the text
// written; the text is the first (size - 1) characters of the whole text; a size
// larger than the text, up to one that reaches past the top of the address space,
// prints the whole text; every feature-limited engine whose set holds the format's
// features writes the same bytes and count as the library's engine.
#include <algorithm>
#include <optional>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "LibraryBoard.h"
#include "Library/PrintEngine.h"
#include "Library/PrintLib.h"

namespace {

using fuzz::FuzzInput;

// The buffer of the whole text: a count below its last character says the text was
// whole.
constexpr size_t kWholeCharacters = 16384;
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kMemoryPadding = 32; // zero bytes after the pointed-at memory: every text ends there

// The feature sets of engines held to the library's: the end-of-run prompt's counters;
// every number conversion and flag; 'p' and 'X', which set the 64-bit and zero-fill
// flags themselves; the texts, characters that are no conversion, line ends and a
// format that ends in a conversion; the firmware conversions; and every feature.
constexpr PRINT_FEATURES kCounters = PrintFeaturesOf(u"%*ld");
constexpr PRINT_FEATURES kNumbers = PrintFeaturesOf(u"%-+ ,08.*ld%u%x%X%p");
constexpr PRINT_FEATURES kSelfFlagging = PrintFeaturesOf(u"%-*.*p%+X%d");
constexpr PRINT_FEATURES kTexts = PrintFeaturesOf(u"%-5.*c%s%S%a%%\n%");
constexpr PRINT_FEATURES kFirmware = PrintFeaturesOf(u"%g%t%r");

// Buffer sizes that say "no limit": past the top of the address space, at its half,
// and the known case of all ones.
constexpr UINTN kUnlimitedSizes[] = {MAX_ADDRESS, MAX_ADDRESS - 1, (MAX_ADDRESS >> 1) + 1, MAX_ADDRESS >> 1,
                                     MAX_ADDRESS - 0xFFFF};

struct Output {
  std::vector<uint8_t> bytes; // guards, buffer, guards
  UINTN count = 0;
};

// A buffer of `bytes` bytes between guards, printed into by `print` (which gets the
// buffer's start); checks the guards.
template <class Print>
Output PrintBetweenGuards(size_t bytes, Print &&print) {
  Output out;
  out.bytes.assign(kGuardBytes + bytes + kGuardBytes, kGuard);
  out.count = print(reinterpret_cast<CHAR16 *>(out.bytes.data() + kGuardBytes));
  for (size_t index = 0; index < kGuardBytes; index++) {
    FUZZ_CHECK(out.bytes[index] == kGuard, "a byte before the buffer was written");
    FUZZ_CHECK(out.bytes[kGuardBytes + bytes + index] == kGuard, "a byte after the buffer was written");
  }
  return out;
}

// The first `count` UTF-16 units of a buffer printed into; a text may hold a zero unit
// of its own ('%c' of 0), so the count says where it ends.
std::u16string UnitsOf(const Output &out, size_t count) {
  std::u16string text;
  for (size_t index = 0; index < count; index++) {
    const size_t at = kGuardBytes + index * 2;
    text += static_cast<char16_t>(out.bytes[at] | out.bytes[at + 1] << 8);
  }
  return text;
}

// The text is followed by its terminator, and the buffer past it is as it was: an odd
// last byte is never used.
void CheckTerminated(const Output &out, size_t bytes) {
  const size_t end = kGuardBytes + out.count * 2;
  FUZZ_CHECK(out.bytes[end] == 0 && out.bytes[end + 1] == 0, "the text has no terminator after it");
  for (size_t at = end + 2; at < kGuardBytes + bytes; at++) {
    FUZZ_CHECK(out.bytes[at] == kGuard, "a byte past the terminator was written");
  }
}

struct Case {
  std::u16string format;
  std::vector<uint64_t> slots;
};

template <PRINT_FEATURES Features>
void HoldEngineToLibrary(const Case &c, UINTN size, const Output &library) {
  if (!PrintWithin(PrintFeaturesOf(c.format.c_str()), Features)) {
    return;
  }
  const Output engine = PrintBetweenGuards(size, [&](CHAR16 *buffer) {
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(c.slots.data()),
                     reinterpret_cast<const UINT8 *>(c.slots.data() + c.slots.size())};
    return PrintToUtf16Within<Features>(buffer, size, reinterpret_cast<const CHAR16 *>(c.format.c_str()),
                                        &list);
  });
  FUZZ_CHECK(engine.count == library.count, "the feature-limited engine's count differs");
  FUZZ_CHECK(engine.bytes == library.bytes, "the feature-limited engine's bytes differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  board::Board &board = fuzz::LibraryBoard();
  fuzz::NewInput(board, false);
  FuzzInput in(data, size);

  const uint8_t mode = in.Byte();
  // The buffer in bytes: up to a few hundred characters, odd sizes included.
  const size_t bufferBytes = in.Number<uint16_t>() % 1024;

  Case c;
  for (;;) {
    if (in.Left() == 0) {
      break;
    }
    uint8_t byte = in.Byte();
    if (byte == 0) {
      break;
    }
    char16_t unit = byte;
    if (byte == 0xFF) {
      unit = in.Number<char16_t>();
      if (unit == 0) {
        continue; // the format's end is its own byte
      }
    }
    c.format += unit;
  }

  // One slot for each argument the format takes, in order; a pointer argument's slot
  // is chosen in the memory that comes after the slots.
  std::vector<char> pointerSlot;
  WalkPrintFormat(c.format.c_str(), [&](CHAR16 conversion, BOOLEAN) -> BOOLEAN {
    if (PrintLibDetail::TakesArgument(conversion)) {
      c.slots.push_back(in.Number<uint64_t>());
      pointerSlot.push_back(conversion == 's' || conversion == 'S' || conversion == 'a' ||
                            conversion == 'g' || conversion == 't');
    }
    return TRUE;
  });
  std::vector<uint8_t> memory = in.Rest();
  memory.resize(memory.size() + kMemoryPadding, 0);
  for (size_t index = 0; index < c.slots.size(); index++) {
    if (pointerSlot[index]) {
      const uint64_t slot = c.slots[index];
      c.slots[index] =
          (slot & 0xFF) == 0
              ? 0
              : board::AddressOf(memory.data() + (slot >> 8) % (memory.size() - kMemoryPadding + 1));
    }
  }

  auto library = [&](UINTN size, size_t bytes) {
    return PrintBetweenGuards(bytes, [&](CHAR16 *buffer) {
      ARG_LIST list = {reinterpret_cast<const UINT8 *>(c.slots.data()),
                       reinterpret_cast<const UINT8 *>(c.slots.data() + c.slots.size())};
      return PrintToUtf16List(buffer, size, reinterpret_cast<const CHAR16 *>(c.format.c_str()), &list);
    });
  };

  // A format longer than the string limit halts in its length check: no output to check.
  std::optional<std::string> ended;
  Output whole;
  ended = fuzz::RunLibraryCode([&] { whole = library(kWholeCharacters * 2, kWholeCharacters * 2); });
  if (ended) {
    FUZZ_CHECK(*ended == "halted", "the engine's run ended otherwise than in a check: " + *ended);
    return 0;
  }
  FUZZ_CHECK(whole.count < kWholeCharacters, "more characters than the buffer holds");
  CheckTerminated(whole, kWholeCharacters * 2);
  const std::u16string text = UnitsOf(whole, whole.count);
  const bool isWhole = whole.count + 1 < kWholeCharacters;

  // The size the input asks for: the first (size - 1) characters of the whole text.
  const Output sized = library(bufferBytes, bufferBytes);
  const size_t characters = bufferBytes / 2;
  if (characters == 0) {
    FUZZ_CHECK(sized.count == 0, "a buffer without room for a character got a count");
    FUZZ_CHECK(std::vector<uint8_t>(sized.bytes.size(), kGuard) == sized.bytes,
               "a buffer of no room was written");
  } else {
    FUZZ_CHECK(sized.count == std::min<size_t>(text.size(), characters - 1),
               "the count is not the whole text's, cut at the buffer's last character");
    CheckTerminated(sized, bufferBytes);
    FUZZ_CHECK(UnitsOf(sized, sized.count) == text.substr(0, sized.count),
               "the text is not the start of the whole text");
  }

  // A size past the text's end, however large, prints the whole text.
  if (isWhole && (mode & 1) != 0) {
    const UINTN unlimited =
        kUnlimitedSizes[(mode >> 1) % (sizeof(kUnlimitedSizes) / sizeof(kUnlimitedSizes[0]))];
    const size_t bytes = (text.size() + 1) * 2;
    const Output large = library(unlimited, bytes);
    FUZZ_CHECK(large.count == text.size(), "a size past the text's end did not print it whole");
    CheckTerminated(large, bytes);
    FUZZ_CHECK(UnitsOf(large, large.count) == text, "a size past the text's end printed another text");
  }

  // The feature-limited engines against the library's, at the input's size.
  HoldEngineToLibrary<kCounters>(c, bufferBytes, sized);
  HoldEngineToLibrary<kNumbers>(c, bufferBytes, sized);
  HoldEngineToLibrary<kSelfFlagging>(c, bufferBytes, sized);
  HoldEngineToLibrary<kTexts>(c, bufferBytes, sized);
  HoldEngineToLibrary<kFirmware>(c, bufferBytes, sized);
  HoldEngineToLibrary<kNumbers | kTexts | kFirmware>(c, bufferBytes, sized);
  HoldEngineToLibrary<PrintEveryFeature>(c, bufferBytes, sized);
  return 0;
}
