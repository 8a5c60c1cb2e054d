// The Setup variable of a reset-cycling module's fuzz case: `size` bytes (0: no Setup),
// filled from the fuzzer's bytes over and over, with the three reset-test fields (kind,
// point, count) put where the record keeps them when it is long enough to hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ResetTesting.h"

namespace fuzz {

inline constexpr size_t kSetupFieldsOffset = offsetof(SYSTEM_CONFIGURATION, ValidationResetType);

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

} // namespace fuzz
