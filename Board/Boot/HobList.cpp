/*
 * Builds HOBs as byte vectors and chains them. Each HOB starts with an 8-byte header written byte
 * by byte in little-endian order, and StandardHobList is the platform-information GUID HOB
 * followed by the end-of-list HOB.
 */
#include "HobList.h"

#include <cstring>

#include "PiPei.h"
#include "Protocol/PlatformInfo.h"

namespace board::boot {

namespace {

constexpr size_t kPlatformInfoDataSize = 136;

void AppendHeader(std::vector<uint8_t> &hob, uint16_t type, uint16_t length) {
  hob.push_back(static_cast<uint8_t>(type));
  hob.push_back(static_cast<uint8_t>(type >> 8));
  hob.push_back(static_cast<uint8_t>(length));
  hob.push_back(static_cast<uint8_t>(length >> 8));
  hob.insert(hob.end(), 4, 0);
}

} // namespace

std::vector<uint8_t> GuidHob(const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  // Rounded up to a multiple of 8. With the 24-byte GUID HOB head (header plus GUID), 136 data
  // bytes give 160, and 3 data bytes give 27, rounded up to 32; resize pads the tail with zeros.
  const size_t length = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) / 8 * 8;
  std::vector<uint8_t> hob;
  AppendHeader(hob, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length));
  const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
  hob.insert(hob.end(), bytes, bytes + sizeof(guid));
  hob.insert(hob.end(), data.begin(), data.end());
  hob.resize(length, 0);
  return hob;
}

std::vector<uint8_t> PlatformInfoHob(uint32_t boardId) {
  std::vector<uint8_t> data(kPlatformInfoDataSize, 0);
  // memcpy allows the offset to be unaligned; the id's bytes go in host order.
  std::memcpy(&data[PLATFORM_INFO_HOB_BOARD_ID_OFFSET], &boardId, sizeof(boardId));
  return GuidHob(gPlatformInfoHobGuid, data);
}

std::vector<uint8_t> EndOfHobList() {
  std::vector<uint8_t> hob;
  // The end marker is a header alone: its length is the size of the generic header.
  AppendHeader(hob, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return hob;
}

std::vector<uint8_t> StandardHobList(uint32_t boardId) {
  std::vector<uint8_t> list = PlatformInfoHob(boardId);
  const std::vector<uint8_t> end = EndOfHobList();
  list.insert(list.end(), end.begin(), end.end());
  return list;
}

} // namespace board::boot
