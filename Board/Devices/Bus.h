// The I/O-port and memory-mapped buses: each access goes to the device that decodes
// the address, and into the access log. Nobody answering reads all ones, as an
// undriven PC bus does; writes to nobody are dropped.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "Devices/AccessLog.h"

namespace board {

class PortDevice {
public:
  virtual ~PortDevice() = default;
  virtual uint8_t ReadPort(uint16_t port) = 0;
  virtual void WritePort(uint16_t port, uint8_t value) = 0;
};

class MmioDevice {
public:
  virtual ~MmioDevice() = default;
  // width is 1, 2 or 4 bytes; address is absolute.
  virtual uint32_t ReadMmio(uint64_t address, unsigned width) = 0;
  virtual void WriteMmio(uint64_t address, unsigned width, uint32_t value) = 0;
};

// A bus's decoding of addresses to devices, and its log: each device answers one range
// of addresses [first, last]; a later claim with the same first address takes the
// range over.
template <class Address, class Device>
class RangeBus {
public:
  explicit RangeBus(AccessLog &log) : log_(log) {}

protected:
  void Claim(Address first, Address last, Device &device) { ranges_[first] = {last, &device}; }
  // The device that answers the address, or nullptr.
  Device *Decode(Address address) const {
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin()) {
      return nullptr;
    }
    --it;
    return address <= it->second.first ? it->second.second : nullptr;
  }

  AccessLog &log_;

private:
  std::map<Address, std::pair<Address, Device *>> ranges_; // first -> (last, device)
};

class IoBus : public RangeBus<uint16_t, PortDevice> {
public:
  using RangeBus::RangeBus;
  // The device answers ports [first, last]. Later claims of the same ports win.
  void Attach(uint16_t first, uint16_t last, PortDevice &device) { Claim(first, last, device); }
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  // An access of width 1, 2 or 4 bytes, logged as one access of that width. As on a PC
  // bus, byte i of the value comes from / goes to port + i, each byte decoded on its own.
  uint32_t Read(uint16_t port, unsigned width);
  void Write(uint16_t port, unsigned width, uint32_t value);
};

class MmioBus : public RangeBus<uint64_t, MmioDevice> {
public:
  using RangeBus::RangeBus;
  // The device answers [base, base + size); size is not 0.
  void Attach(uint64_t base, uint64_t size, MmioDevice &device) { Claim(base, base + size - 1, device); }
  uint32_t Read(uint64_t address, unsigned width);
  void Write(uint64_t address, unsigned width, uint32_t value);
};

} // namespace board
