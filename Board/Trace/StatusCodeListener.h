// The platform's status-code listener: keeps every status code a module reports, byte
// for byte; its decoder (StatusCodeDecoder.h) turns debug and assertion records into
// text for people to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GuestMemory.h"
#include "Trace/BootRecord.h"
#include "Trace/StatusCodeDecoder.h"
#include "Pi/StatusCode.h"

namespace board {

struct StatusCodeRecord {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  EFI_GUID callerId{};
  bool hasCallerId = false;
  // The whole data block as reported: the 20-byte header, then header.Size bytes.
  // Empty when the code came without data.
  std::vector<uint8_t> data;
  // Width of the module that reported it (32 or 64) and the memory its pointers (the
  // strings of a debug record) refer to; 0 and null: the listener's own.
  unsigned width = 0;
  const GuestMemory *memory = nullptr;

  // The data after the header (empty without data).
  std::vector<uint8_t> Payload() const;
  // The GUID of the data header; all zero without data.
  EFI_GUID DataType() const;
};

class StatusCodeListener {
public:
  // width: 32 or 64, the module width whose records this listener decodes (argument
  // slot sizes and the assertion record's fixed block differ between them). Any other
  // width throws std::invalid_argument.
  StatusCodeListener(unsigned width, const GuestMemory &memory);

  // Keeps one status code. data may be null.
  void Record(uint32_t type, uint32_t value, uint32_t instance, const EFI_GUID *callerId,
              const EFI_STATUS_CODE_DATA *data);
  // Keeps one status code reported by a module of the given width whose caller id and
  // data block (either may be 0) are addresses in memory. A block that cannot be read
  // is a BoardFault.
  void Record(unsigned width, const GuestMemory &memory, uint32_t type, uint32_t value, uint32_t instance,
              uint64_t callerId, uint64_t data);

  const std::vector<StatusCodeRecord> &Records() const { return records_; }
  // Where each code also goes, rendered as it is recorded (the strings a debug message
  // points at are read then, while they are there): the board's record of the boot.
  void SetBootRecord(BootRecord *record) { bootRecord_ = record; }
  void Clear() { records_.clear(); }

  // The decoding of one record (StatusCodeDecoder.h), with the listener's width and
  // memory for a record reported by module code linked into this process.
  std::optional<std::string> ExpandDebug(const StatusCodeRecord &record) const {
    return decoder_.ExpandDebug(record);
  }
  std::vector<std::pair<size_t, size_t>> AddressBytes(const StatusCodeRecord &record) const {
    return decoder_.AddressBytes(record);
  }
  std::optional<DecodedAssertion> DecodeAssertion(const StatusCodeRecord &record) const {
    return decoder_.DecodeAssertion(record);
  }
  std::string Render(const StatusCodeRecord &record) const { return decoder_.Render(record); }

  // Text of all debug records in order, concatenated.
  std::string DebugText() const;
  // The assertion records in order.
  std::vector<DecodedAssertion> Assertions() const;

private:
  unsigned width_;
  StatusCodeDecoder decoder_;
  std::vector<StatusCodeRecord> records_;
  BootRecord *bootRecord_ = nullptr;
};

} // namespace board
