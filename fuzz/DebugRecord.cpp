// DebugRecord32 and DebugRecord64: what a module of each width reports as status codes,
// and the board's decoding of it. One of three calls an input:
//
//   a debug message   DebugMessageList with any level, any 8-bit format and any
//                     argument bytes (the module's argument list of its width);
//   a failed check    ReportAssertion with any file name, line and expression text;
//   a status code     ReportStatusCodeWithData with any type, value, data GUID (or
//                     none) and data of any size (or none); in 64 bits also at a raised
//                     priority or with the pool out of blocks.
//
// The input: a mode byte (the call; whether halts are released, as under a debugger;
// the 64-bit priority and pool), then the call's pieces in the order above.
//
// Invariants, beside the sanitizers': a debug record holds the level, the format as
// given and its NUL, is as long as its format says and no longer than its limit, and
// comes only for a level the module lets through and a format that fits; an assertion
// record is at most 200 bytes and holds the file name and the expression (each cut, the
// expression first, when they do not fit) and the line; a status code reaches the
// listener with the type, value, caller id, data GUID and data given, or is refused
// with the status its limits name; every record decodes and renders without fault,
// within the decoder's limits, and the addresses it names lie in its data.
#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "GuidText.h"
#include "LibraryBoard.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/ReportStatusCodeLib.h"

