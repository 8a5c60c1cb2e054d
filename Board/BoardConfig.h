// What the board is made of, as the other platform modules describe it: its identifier
// (in the platform-information protocol and HOB), the HOB list the pre-memory phase
// hands over (by default the platform-information HOB of that identifier, then the
// end), how each phase's chipset reset service behaves (installed and resetting, not
// installed, or installed and returning EFI_DEVICE_ERROR instead of resetting), and how
// many times the boot manager signals ready-to-boot in one whole boot (a boot option
// that fails and the next one tried; 0: a boot that hands off without it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace board {

// A chipset reset service (the pre-memory PPI or the boot-services protocol) as another
// platform module provides it.
enum class ResetService : uint8_t { Resets, Absent, Returns };

struct BoardConfig {
  uint32_t boardId = 81;
  std::optional<std::vector<uint8_t>> hobList;
  ResetService resetPpi = ResetService::Resets;
  ResetService resetProtocol = ResetService::Resets;
  unsigned readyToBootSignals = 1;
};

} // namespace board
