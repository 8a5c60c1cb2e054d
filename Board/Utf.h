// Text between the firmware's UTF-16 and the host's UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

// One code point as UTF-8.
void AppendUtf8(std::string &out, char32_t code);
// UTF-16 as UTF-8; a surrogate without its pair becomes U+FFFD.
std::string Utf8(std::u16string_view text);
// UTF-8 as UTF-16; nullopt for bytes that are not well-formed UTF-8.
std::optional<std::u16string> Utf16(std::string_view text);

} // namespace board
