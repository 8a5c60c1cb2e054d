// What the board is made of, as the other platform modules describe it: its identifier
// (in the platform-information protocol and HOB), the HOB list the pre-memory phase
// hands over (by default the platform-information HOB of that identifier, then the
// end), whether the chipset reset service fails to reset (it then returns
// EFI_DEVICE_ERROR to its caller), and how many times the boot manager signals
// ready-to-boot in one whole boot (a boot option that fails and the next one tried).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace board {

struct BoardConfig {
  uint32_t boardId = 81;
  std::optional<std::vector<uint8_t>> hobList;
  bool resetServiceFails = false;
  unsigned readyToBootSignals = 1;
};

} // namespace board
