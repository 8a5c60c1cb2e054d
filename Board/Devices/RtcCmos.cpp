/*
 * Sends each data-port access to the battery-backed byte array through one 7-bit index latch per
 * bank, and reports each data write to the watcher, if one is set, after the byte is stored.
 */
#include "RtcCmos.h"

namespace board {

uint8_t &RtcCmos::Selected(uint16_t port) {
  // Any port other than 0x71 selects the upper bank, so writing 0x05 to 0x72 and then writing 0x73
  // stores into bytes_[0x85].
  return port == kDataPort ? bytes_[lowerIndex_] : bytes_[0x80 + upperIndex_];
}

uint8_t RtcCmos::ReadPort(uint16_t port) {
  switch (port) {
  case kIndexPort:
  case kUpperIndexPort:
    return 0xFF; // the index ports are write-only
  default:
    return Selected(port);
  }
}

void RtcCmos::WritePort(uint16_t port, uint8_t value) {
  switch (port) {
  case kIndexPort:
    lowerIndex_ = value & 0x7F;
    nmiMasked_ = (value & kNmiMask) != 0;
    return;
  case kUpperIndexPort:
    upperIndex_ = value & 0x7F;
    return;
  default:
    Selected(port) = value;
    if (watch_) {
      watch_(static_cast<uint8_t>(port == kDataPort ? lowerIndex_ : 0x80 + upperIndex_), value);
    }
  }
}

void RtcCmos::PowerOn() {
  lowerIndex_ = 0;
  upperIndex_ = 0;
  nmiMasked_ = false;
}

} // namespace board
