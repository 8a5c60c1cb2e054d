/*
 * Reads give the answer set for the port, else all ones.
 */
#include "SuperIo.h"

namespace board {

uint8_t SuperIo::ReadPort(uint16_t port) {
  auto it = answers_.find(port);
  return it != answers_.end() ? it->second : 0xFF;
}

} // namespace board
