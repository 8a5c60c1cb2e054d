// The framing of gdb's remote protocol, apart from any socket: packets out ($data#sum,
// with the bytes the framing uses escaped), what comes in (packets, acknowledgements and
// the interrupt byte, from any split of the byte stream), and the hex text packets carry
// numbers, registers and memory in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board::emulator::gdb {

// `$payload#xx`: '#', '$', '}' and '*' in the payload are sent as '}' and the byte XOR
// 0x20; xx is the sum of the bytes sent between '$' and '#', modulo 256.
std::string Frame(std::string_view payload);

// What arrives from gdb, in order.
struct Incoming {
  enum class Kind {
    Packet,    // a packet whose checksum matched: `payload` unescaped
    Corrupt,   // a packet whose checksum did not: answered with '-' while acks are on
    Ack,       // '+'
    Nack,      // '-': resend the last packet
    Interrupt, // the byte 0x03 outside a packet
  };
  Kind kind;
  std::string payload;
};

// Cuts the byte stream from gdb into what it carries. Bytes outside a packet other than
// '+', '-' and 0x03 are ignored (gdb sends none); a packet longer than kMaxPacket is
// refused: Feed returns false and the stream cannot be trusted any more.
class PacketReader {
public:
  static constexpr size_t kMaxPacket = 0x10000;
  bool Feed(const char *bytes, size_t size);
  // The next thing read whole, in order of arrival.
  std::optional<Incoming> Next();
  bool Empty() const { return ready_.empty() && next_ == ready_.size(); }

private:
  enum class State { Outside, Payload, Sum1, Sum2 };
  State state_ = State::Outside;
  std::string payload_;
  bool escaped_ = false;
  uint8_t sum_ = 0;
  uint8_t sent_ = 0;
  std::vector<Incoming> ready_;
  size_t next_ = 0;
};

// Hex text, two digits a byte, lower case.
std::string ToHex(const void *bytes, size_t size);
inline std::string ToHex(std::string_view text) {
  return ToHex(text.data(), text.size());
}
// The bytes of hex text (an even number of digits), or nothing.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);
// A number in hex (1 to 16 digits, no prefix), or nothing.
std::optional<uint64_t> HexNumber(std::string_view text);
// "0x1a2b": a number as the protocol's XML and the board's notes show it.
std::string HexAddress(uint64_t value);

// A value as `bytes` bytes of little-endian hex (a register in the target's byte order),
// and back.
std::string LittleEndianHex(uint64_t value, unsigned bytes);
std::optional<uint64_t> FromLittleEndianHex(std::string_view text);

// Text as the protocol's XML documents hold it: &, <, >, " and ' escaped.
std::string XmlEscaped(std::string_view text);

} // namespace board::emulator::gdb
