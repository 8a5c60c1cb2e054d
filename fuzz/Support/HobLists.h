// HOB lists made from fuzz input, as a PEI core hands them over: any number of HOBs of
// any type, length and content, each where the one before it says (its HobLength), and
// the end-of-list HOB after them all. The model knows where each HOB lies, so that a
// target can say which one a walk of the list must find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzInput.h"

namespace fuzz {

struct HobList {
  std::vector<uint8_t> bytes;
  // The offset of the first platform-information HOB a walk reaches (a GUID HOB of at
  // least 24 bytes named by the platform-information GUID, before the end of the list
  // and before a HOB too short for its own header), and its board identifier when its
  // data holds one.
  std::optional<size_t> platformInfo;
  std::optional<uint32_t> boardId;
};

// fullRecords: every HOB named by the platform-information GUID holds the whole record
// of the module that builds it (its data reaches past BoardId), as the modules that read
// one rely on.
HobList MakeHobList(FuzzInput &in, bool fullRecords);

} // namespace fuzz
