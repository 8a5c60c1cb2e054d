// TraceLine (64 bits): the campaign's trace (tools/Campaign/TraceFile) over any event of
// the board's record: every kind, with any numbers, GUID, text and detail (UTF-8 or
// not, with any control characters), data and address spans, made into its JSON line as
// the campaign makes it (the JSON dump with invalid UTF-8 replaced) and written to the
// trace file; and the event's line of the backends' comparison.
//
// The input: the kind, the boot, a byte of flags (a GUID or none), four numbers, the
// GUID, the text, the detail and the data (each a 16-bit size and its bytes), then the
// address spans (a count, then an offset and a size each, inside the data).
//
// Invariants, beside the sanitizers': the trace gets exactly one line, whole, ending in
// its only newline; the line is JSON (so UTF-8 throughout) and names the event's kind
// and boot; every text field that was UTF-8 comes back as it was, and one that was not
// comes back with replacement characters in place of what was broken.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "TraceFile.h"
#include "Utf.h"

namespace {

int TraceDescriptor() {
  static const int fd = memfd_create("trace", 0);
  return fd;
}

std::string Text(const std::vector<uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  board::Event event;
  event.kind =
      static_cast<board::EventKind>(in.Byte() % (static_cast<unsigned>(board::EventKind::RunEnd) + 1));
  event.boot = in.Number<uint32_t>();
  event.hasGuid = in.Bit();
  for (uint64_t &number : event.numbers) {
    number = in.Number<uint64_t>();
  }
  const std::vector<uint8_t> guid = in.Bytes(sizeof(EFI_GUID));
  std::copy(guid.begin(), guid.end(), reinterpret_cast<uint8_t *>(&event.guid));
  event.text = Text(in.Sized(0xFFFF, 2));
  event.detail = Text(in.Sized(0xFFFF, 2));
  event.data = in.Sized(0xFFFF, 2);
  for (unsigned count = in.Byte() % 8, index = 0; index < count && !event.data.empty(); index++) {
    const uint32_t offset = in.Number<uint16_t>() % event.data.size();
    const uint32_t length = 1 + in.Number<uint16_t>() % (event.data.size() - offset);
    event.addressBytes.emplace_back(offset, length);
  }

  // The line as the campaign writes it: the boot, then the event's fields.
  nlohmann::ordered_json line;
  line["boot"] = event.boot;
  nlohmann::ordered_json fields = campaign::EventJson(event);
  for (auto &[key, value] : fields.items()) {
    line[key] = value;
  }
  const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

  const int fd = TraceDescriptor();
  FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "no file to trace into");
  {
    campaign::TraceFile trace(dup(fd));
    trace.Write(text);
    FUZZ_CHECK(trace.Error() == 0, "the trace could not be written");
  }
  std::string written(text.size() + 1, '\0');
  FUZZ_CHECK(pread(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(text.size()),
             "the trace does not hold the line whole");
  written.resize(text.size());
  FUZZ_CHECK(written == text, "the trace holds another line");
  FUZZ_CHECK(text.find('\n') == text.size() - 1, "the line is not one line");

  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &error) {
    FUZZ_CHECK(false, std::string("the line is not JSON: ") + error.what());
  }
  FUZZ_CHECK(parsed["event"] == board::EventKindName(event.kind), "the line names another event");
  FUZZ_CHECK(parsed["boot"] == event.boot, "the line names another boot");
  board::ForEachField(event, [&](const board::EventField &field) {
    if (field.type != board::EventField::Type::Text && field.type != board::EventField::Type::Lines) {
      return;
    }
    std::string back;
    if (field.type == board::EventField::Type::Text) {
      back = parsed[field.name].get<std::string>();
    } else {
      bool first = true;
      for (const auto &row : parsed[field.name]) {
        back += (first ? "" : "\n") + row.get<std::string>();
        first = false;
      }
    }
    const std::string original(field.text);
    if (board::Utf16(original)) {
      FUZZ_CHECK(back == original, "a UTF-8 text came back changed: " + std::string(field.name));
    } else {
      FUZZ_CHECK(back != original && back.find("\xEF\xBF\xBD") != std::string::npos,
                 "a text that is not UTF-8 came back without replacement characters");
    }
  });
  board::EventLine(event, true);
  board::EventLine(event, false);
  return 0;
}