namespace {

using fuzz::FuzzInput;

constexpr size_t kFormatOffset = offsetof(DEBUG_MESSAGE_RECORD, FormatString);
constexpr size_t kLargestData = 0x18000; // past the 16-bit size field of the header

// Every record the listener holds decodes and renders without fault. (The listener
// rendered each as it was reported; a debug record's rendering is its expansion.)
void DecodeEveryRecord(board::Board &board) {
  for (const board::StatusCodeRecord &record : board.Listener().Records()) {
    if (std::optional<std::string> text = board.Listener().ExpandDebug(record)) {
      // At most 65,535 characters of UTF-16, each at most 3 bytes of UTF-8.
      FUZZ_CHECK(text->size() <= 65535 * 3, "a debug record's text is longer than the decoder's limit");
      for (const auto &[offset, length] : board.Listener().AddressBytes(record)) {
        FUZZ_CHECK(offset + length <= record.data.size(),
                   "an address the decoder names lies outside the record");
      }
      continue;
    }
    board.Listener().DecodeAssertion(record);
    board.Listener().Render(record);
  }
}

void DebugMessageCase(board::Board &board, FuzzInput &in) {
  const UINTN level = in.Number<UINTN>();
  const std::string format = in.Terminated();
  const std::vector<uint8_t> arguments = in.Rest();
  ARG_LIST list = {arguments.data(), arguments.data() + arguments.size()};

  const std::optional<std::string> ended =
      fuzz::RunLibraryCode([&] { DebugMessageList(level, format.c_str(), &list); });
  const auto &records = board.Listener().Records();
  const bool shown = ((UINT32)level & DEBUG_LEVEL_MASK) != 0;
  const bool fits = format.size() + DEBUG_RECORD_FIXED_SIZE + 1 <= DEBUG_RECORD_MAX_SIZE;
  if (!shown || !fits) {
    FUZZ_CHECK(!ended && records.empty(), "a message the module does not send left a record");
    return;
  }
  // Arguments that do not fit the record's area fail a check and send no message.
  std::vector<const board::StatusCodeRecord *> messages;
  for (const board::StatusCodeRecord &record : records) {
    if (board::SameGuid(record.DataType(), gEfiStatusCodeDataTypeDebugGuid)) {
      messages.push_back(&record);
    }
  }
  const bool checkFailed = !board.Listener().Assertions().empty();
  FUZZ_CHECK(!ended || (*ended == "halted" && checkFailed), "the message ended otherwise than in a check");
  FUZZ_CHECK(messages.size() == (checkFailed ? 0u : 1u), "not one debug record for one message");
  if (messages.empty()) {
    return;
  }
  const board::StatusCodeRecord &record = *messages.front();
  FUZZ_CHECK((record.type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE, "a debug record of another class");
  const std::vector<uint8_t> payload = record.Payload();
  FUZZ_CHECK(payload.size() == format.size() + DEBUG_RECORD_FIXED_SIZE + 1,
             "the record's size is not the one its format gives");
  FUZZ_CHECK(payload.size() <= DEBUG_RECORD_MAX_SIZE, "a debug record longer than its limit");
  UINT32 recordLevel;
  std::memcpy(&recordLevel, payload.data(), sizeof(recordLevel));
  FUZZ_CHECK(recordLevel == (UINT32)level, "the record's level is not the message's");
  FUZZ_CHECK(std::string(payload.begin() + kFormatOffset, payload.end() - 1) == format && payload.back() == 0,
             "the record's format is not the message's");
}

void AssertionCase(board::Board &board, FuzzInput &in) {
  const UINTN line = in.Number<UINTN>();
  const std::string file = in.Terminated();
  const std::string expression = in.Terminated();

  const std::optional<std::string> ended =
      fuzz::RunLibraryCode([&] { ReportAssertion(file.c_str(), line, expression.c_str()); });
  FUZZ_CHECK(!ended || *ended == "halted", "a failed check ended otherwise than in its halt");
  const auto &records = board.Listener().Records();
  FUZZ_CHECK(records.size() == 1, "not one record for one failed check");
  const board::StatusCodeRecord &record = records.front();
  FUZZ_CHECK((record.type & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE,
             "an assertion record of another class");
  const std::vector<uint8_t> payload = record.Payload();
  FUZZ_CHECK(payload.size() <= ASSERTION_RECORD_MAX_SIZE, "an assertion record longer than its limit");

  const std::optional<board::DecodedAssertion> decoded = board.Listener().DecodeAssertion(record);
  FUZZ_CHECK(decoded.has_value(), "an assertion record does not decode");
  FUZZ_CHECK(decoded->line == (UINT32)line, "the record's line is not the check's");
  FUZZ_CHECK(payload.size() ==
                 sizeof(ASSERTION_RECORD_HEADER) + decoded->file.size() + 1 + decoded->expression.size() + 1,
             "the record's size is not its texts'");
  // The texts are cut to fit, the expression first; texts that fit are whole.
  FUZZ_CHECK(file.compare(0, decoded->file.size(), decoded->file) == 0,
             "the record's file is not the check's");
  FUZZ_CHECK(expression.compare(0, decoded->expression.size(), decoded->expression) == 0,
             "the record's expression is not the check's");
  const size_t whole = sizeof(ASSERTION_RECORD_HEADER) + file.size() + 1 + expression.size() + 1;
  if (whole <= ASSERTION_RECORD_MAX_SIZE) {
    FUZZ_CHECK(decoded->file == file && decoded->expression == expression, "texts that fit were cut");
  } else if (sizeof(ASSERTION_RECORD_HEADER) + file.size() + 1 < ASSERTION_RECORD_MAX_SIZE) {
    FUZZ_CHECK(decoded->file == file, "the file name was cut while the expression could be");
  }
}

void StatusCodeCase(board::Board &board, FuzzInput &in, uint8_t mode) {
  const EFI_STATUS_CODE_TYPE type = in.Number<UINT32>();
  const EFI_STATUS_CODE_VALUE value = in.Number<UINT32>();
  const bool hasGuid = in.Bit();
  EFI_GUID guid;
  const std::vector<uint8_t> guidBytes = in.Bytes(sizeof(guid));
  std::memset(&guid, 0, sizeof(guid));
  std::copy(guidBytes.begin(), guidBytes.end(), reinterpret_cast<uint8_t *>(&guid));
  const bool hasData = in.Bit();
  const size_t size = in.Number<uint32_t>() % kLargestData;
  // The data, as long as the size says: the rest of the input, repeated.
  const std::vector<uint8_t> rest = in.Rest();
  std::vector<uint8_t> data(size + 1); // never empty: data given with size 0 is a pointer all the same
  for (size_t index = 0; index < size && !rest.empty(); index++) {
    data[index] = rest[index % rest.size()];
  }

#if defined(MDE_CPU_X64)
  // At a raised priority, or with the pool out of blocks, the data goes on the stack.
  const EFI_TPL tpl = board.Dxe().CurrentTpl();
  if ((mode & 0x10) != 0) {
    board.Dxe().SetTpl(TPL_HIGH_LEVEL);
  }
  if ((mode & 0x20) != 0) {
    board.Dxe().FailAllocations(1);
  }
#else
  (void)mode;
#endif
  EFI_STATUS status = EFI_SUCCESS;
  const std::optional<std::string> ended = fuzz::RunLibraryCode([&] {
    status = ReportStatusCodeWithData(type, value, hasGuid ? &guid : nullptr, hasData ? data.data() : nullptr,
                                      size);
  });
#if defined(MDE_CPU_X64)
  board.Dxe().SetTpl(tpl);
  board.Dxe().FailAllocations(0);
#endif

  // Data and size that disagree (one null or zero, not the other) fail a check.
  const bool disagree = hasData != (size != 0);
  FUZZ_CHECK(!ended || (*ended == "halted" && disagree), "a status code ended otherwise than in a check");
  // The failed check's record comes first, before anything the report sends.
  const auto &records = board.Listener().Records();
  const std::optional<board::DecodedAssertion> first =
      records.empty() ? std::nullopt : board.Listener().DecodeAssertion(records.front());
  const bool checkFailed = first && first->file == "ReportStatusCodeLib.cpp";
  FUZZ_CHECK(disagree == checkFailed, checkFailed
                                          ? "a check failed on data and size that agree: " + first->expression
                                          : "data and size that disagree passed");
  if (ended) {
    return;
  }
  const size_t sent = hasData ? size : 0;

  const UINT32 kind = type & EFI_STATUS_CODE_TYPE_MASK;
  const bool reported = kind == EFI_PROGRESS_CODE || kind == EFI_ERROR_CODE || kind == EFI_DEBUG_CODE;
  if (status == EFI_UNSUPPORTED) {
    FUZZ_CHECK(!reported, "a code of a reported class was refused");
  }
#if defined(MDE_CPU_X64)
  if (status == EFI_INVALID_PARAMETER) {
    FUZZ_CHECK(sent > MAX_UINT16, "data the header can describe was refused");
    return;
  }
#endif
  if (status == EFI_OUT_OF_RESOURCES) {
    FUZZ_CHECK(sent > STATUS_CODE_MAX_STACK_DATA, "data that fits the stack block was refused");
    return;
  }
  if (!reported) {
    FUZZ_CHECK(status == EFI_UNSUPPORTED, "a code of a class not reported was not refused");
    FUZZ_CHECK(records.size() == (disagree ? 1u : 0u), "a code of a class not reported reached the listener");
    return;
  }
  FUZZ_CHECK(sent <= MAX_UINT16, "data the header cannot describe was reported");
  // The failed check's record, then the code.
  FUZZ_CHECK(records.size() == (disagree ? 2u : 1u), "not one status code for one report");
  const board::StatusCodeRecord &record = records.back();
  FUZZ_CHECK(record.type == type && record.value == value, "the code's type or value is not the one given");
  FUZZ_CHECK(record.instance == 0, "a status code of another instance");
  FUZZ_CHECK(record.hasCallerId && board::SameGuid(record.callerId, gEfiCallerIdGuid),
             "a status code without the module's caller id");
  FUZZ_CHECK(record.data.size() == sizeof(EFI_STATUS_CODE_DATA) + sent,
             "the data block's size is not the data's");
  FUZZ_CHECK(record.data[0] == 20 && record.data[1] == 0, "the data header's size is not 20");
  FUZZ_CHECK(static_cast<size_t>(record.data[2] | record.data[3] << 8) == sent,
             "the data header's size field is not the data's");
  const EFI_GUID dataType = record.DataType();
  FUZZ_CHECK(board::SameGuid(dataType, hasGuid ? guid : gEfiStatusCodeSpecificDataGuid),
             "the data GUID is not the one given");
  FUZZ_CHECK(record.Payload() == std::vector<uint8_t>(data.begin(), data.begin() + sent),
             "the data is not the data given");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  board::Board &board = fuzz::LibraryBoard();
  FuzzInput in(input, size);
  const uint8_t mode = in.Byte();
  fuzz::NewInput(board, (mode & 4) != 0);
  switch (mode & 3) {
  case 0:
  case 1:
    DebugMessageCase(board, in);
    break;
  case 2:
    AssertionCase(board, in);
    break;
  default:
    StatusCodeCase(board, in, mode);
    break;
  }
  DecodeEveryRecord(board);
  return 0;
}
