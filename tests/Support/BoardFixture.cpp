/*
 * Copies a buffer's bytes into a vector so tests can compare buffers exactly.
 */
#include "BoardFixture.h"

#include <cstdio>

std::vector<uint8_t> BytesOf(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}
