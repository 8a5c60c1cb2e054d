// The decoding of status-code records. A record is read as the module laid it out, in
// the slot sizes and record layout of the module's width; what a debug record points at
// is read from module memory while the text is made.
#include "StatusCodeDecoder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "Guid/StatusCodeDataTypeId.h"
#include "GuidText.h"
#include "Trace/PrintEngine.h"
#include "Trace/StatusCodeListener.h"
#include "Utf.h"

namespace board {

namespace {

static_assert(kStatusCodeDataHeaderSize == sizeof(EFI_STATUS_CODE_DATA));

// Debug record: level, argument area, then the format.
constexpr size_t kArgumentAreaOffset = offsetof(DEBUG_MESSAGE_RECORD, ArgumentArea);
constexpr size_t kFormatOffset = offsetof(DEBUG_MESSAGE_RECORD, FormatString);

// Assertion record: the fixed block before the file name depends on the module width.
constexpr size_t kAssertionFixedBlock32 = 32;
constexpr size_t kAssertionFixedBlock64 = 40;

// Limits on what a record can make the decoder read or produce: strings read from
// module memory stop after this many characters, and the text of one record after
// this many (a garbage width fills it and no more).
constexpr size_t kMaxStringCharacters = 4096;
constexpr size_t kMaxTextCharacters = 65536;

constexpr uint32_t kStatusCodeClassMask = EFI_STATUS_CODE_TYPE_MASK;

// UTF-16 text as UTF-8 for the host: an unpaired surrogate becomes U+FFFD, and the
// engine's line end "\r\n" the host's '\n'.
std::string HostText(const CHAR16 *units, size_t count) {
  std::string text = Utf8(std::u16string_view(units, count));
  size_t length = 0;
  for (size_t index = 0; index < text.size(); index++) {
    if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
      continue;
    }
    text[length++] = text[index];
  }
  text.resize(length);
  return text;
}

// The board's own lines (not a module's records), made by the engine as well.
template <class... Args>
std::string EngineLine(PRINT_FORMAT<CHAR8, NON_DEDUCED<Args>...> format, Args... arguments) {
  CHAR8 text[160];
  engine::PrintToAscii(text, sizeof(text), 0, format, arguments...);
  return text;
}

// The argument area of a debug record, taken the way the module packed it. A read
// that would run past the area yields 0 and exhausts the area, as the module's own
// argument cursor does.
class ArgumentCursor {
public:
  explicit ArgumentCursor(std::span<const uint8_t> area) : area_(area) {}

  uint64_t Take(size_t size) {
    if (area_.size() - offset_ < size) {
      offset_ = area_.size();
      return 0;
    }
    const uint64_t value = LoadLittleEndian(area_.data() + offset_, size);
    offset_ += size;
    return value;
  }
  // A slot that holds an address in module memory: taken as Take does, and noted.
  uint64_t TakeAddress(size_t size) {
    const size_t at = offset_;
    const uint64_t value = Take(size);
    if (offset_ - at == size) {
      addressSlots_.push_back({at, size});
    }
    return value;
  }
  const std::vector<std::pair<size_t, size_t>> &AddressSlots() const { return addressSlots_; }

private:
  std::span<const uint8_t> area_;
  size_t offset_ = 0;
  std::vector<std::pair<size_t, size_t>> addressSlots_; // (offset, size) in the area
};

// Expands one debug record with the print engine, as a platform's listener does: the
// record's format in the engine's 8-bit mode, its arguments handed over in the engine's
// argument list.
//
// The module packed its arguments by the debug-format grammar (WalkDebugFormat), in the
// slot sizes of its width. The listener takes them the same way, one format element at
// a time, and puts each into an 8-byte slot as the engine reads it: a 32-bit value in
// the low half, a pointer of a 32-bit module zero-extended, a 32-bit module's status
// with its error bit where the engine looks for it. What a pointer points at in module
// memory (a text, a GUID, a time) is copied into the board first, and the engine is
// given the copy, or a null pointer when nothing can be read there.
//
// The two grammars part only at ',': the engine reads it as the separator flag, the
// debug grammar as a conversion that takes no argument. Such an element is handed to
// the engine as a 'c' conversion of the character ',', which the engine lays out as it
// lays out any character that is no conversion, and which keeps every later argument in
// the slot its conversion reads.
class DebugExpander {
public:
  DebugExpander(unsigned width, const GuestMemory &memory, std::span<const uint8_t> area, std::string format)
      : width_(width), naturalSlot_(width / 8), memory_(memory), arguments_(area), format_(std::move(format)),
        engineFormat_(format_) {
    TakeArguments();
  }

