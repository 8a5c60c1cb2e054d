// Little-endian numbers of `size` bytes (at most 8) in byte buffers, as firmware records,
// status-code data and flash structures hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

inline uint64_t LoadLittleEndian(const uint8_t *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t index = 0; index < size; index++) {
    value |= static_cast<uint64_t>(bytes[index]) << (8 * index);
  }
  return value;
}

inline void StoreLittleEndian(uint8_t *bytes, uint64_t value, size_t size) {
  for (size_t index = 0; index < size; index++) {
    bytes[index] = static_cast<uint8_t>(value >> (8 * index));
  }
}

} // namespace board
