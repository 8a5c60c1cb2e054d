#include "Utf.h"

#include <cstdint>

namespace board {

namespace {

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The UTF-8 bytes of a code point, written at `at`; how many (1 to 4).
size_t EncodeUtf8(char32_t code, char *at) {
  if (code < 0x80) {
    at[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    at[0] = static_cast<char>(0xC0 | (code >> 6));
    at[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    at[0] = static_cast<char>(0xE0 | (code >> 12));
    at[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    at[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  at[0] = static_cast<char>(0xF0 | (code >> 18));
  at[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  at[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  at[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

} // namespace

void AppendUtf8(std::string &out, char32_t code) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(code, bytes));
}

// Into a string sized for the longest result (three bytes a unit: a surrogate pair's
// four bytes stand for two units) and cut to what was written: texts of tens of
// thousands of characters are converted, one growth check a character would dominate.
std::string Utf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  size_t length = 0;
  for (size_t index = 0; index < text.size(); index++) {
    const char16_t unit = text[index];
    char32_t code = unit;
    if (IsHighSurrogate(unit) && index + 1 < text.size() && IsLowSurrogate(text[index + 1])) {
      code = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[index + 1] - 0xDC00));
      index++;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      code = U'\uFFFD';
    }
    length += EncodeUtf8(code, out.data() + length);
  }
  out.resize(length);
  return out;
}

std::optional<std::u16string> Utf16(std::string_view text) {
  std::u16string out;
  for (size_t index = 0; index < text.size();) {
    const auto lead = static_cast<uint8_t>(text[index]);
    size_t length;
    uint32_t code;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    if (index + length > text.size()) {
      return std::nullopt;
    }
    for (size_t more = 1; more < length; more++) {
      const auto next = static_cast<uint8_t>(text[index + more]);
      if ((next & 0xC0) != 0x80) {
        return std::nullopt;
      }
      code = code << 6 | (next & 0x3Fu);
    }
    // Well-formed means the shortest form of a code point that is no surrogate and
    // not past U+10FFFF: an overlong form would let one character pass for another.
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return std::nullopt;
    }
    index += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

} // namespace board
