#include "BoardFixture.h"

#include <cstdio>
#include <cstring>

std::vector<uint8_t> BytesOf(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}
