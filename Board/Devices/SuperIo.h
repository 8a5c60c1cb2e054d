// A SuperIO chip on the LPC bus, answering on one or more of the usual configuration
// ports (0x2E/0x2F, 0x4E/0x4F) with the value it is given, or nowhere (the ports then
// read all ones, as an undriven bus does). What it answers is fixed by the board's
// make-up, not by module code: writes are taken and dropped.
#pragma once

#include <cstdint>
#include <map>

#include "Devices/Bus.h"

namespace board {

class SuperIo final : public PortDevice {
public:
  static constexpr uint16_t kFirstPair = 0x2E;
  static constexpr uint16_t kSecondPair = 0x4E;

  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t, uint8_t) override {}

  void AnswerOn(uint16_t port, uint8_t value) { answers_[port] = value; }
  void Silence() { answers_.clear(); }

private:
  std::map<uint16_t, uint8_t> answers_;
};

} // namespace board
