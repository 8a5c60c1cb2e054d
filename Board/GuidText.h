// GUIDs as people write them: registry form, 8-4-4-4-12 hexadecimal digits, upper case
// (e.g. EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Base.h"

namespace board {

std::string GuidText(const EFI_GUID &guid);
// Whether two GUIDs are the same: every field equal.
bool SameGuid(const EFI_GUID &left, const EFI_GUID &right);
// The GUID a registry-form text names (digits of either case); nullopt for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

} // namespace board
