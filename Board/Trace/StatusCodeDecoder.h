// Status-code records turned into text for people to read: debug records expanded by
// the firmware's print engine, assertion records decoded, any other record named by its
// type, value and caller id; and where a debug record's data holds addresses of module
// memory. The records are the listener's (StatusCodeListener.h), read and never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GuestMemory.h"
#include "LittleEndian.h"

namespace board {

// The data header in front of every status code's data.
inline constexpr size_t kStatusCodeDataHeaderSize = 20;

struct StatusCodeRecord;

struct DecodedAssertion {
  std::string file;
  uint32_t line = 0;
  std::string expression;
};

class StatusCodeDecoder {
public:
  // width (32 or 64) and memory: what a record without its own is decoded with (one
  // reported by module code linked into this process, its strings in host memory).
  StatusCodeDecoder(unsigned width, const GuestMemory &memory) : width_(width), memory_(memory) {}

  // Debug records (debug class, debug-message data GUID): the format expanded with the
  // record's arguments by the firmware's print engine (BasePrintLib), as UTF-8 with the
  // engine's line end "\r\n" shown as '\n', e.g. "RebootLoopPei Entry Start\n". The text
  // of one record stops after 65535 characters. nullopt for any other record.
  std::optional<std::string> ExpandDebug(const StatusCodeRecord &record) const;
  // Where a debug record's data holds addresses in module memory (the arguments of
  // %p, %a, %s, %g and %t): (offset in data, size) of each. Two runs of the same code
  // differ there when their modules sit at different addresses; nowhere else.
  std::vector<std::pair<size_t, size_t>> AddressBytes(const StatusCodeRecord &record) const;
  // Assertion records (error class, code-specific data GUID): file, line, expression.
  std::optional<DecodedAssertion> DecodeAssertion(const StatusCodeRecord &record) const;
  // One line of text for any record: the expanded message, "ASSERT <file>(<line>): <expression>",
  // or a generic line naming type, value and caller id.
  std::string Render(const StatusCodeRecord &record) const;

private:
  unsigned width_;
  const GuestMemory &memory_;
};

} // namespace board
