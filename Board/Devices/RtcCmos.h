// The RTC's CMOS: 256 bytes behind two index/data port pairs, decoded as PC chipsets
// decode them.
//
// The decoding, and why: port 0x70 selects a byte of the standard bank with bits 0-6 of
// the value written and takes bit 7 as the NMI mask (the RTC never sees it), so CMOS
// bytes 0x00-0x7F are reached through 0x70/0x71 and an index written with bit 7 set
// still reaches byte (index AND 0x7F). Port 0x72 selects a byte of the upper bank with
// bits 0-6 as well, so bytes 0x80-0xFF are reached through 0x72/0x73 at index
// (value AND 0x7F) + 0x80, whether or not the written index has bit 7 set. This is the
// decoding of the ICH/PCH family's RTC (its upper bank has no NMI bit), which the board
// stands for. Reads and writes of the data ports go to the byte the index last selected.
//
// The 256 bytes are battery-backed: they are part of the board's state and survive
// resets. The index latches and the NMI mask are not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "Devices/Bus.h"

namespace board {

class RtcCmos final : public PortDevice {
public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr uint16_t kUpperIndexPort = 0x72;
  static constexpr uint16_t kUpperDataPort = 0x73;
  static constexpr uint8_t kNmiMask = 0x80;

  explicit RtcCmos(std::array<uint8_t, 256> &bytes) : bytes_(bytes) {}

  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override;

  // The index latches and the NMI mask as at power-on.
  void PowerOn();
  bool NmiMasked() const { return nmiMasked_; }
  // Told of every byte written through a data port, after it is written (the board's
  // planned power cut); empty, nobody is.
  void WatchWrites(std::function<void(uint8_t index, uint8_t value)> watch) { watch_ = std::move(watch); }

private:
  uint8_t &Selected(uint16_t port);

  std::array<uint8_t, 256> &bytes_;
  uint8_t lowerIndex_ = 0;
  uint8_t upperIndex_ = 0;
  bool nmiMasked_ = false;
  std::function<void(uint8_t, uint8_t)> watch_;
};

} // namespace board
