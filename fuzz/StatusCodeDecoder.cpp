// StatusCodeDecoder (64 bits): the board's status-code listener and decoder over any
// status code a module of either width may report: any type, value, instance and caller
// id, and any data block in module memory (the 20-byte header with any size and GUID,
// then any bytes), whose debug records point at any addresses of that memory for their
// texts, GUIDs and times.
//
// The input: a mode byte (the module's width; a caller id or none; a data block or
// none; the debug-message or code-specific data GUID, or the input's), type, value,
// instance, where the caller id and the data block lie in module memory, then the bytes
// of module memory. Module memory is those bytes at a fixed address; nothing else of
// it can be read, as on the images.
//
// Invariants, beside the sanitizers': a block that cannot be read is refused as a board
// fault and nothing is kept; a kept record is the block as module memory holds it
// (header and header.Size bytes) with the type, value, instance and caller id given;
// it decodes and renders without fault, a debug record's text within the decoder's
// limit, and every address the decoder names lies in the record's data.
#include <optional>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "GuidText.h"
#include "RunEnd.h"
#include "Trace/StatusCodeListener.h"

namespace {

constexpr uint64_t kMemoryBase = 0x00100000;

// Module memory: the input's bytes at kMemoryBase, nothing readable elsewhere.
class InputMemory final : public board::GuestMemory {
public:
  explicit InputMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Read(uint64_t address, void *out, size_t size) const override {
    if (address < kMemoryBase || address - kMemoryBase > bytes_.size() ||
        size > bytes_.size() - (address - kMemoryBase)) {
      return false;
    }
    if (size != 0) {
      std::memcpy(out, bytes_.data() + (address - kMemoryBase), size);
    }
    return true;
  }
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const unsigned width = (mode & 1) != 0 ? 32 : 64;
  const bool hasCaller = (mode & 2) == 0;
  const bool hasData = (mode & 4) == 0;
  const uint32_t type = in.Number<uint32_t>();
  const uint32_t value = in.Number<uint32_t>();
  const uint32_t instance = in.Number<uint32_t>();
  const uint16_t callerAt = in.Number<uint16_t>();
  const uint16_t dataAt = in.Number<uint16_t>();
  std::vector<uint8_t> bytes = in.Rest();
  // The data GUID the decoders look for, written into the block's header where it lies
  // in memory: a debug record, an assertion, or the input's own.
  const EFI_GUID *dataGuid = (mode & 0x18) == 0x08   ? &gEfiStatusCodeDataTypeDebugGuid
                             : (mode & 0x18) == 0x10 ? &gEfiStatusCodeSpecificDataGuid
                                                     : nullptr;
  if (hasData && dataGuid != nullptr && dataAt + 20u <= bytes.size()) {
    std::memcpy(bytes.data() + dataAt + 4, dataGuid, sizeof(EFI_GUID));
  }
  const InputMemory memory(std::move(bytes));

  board::BootRecord record;
  board::StatusCodeListener listener(width, memory);
  listener.SetBootRecord(&record);
  const uint64_t caller = hasCaller ? kMemoryBase + callerAt : 0;
  const uint64_t block = hasData ? kMemoryBase + dataAt : 0;
  bool refused = false;
  try {
    listener.Record(width, memory, type, value, instance, caller, block);
  } catch (const board::BoardFault &) {
    refused = true;
  }

  // What can be read of the caller id and the block, as the listener must read them.
  EFI_GUID callerId{};
  const bool callerReadable = !hasCaller || memory.Read(caller, &callerId, sizeof(callerId));
  uint8_t header[20] = {};
  bool blockReadable = !hasData || memory.Read(block, header, sizeof(header));
  const size_t dataSize = static_cast<size_t>(header[2] | header[3] << 8);
  std::vector<uint8_t> whole(sizeof(header) + dataSize);
  blockReadable = blockReadable && (!hasData || memory.Read(block, whole.data(), whole.size()));
  if (!callerReadable || !blockReadable) {
    FUZZ_CHECK(refused && listener.Records().empty(), "a block that cannot be read was kept");
    return 0;
  }
  FUZZ_CHECK(!refused && listener.Records().size() == 1, "a readable block was not kept");
  const board::StatusCodeRecord &kept = listener.Records().front();
  FUZZ_CHECK(kept.type == type && kept.value == value && kept.instance == instance,
             "the record's type, value or instance is not the one reported");
  FUZZ_CHECK(kept.hasCallerId == hasCaller && (!hasCaller || board::SameGuid(kept.callerId, callerId)),
             "the record's caller id is not the one reported");
  FUZZ_CHECK(hasData ? kept.data == whole : kept.data.empty(),
             "the record's data is not the block in memory");

  if (std::optional<std::string> text = listener.ExpandDebug(kept)) {
    FUZZ_CHECK(text->size() <= 65535 * 3, "a debug record's text is longer than the decoder's limit");
  }
  for (const auto &[offset, length] : listener.AddressBytes(kept)) {
    FUZZ_CHECK(offset + length <= kept.data.size(), "an address the decoder names lies outside the record");
  }
  if (std::optional<board::DecodedAssertion> assertion = listener.DecodeAssertion(kept)) {
    FUZZ_CHECK(assertion->file.find('\0') == std::string::npos &&
                   assertion->expression.find('\0') == std::string::npos,
               "an assertion's text runs past its terminator");
  }
  listener.Render(kept);
  board::EventLine(record.Events().back(), true);
  return 0;
}