  std::string Expand() const {
    // One buffer of the longest text a thread, made once: a record's text is copied out
    // of it at once, and a buffer of this size made and freed for every debug message
    // cost a mapping of fresh pages each time (the allocator maps blocks this large).
    thread_local const std::unique_ptr<CHAR16[]> text(new CHAR16[kMaxTextCharacters]);
    ARG_LIST list = {reinterpret_cast<const UINT8 *>(slots_.data()),
                     reinterpret_cast<const UINT8 *>(slots_.data() + slots_.size())};
    const UINTN count = engine::FormatToBuffer(reinterpret_cast<CHAR8 *>(text.get()), kMaxTextCharacters,
                                               PRINT_OUTPUT_UTF16, engineFormat_.c_str(), &list);
    return HostText(text.get(), count);
  }

  const std::vector<std::pair<size_t, size_t>> &AddressSlots() const { return arguments_.AddressSlots(); }

private:
  // Walks the format one element at a time with the debug grammar's own walker, taking
  // each '*' and conversion argument as the module packed it.
  void TakeArguments() {
    for (size_t index = 0; index < format_.size(); index++) {
      if (format_[index] != '%') {
        continue;
      }
      char conversion = '\0';
      WalkDebugFormat(format_.c_str() + index, [&](CHAR8 character, BOOLEAN isLong) -> BOOLEAN {
        if (character == '*') {
          // A width or precision: a UINTN of the module.
          slots_.push_back(arguments_.Take(naturalSlot_));
          return TRUE;
        }
        conversion = character;
        TakeConversionArgument(character, isLong);
        return FALSE; // the element ends with its conversion character
      });
      if (conversion == '\0') {
        return; // the format ends inside this element
      }
      // No modifier of the debug grammar is a conversion character, so the element's
      // conversion is the first such character after its '%'.
      index = format_.find(conversion, index + 1);
      if (conversion == ',') {
        engineFormat_[index] = 'c';
      }
    }
  }

  void TakeConversionArgument(char conversion, bool isLong) {
    switch (conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      // A 32-bit integer fills the low half of a natural slot; the engine reads the
      // low half of its slot.
      slots_.push_back(isLong ? arguments_.Take(8) : arguments_.Take(naturalSlot_) & 0xFFFFFFFFu);
      return;
    case 'p':
      slots_.push_back(arguments_.TakeAddress(isLong ? 8 : naturalSlot_));
      return;
    case 'c':
      slots_.push_back(arguments_.Take(naturalSlot_));
      return;
    case 'r':
      slots_.push_back(EngineStatus(arguments_.Take(naturalSlot_)));
      return;
    case 'a':
      slots_.push_back(CopyText(arguments_.TakeAddress(naturalSlot_), 1));
      return;
    case 's':
    case 'S':
      slots_.push_back(CopyText(arguments_.TakeAddress(naturalSlot_), 2));
      return;
    case 'g':
      slots_.push_back(CopyBytes(arguments_.TakeAddress(naturalSlot_), sizeof(EFI_GUID)));
      return;
    case 't':
      // The engine reads the year, month, day, hour and minute: the first 6 bytes.
      slots_.push_back(CopyBytes(arguments_.TakeAddress(naturalSlot_), 6));
      return;
    case ',':
      slots_.push_back(',');
      return;
    default:
      return; // takes no argument
    }
  }

  // The engine names statuses by the 64-bit layout (error bit 63). A 32-bit module's
  // error that the name table holds moves its error bit there; every other status keeps
  // its 32 bits, which is what the engine shows of an unnamed status.
  uint64_t EngineStatus(uint64_t status) const {
    if (width_ == 64) {
      return status;
    }
    constexpr uint64_t kErrorBit32 = 0x80000000u;
    constexpr uint64_t kNamedErrors = ARRAY_SIZE(engine::mStatusNames) - 1 - PRINT_STATUS_WARNINGS;
    const uint64_t code = status & ~kErrorBit32;
    if ((status & kErrorBit32) != 0 && code >= 1 && code <= kNamedErrors) {
      return (uint64_t{1} << 63) | code;
    }
    return status;
  }

  // A copy of a text in module memory, characterWidth bytes per character, with its
  // terminator; 0 when the pointer is null or nothing can be read there. A text stops
  // after kMaxStringCharacters, or where module memory ends.
  uint64_t CopyText(uint64_t address, size_t characterWidth) {
    if (address == 0) {
      return 0;
    }
    std::vector<uint8_t> text;
    for (size_t index = 0; index < kMaxStringCharacters; index++) {
      uint8_t character[2] = {};
      if (!memory_.Read(address + characterWidth * index, character, characterWidth)) {
        if (index == 0) {
          return 0;
        }
        break;
      }
      if (character[0] == 0 && character[characterWidth - 1] == 0) {
        break;
      }
      text.insert(text.end(), character, character + characterWidth);
    }
    text.insert(text.end(), characterWidth, 0);
    return Keep(std::move(text));
  }

  // A copy of size bytes in module memory; 0 when the pointer is null or they cannot be
  // read.
  uint64_t CopyBytes(uint64_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    if (address == 0 || !memory_.Read(address, bytes.data(), size)) {
      return 0;
    }
    return Keep(std::move(bytes));
  }

