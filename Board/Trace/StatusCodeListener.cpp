// The platform's status-code listener. Every record is kept byte for byte as the
// module reported it; debug and assertion records are turned into text on demand (by
// StatusCodeDecoder), so a record that does not decode is still there to be inspected.
#include "StatusCodeListener.h"

#include <cstring>
#include <stdexcept>

#include "RunEnd.h"

namespace board {

namespace {

constexpr size_t kDataTypeOffset = offsetof(EFI_STATUS_CODE_DATA, Type);

// An EFI_GUID from its 16-byte wire form (first three fields little-endian).
EFI_GUID GuidFromBytes(const uint8_t *bytes) {
  EFI_GUID guid{};
  guid.Data1 = static_cast<uint32_t>(LoadLittleEndian(bytes, 4));
  guid.Data2 = static_cast<uint16_t>(LoadLittleEndian(bytes + 4, 2));
  guid.Data3 = static_cast<uint16_t>(LoadLittleEndian(bytes + 6, 2));
  std::memcpy(guid.Data4, bytes + 8, sizeof(guid.Data4));
  return guid;
}

} // namespace

std::vector<uint8_t> StatusCodeRecord::Payload() const {
  if (data.size() <= kStatusCodeDataHeaderSize) {
    return {};
  }
  return std::vector<uint8_t>(data.begin() + kStatusCodeDataHeaderSize, data.end());
}

EFI_GUID StatusCodeRecord::DataType() const {
  if (data.size() < kStatusCodeDataHeaderSize) {
    return EFI_GUID{};
  }
  return GuidFromBytes(data.data() + kDataTypeOffset);
}

StatusCodeListener::StatusCodeListener(unsigned width, const GuestMemory &memory)
    : width_(width), decoder_(width, memory) {
  if (width != 32 && width != 64) {
    throw std::invalid_argument("status-code listener width must be 32 or 64");
  }
}

void StatusCodeListener::Record(uint32_t type, uint32_t value, uint32_t instance, const EFI_GUID *callerId,
                                const EFI_STATUS_CODE_DATA *data) {
  // A code reported by module code linked into this process: the blocks are host
  // memory, the strings they point at are read through the listener's own memory.
  NativeMemory host;
  Record(width_, host, type, value, instance, reinterpret_cast<uintptr_t>(callerId),
         reinterpret_cast<uintptr_t>(data));
  records_.back().width = 0;
  records_.back().memory = nullptr;
}

void StatusCodeListener::Record(unsigned width, const GuestMemory &memory, uint32_t type, uint32_t value,
                                uint32_t instance, uint64_t callerId, uint64_t data) {
  StatusCodeRecord record;
  record.type = type;
  record.value = value;
  record.instance = instance;
  record.width = width;
  record.memory = &memory;
  if (callerId != 0) {
    if (!memory.Read(callerId, &record.callerId, sizeof(record.callerId))) {
      throw BoardFault("status code with a caller id outside module memory");
    }
    record.hasCallerId = true;
  }
  if (data != 0) {
    // The header names the size of the data behind it; exactly that much is kept.
    EFI_STATUS_CODE_DATA header;
    if (!memory.Read(data, &header, sizeof(header))) {
      throw BoardFault("status code with a data block outside module memory");
    }
    record.data.resize(kStatusCodeDataHeaderSize + header.Size);
    if (!memory.Read(data, record.data.data(), record.data.size())) {
      throw BoardFault("status code whose data runs out of module memory");
    }
  }
  if (bootRecord_ != nullptr) {
    Event &event = bootRecord_->Add(EventKind::StatusCode);
    event.numbers[0] = record.type;
    event.numbers[1] = record.value;
    event.numbers[2] = record.instance;
    event.hasGuid = record.hasCallerId;
    event.guid = record.callerId;
    event.data = record.data;
    event.text = Render(record);
    for (const auto &[offset, size] : AddressBytes(record)) {
      event.addressBytes.emplace_back(static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    }
  }
  records_.push_back(std::move(record));
}

std::string StatusCodeListener::DebugText() const {
  std::string text;
  for (const StatusCodeRecord &record : records_) {
    if (std::optional<std::string> message = ExpandDebug(record)) {
      text += *message;
    }
  }
  return text;
}

std::vector<DecodedAssertion> StatusCodeListener::Assertions() const {
  std::vector<DecodedAssertion> assertions;
  for (const StatusCodeRecord &record : records_) {
    if (std::optional<DecodedAssertion> assertion = DecodeAssertion(record)) {
      assertions.push_back(std::move(*assertion));
    }
  }
  return assertions;
}

} // namespace board
