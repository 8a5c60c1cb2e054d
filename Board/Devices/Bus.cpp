/*
 * IoBus splits an access into single bytes, each decoded to its own device, while MmioBus hands
 * the whole access to the device that decodes its start address. Both buses log each access once,
 * with its full width.
 */
#include "Devices/Bus.h"

#include <string>

#include "Text.h"

namespace board {

std::string ToString(const Access &access) {
  static const char *const kNames[] = {"io-read", "io-write", "mmio-read", "mmio-write"};
  // The kind's name followed by the width in bits, so a 2-byte port read begins with io-read16.
  return kNames[static_cast<int>(access.kind)] + std::to_string(access.width * 8) + " " +
         Hex(access.address) + " = " + Hex(access.value);
}

uint8_t IoBus::Read(uint16_t port) {
  return static_cast<uint8_t>(Read(port, 1));
}

void IoBus::Write(uint16_t port, uint8_t value) {
  Write(port, 1, value);
}

uint32_t IoBus::Read(uint16_t port, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    // Port arithmetic wraps at 16 bits: a 2-byte access at 0xFFFF reaches ports 0xFFFF and 0.
    const auto byte_port = static_cast<uint16_t>(port + i);
    PortDevice *device = Decode(byte_port);
    const uint8_t byte = device != nullptr ? device->ReadPort(byte_port) : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  log_.Add({AccessKind::IoRead, port, width, value});
  return value;
}

void IoBus::Write(uint16_t port, unsigned width, uint32_t value) {
  // Logged before the devices act: a write that resets the board is still on record.
  log_.Add({AccessKind::IoWrite, port, width, value});
  for (unsigned i = 0; i < width; i++) {
    const auto byte_port = static_cast<uint16_t>(port + i);
    if (PortDevice *device = Decode(byte_port)) {
      device->WritePort(byte_port, static_cast<uint8_t>(value >> (8 * i)));
    }
  }
}

uint32_t MmioBus::Read(uint64_t address, unsigned width) {
  MmioDevice *device = Decode(address);
  // Width 4 takes the full mask, since a shift by 32 is undefined. Width 2 gives 0xFFFF, so an
  // undriven 2-byte read logs 0xFFFF.
  const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = (device != nullptr ? device->ReadMmio(address, width) : 0xFFFFFFFFu) & mask;
  log_.Add({AccessKind::MmioRead, address, width, value});
  return value;
}

void MmioBus::Write(uint64_t address, unsigned width, uint32_t value) {
  log_.Add({AccessKind::MmioWrite, address, width, value});
  if (MmioDevice *device = Decode(address)) {
    device->WriteMmio(address, width, value);
  }
}

} // namespace board