  uint64_t Keep(std::vector<uint8_t> bytes) {
    copies_.push_back(std::move(bytes));
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copies_.back().data()));
  }

  unsigned width_;
  size_t naturalSlot_;
  const GuestMemory &memory_;
  ArgumentCursor arguments_;
  std::string format_;
  std::string engineFormat_;
  std::vector<uint64_t> slots_;             // the engine's argument list
  std::deque<std::vector<uint8_t>> copies_; // what the record's pointers point at
};

// The text of a NUL-terminated string that starts at offset within bytes; nothing when
// the string has no terminator there.
std::optional<std::string> TerminatedString(const std::vector<uint8_t> &bytes, size_t offset) {
  if (offset >= bytes.size()) {
    return std::nullopt;
  }
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = std::find(begin, bytes.end(), uint8_t{0});
  if (end == bytes.end()) {
    return std::nullopt;
  }
  return std::string(begin, end);
}

uint32_t StatusCodeClass(uint32_t type) {
  return type & kStatusCodeClassMask;
}

} // namespace

std::optional<std::string> StatusCodeDecoder::ExpandDebug(const StatusCodeRecord &record) const {
  if (StatusCodeClass(record.type) != EFI_DEBUG_CODE ||
      !SameGuid(record.DataType(), gEfiStatusCodeDataTypeDebugGuid)) {
    return std::nullopt;
  }
  const std::vector<uint8_t> payload = record.Payload();
  const std::optional<std::string> format = TerminatedString(payload, kFormatOffset);
  if (!format) {
    return std::nullopt;
  }
  const std::span<const uint8_t> area(payload.data() + kArgumentAreaOffset, DEBUG_ARGUMENT_AREA_SIZE);
  return DebugExpander(record.width != 0 ? record.width : width_,
                       record.memory != nullptr ? *record.memory : memory_, area, *format)
      .Expand();
}

std::vector<std::pair<size_t, size_t>> StatusCodeDecoder::AddressBytes(const StatusCodeRecord &record) const {
  std::vector<std::pair<size_t, size_t>> ranges;
  if (StatusCodeClass(record.type) != EFI_DEBUG_CODE ||
      !SameGuid(record.DataType(), gEfiStatusCodeDataTypeDebugGuid)) {
    return ranges;
  }
  const std::vector<uint8_t> payload = record.Payload();
  const std::optional<std::string> format = TerminatedString(payload, kFormatOffset);
  if (!format || payload.size() < kArgumentAreaOffset + DEBUG_ARGUMENT_AREA_SIZE) {
    return ranges;
  }
  const std::span<const uint8_t> area(payload.data() + kArgumentAreaOffset, DEBUG_ARGUMENT_AREA_SIZE);
  const DebugExpander expander(record.width != 0 ? record.width : width_,
                               record.memory != nullptr ? *record.memory : memory_, area, *format);
  for (const auto &[offset, size] : expander.AddressSlots()) {
    ranges.push_back({kStatusCodeDataHeaderSize + kArgumentAreaOffset + offset, size});
  }
  return ranges;
}

std::optional<DecodedAssertion> StatusCodeDecoder::DecodeAssertion(const StatusCodeRecord &record) const {
  if (StatusCodeClass(record.type) != EFI_ERROR_CODE ||
      !SameGuid(record.DataType(), gEfiStatusCodeSpecificDataGuid)) {
    return std::nullopt;
  }
  const std::vector<uint8_t> payload = record.Payload();
  const unsigned width = record.width != 0 ? record.width : width_;
  const size_t fixedBlock = width == 64 ? kAssertionFixedBlock64 : kAssertionFixedBlock32;
  if (payload.size() < fixedBlock) {
    return std::nullopt;
  }
  std::optional<std::string> file = TerminatedString(payload, fixedBlock);
  if (!file) {
    return std::nullopt;
  }
  std::optional<std::string> expression = TerminatedString(payload, fixedBlock + file->size() + 1);
  if (!expression) {
    return std::nullopt;
  }
  DecodedAssertion assertion;
  assertion.file = std::move(*file);
  assertion.line = static_cast<uint32_t>(LoadLittleEndian(payload.data() + ASSERTION_RECORD_LINE_OFFSET, 4));
  assertion.expression = std::move(*expression);
  return assertion;
}

std::string StatusCodeDecoder::Render(const StatusCodeRecord &record) const {
  if (std::optional<std::string> text = ExpandDebug(record)) {
    return *text;
  }
  if (std::optional<DecodedAssertion> assertion = DecodeAssertion(record)) {
    return "ASSERT " + assertion->file + "(" + std::to_string(assertion->line) +
           "): " + assertion->expression;
  }
  if (!record.hasCallerId) {
    return EngineLine("STATUS CODE type 0x%08X value 0x%08X instance %u caller none", record.type,
                      record.value, record.instance);
  }
  return EngineLine("STATUS CODE type 0x%08X value 0x%08X instance %u caller %g", record.type, record.value,
                    record.instance, &record.callerId);
}

} // namespace board
