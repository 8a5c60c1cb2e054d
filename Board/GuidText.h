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
constexpr bool SameGuid(const EFI_GUID &left, const EFI_GUID &right) {
  if (left.Data1 != right.Data1 || left.Data2 != right.Data2 || left.Data3 != right.Data3) {
    return false;
  }
  for (int index = 0; index < 8; index++) {
    if (left.Data4[index] != right.Data4[index]) {
      return false;
    }
  }
  return true;
}
// The GUID a registry-form text names (digits of either case); nullopt for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

} // namespace board
