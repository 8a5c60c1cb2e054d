// Hexadecimal text as the board, its tools and its tests print numbers and bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace board {

// "0x" and the value in upper-case digits, at least `digits` of them (zero-padded):
// Hex(0xE0000040) is "0xE0000040", Hex(0x8001, 4) "0x8001", Hex(0x2E, 2) "0x2E",
// Hex(3, 8) "0x00000003".
std::string Hex(uint64_t value, int digits = 0);

enum class HexCase { Lower, Upper };

// Two digits a byte, in order, `separator` between bytes and no prefix:
// HexBytes({0x0A, 0xB1}) is "0ab1", with HexCase::Upper and " " it is "0A B1".
std::string HexBytes(std::span<const uint8_t> bytes, HexCase letters = HexCase::Lower,
                     std::string_view separator = "");

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace board
