/*
 * Converts GUIDs to and from registry text. GuidText prints the fields with snprintf in upper
 * case. ParseGuid accepts exactly 36 characters, with dashes at four fixed places and two hex
 * digits of either case for each of 16 bytes. It then puts the first three fields together most
 * significant byte first, so text from GuidText parses back to the same GUID.
 */
#include "GuidText.h"

#include <cstdio>
#include <cstring>

namespace board {

std::string GuidText(const EFI_GUID &guid) {
  // 36 characters and the terminating null fit in 40, so snprintf never truncates.
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // The digits of each group, and where the dashes stand.
  static constexpr size_t kLength = 36;
  if (text.size() != kLength) {
    return std::nullopt;
  }
  uint8_t bytes[16];
  size_t byte = 0;
  // The positions 8, 13, 18 and 23 must hold dashes, and every other step takes two digits. The 32
  // remaining characters therefore fill exactly the 16 bytes, and byte can never run past the
  // array.
  for (size_t at = 0; at < kLength;) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') {
        return std::nullopt;
      }
      at++;
      continue;
    }
    int value = 0;
    for (size_t digit = 0; digit < 2; digit++) {
      const char c = text[at + digit];
      int nibble;
      if (c >= '0' && c <= '9') {
        nibble = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        nibble = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        nibble = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value << 4 | nibble;
    }
    bytes[byte++] = static_cast<uint8_t>(value);
    at += 2;
  }
  // The text gives the first three fields most significant byte first.
  EFI_GUID guid{};
  // For the text EC87D643-EBA4-…, bytes 0–3 are EC 87 D6 43, so Data1 is 0xEC87D643.
  guid.Data1 = static_cast<UINT32>(bytes[0]) << 24 | static_cast<UINT32>(bytes[1]) << 16 |
               static_cast<UINT32>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<UINT16>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<UINT16>(bytes[6] << 8 | bytes[7]);
  // Data4 keeps the order of the text, with no reordering of bytes.
  for (size_t index = 0; index < 8; index++) {
    guid.Data4[index] = bytes[8 + index];
  }
  return guid;
}

} // namespace board
