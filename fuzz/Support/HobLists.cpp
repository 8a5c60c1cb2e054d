/*
 * Builds a HOB list from fuzz input, HOB after HOB, while tracking where a walk from its start
 * first meets the platform-information HOB. Each HOB's header type and length are written over its
 * input content; HOBs past where a walk stops are still added, and an end-of-list HOB always
 * closes the list.
 */
#include "HobLists.h"

#include <algorithm>
#include <cstring>

#include "PiPei.h"
#include "Protocol/PlatformInfo.h"

namespace fuzz {

namespace {

// The generic header's 8 bytes plus the 16-byte GUID: where a GUID HOB's data starts.
constexpr size_t kGuidHobDataOffset = 24;
constexpr size_t kLargestList = 8192;
// The shortest HOB whose data reaches past BoardId, so that its identifier can be read.
constexpr size_t kFullRecord = kGuidHobDataOffset + PLATFORM_INFO_HOB_BOARD_ID_OFFSET + sizeof(uint32_t);

void Put16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

HobList MakeHobList(FuzzInput &in, bool fullRecords) {
  HobList list;
  bool walking = true; // a walk from the start still reaches this HOB
  const unsigned count = in.Byte() % 16;
  for (unsigned index = 0; index < count && list.bytes.size() < kLargestList; index++) {
    const uint8_t kind = in.Byte();
    uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION;
    // kind % 4: 0 platform-information, 1 GUID HOB with the input's GUID, 2 end of list, 3 the
    // input's type.
    if (kind % 4 == 2) {
      type = EFI_HOB_TYPE_END_OF_HOB_LIST;
    } else if (kind % 4 == 3) {
      type = in.Number<uint16_t>();
    }
    const bool platform = kind % 4 == 0;
    uint16_t length = in.Number<uint16_t>() % 512;
    // A HOB shorter than its header still takes the header's bytes; a walk stops there.
    std::vector<uint8_t> hob(length < sizeof(EFI_HOB_GENERIC_HEADER) ? sizeof(EFI_HOB_GENERIC_HEADER)
                                                                     : length);
    const std::vector<uint8_t> content = in.Bytes(hob.size());
    std::copy(content.begin(), content.end(), hob.begin());
    Put16(hob, 0, type);
    Put16(hob, 2, length);
    if (platform && hob.size() >= kGuidHobDataOffset) {
      std::memcpy(hob.data() + sizeof(EFI_HOB_GENERIC_HEADER), &gPlatformInfoHobGuid, sizeof(EFI_GUID));
    }
    const bool named = type == EFI_HOB_TYPE_GUID_EXTENSION && length >= kGuidHobDataOffset &&
                       std::memcmp(hob.data() + sizeof(EFI_HOB_GENERIC_HEADER), &gPlatformInfoHobGuid,
                                   sizeof(EFI_GUID)) == 0;
    // Grown with zeros, so a short named HOB reads as board 0: a 24-byte one becomes kFullRecord
    // bytes.
    if (named && fullRecords && length < kFullRecord) {
      length = kFullRecord;
      hob.resize(length, 0);
      Put16(hob, 2, length);
    }
    // Only the first named HOB a walk reaches counts; one shorter than its header stops the walk.
    if (walking && !list.platformInfo) {
      if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        walking = false;
      } else if (named) {
        list.platformInfo = list.bytes.size();
        if (length >= kFullRecord) {
          uint32_t boardId;
          std::memcpy(&boardId, hob.data() + kGuidHobDataOffset + PLATFORM_INFO_HOB_BOARD_ID_OFFSET,
                      sizeof(boardId));
          list.boardId = boardId;
        }
      } else if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
        walking = false;
      }
    }
    list.bytes.insert(list.bytes.end(), hob.begin(), hob.end());
  }
  std::vector<uint8_t> end(sizeof(EFI_HOB_GENERIC_HEADER), 0);
  Put16(end, 0, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(end, 2, sizeof(EFI_HOB_GENERIC_HEADER));
  list.bytes.insert(list.bytes.end(), end.begin(), end.end());
  return list;
}

} // namespace fuzz
