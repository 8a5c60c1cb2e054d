// What the board is made of, as the other platform modules describe it: its identifier
// (in the platform-information protocol and HOB), the HOB list the pre-memory phase
// hands over (by default the platform-information HOB of that identifier, then the
// end), and whether the chipset reset service fails to reset (it then returns
// EFI_DEVICE_ERROR to its caller).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace board {

struct PlatformConfig {
  uint32_t boardId = 81;
  std::optional<std::vector<uint8_t>> hobList;
  bool resetServiceFails = false;
};

} // namespace board
