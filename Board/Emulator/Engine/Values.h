// Values as the engine's parts write them into messages and cut them to an access's
// width. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "Text.h"

namespace board::emulator::engine {

// "No address": an instruction or program counter that is not known.
inline constexpr uint64_t kNoAddress = ~uint64_t{0};

// "0x" and upper-case hexadecimal digits, no leading zeros: how every message of the
// engine writes an address or a value.
using board::Hex;

// The bits of an access `bytes` wide (1, 2, 4 or 8).
inline uint64_t Mask(unsigned bytes) {
  return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

} // namespace board::emulator::engine
