/*
 * Hexadecimal text for numbers and byte runs: Hex builds digits from the lowest nibble up, then
 * zero-pads and prefixes; HexBytes picks a digit table by case and writes each byte high nibble
 * first.
 */
#include "Text.h"

namespace board {

namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

} // namespace

std::string Hex(uint64_t value, int digits) {
  std::string text;
  // A do-while gives zero one digit, so Hex(0) is "0x0".
  do {
    text.insert(text.begin(), kUpper[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return "0x" + text;
}

std::string HexBytes(std::span<const uint8_t> bytes, HexCase letters, std::string_view separator) {
  const char *digits = letters == HexCase::Lower ? kLower : kUpper;
  std::string text;
  for (size_t index = 0; index < bytes.size(); index++) {
    if (index != 0) {
      text += separator;
    }
    text += digits[bytes[index] >> 4];
    text += digits[bytes[index] & 0xF];
  }
  return text;
}

} // namespace board
