// Hand-off blocks as the pre-memory phase lists them (PI layout, little-endian): the
// generic header (type, length, reserved), GUID-extension HOBs with their data, the
// end of the list. The board builds its HOB list from these; tests build odd ones.
#pragma once

#include <cstdint>
#include <vector>

#include "Base.h"

namespace board::boot {

// A GUID-extension HOB: header, GUID, data, padded to a multiple of 8 bytes.
std::vector<uint8_t> GuidHob(const EFI_GUID &guid, const std::vector<uint8_t> &data);
// The platform-information HOB of the board: 136 bytes of data, BoardId at data offset
// 127 (unaligned), the rest zero.
std::vector<uint8_t> PlatformInfoHob(uint32_t boardId);
std::vector<uint8_t> EndOfHobList();
// The board's usual list: the platform-information HOB, then the end.
std::vector<uint8_t> StandardHobList(uint32_t boardId);

} // namespace board::boot
