/*
 * Keeps the last byte written to port 0x92 and throws a CpuInit BoardReset when a write sets bit 0
 * from clear.
 */
#include "Port92.h"

#include "RunEnd.h"

namespace board {

uint8_t Port92::ReadPort(uint16_t) {
  return value_;
}

void Port92::WritePort(uint16_t, uint8_t value) {
  const bool rising = (value & kInit) != 0 && (value_ & kInit) == 0;
  value_ = value;
  if (rising) {
    throw BoardReset(BoardReset::Kind::CpuInit);
  }
}

} // namespace board
