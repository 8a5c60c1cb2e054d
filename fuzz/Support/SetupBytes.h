// The Setup variable of a reset-cycling module's fuzz case: `size` bytes (0: no Setup),
// filled from the fuzzer's bytes over and over, with the three reset-test fields (kind,
// point, count) put where the record keeps them when it is long enough to hold them;
// and the same read from the end of a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "ResetTesting.h"

namespace fuzz {

inline constexpr size_t kSetupFieldsOffset = offsetof(SYSTEM_CONFIGURATION, ValidationResetType);
// Sizes up to a little past the whole record: shorter, whole and longer records.
inline constexpr size_t kLargestSetup = sizeof(SYSTEM_CONFIGURATION) + 64;

inline std::vector<uint8_t> SetupBytes(size_t size, const std::vector<uint8_t> &fill, uint8_t kind,
                                       uint8_t point, uint16_t count) {
  std::vector<uint8_t> setup(size);
  for (size_t index = 0; index < size && !fill.empty(); index++) {
    setup[index] = fill[index % fill.size()];
  }
  const uint8_t fields[] = {kind, point, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  for (size_t index = 0; index < sizeof(fields) && kSetupFieldsOffset + index < size; index++) {
    setup[kSetupFieldsOffset + index] = fields[index];
  }
  return setup;
}

struct SetupCase {
  uint8_t kind;
  uint8_t point;
  uint16_t count;
  size_t size; // 0: no Setup
  std::vector<uint8_t> bytes;
};

// The kind, the point, the count, Setup's size, then the rest of the input as its fill.
inline SetupCase ReadSetupCase(FuzzInput &in) {
  SetupCase setup{};
  setup.kind = in.Byte();
  setup.point = in.Byte();
  setup.count = in.Number<uint16_t>();
  setup.size = in.Number<uint16_t>() % (kLargestSetup + 1);
  setup.bytes = SetupBytes(setup.size, in.Rest(), setup.kind, setup.point, setup.count);
  return setup;
}

} // namespace fuzz
