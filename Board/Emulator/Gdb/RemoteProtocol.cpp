/*
 * Frames outgoing payloads and parses incoming bytes of the gdb remote protocol, and converts
 * between numbers, bytes and the hex text that packets carry. Frame and PacketReader mirror each
 * other: Frame escapes the four special characters as '}' followed by the byte xor 0x20, and Feed
 * undoes that while summing the bytes as they arrived, so both checksums cover the escaped form.
 * Feed queues acks, nacks, interrupt bytes, corrupt frames and packets in arrival order, and Next
 * hands them out one at a time. The hex helpers write lowercase digits and return nullopt for odd
 * lengths or non-hex characters.
 */
#include "RemoteProtocol.h"

#include "Text.h"

namespace board::emulator::gdb {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

} // namespace

// The checksum is the byte sum modulo 256 of everything between '$' and '#', escape bytes
// included: "OK" gives 0x4f + 0x4b = 0x9a, framed as "$OK#9a".
std::string Frame(std::string_view payload) {
  std::string framed = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    framed += c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  framed += '#';
  framed += kDigits[sum >> 4];
  framed += kDigits[sum & 0xF];
  return framed;
}

bool PacketReader::Feed(const char *bytes, size_t size) {
  // The queue is emptied only once Next has taken every entry, so entries not yet read survive
  // later calls to Feed.
  if (next_ == ready_.size()) {
    ready_.clear();
    next_ = 0;
  }
  for (size_t index = 0; index < size; index++) {
    const char c = bytes[index];
    switch (state_) {
    // Any other byte outside a packet is dropped.
    case State::Outside:
      if (c == '$') {
        state_ = State::Payload;
        payload_.clear();
        escaped_ = false;
        sum_ = 0;
      } else if (c == '+') {
        ready_.push_back({Incoming::Kind::Ack, {}});
      } else if (c == '-') {
        ready_.push_back({Incoming::Kind::Nack, {}});
      } else if (c == '\x03') {
        ready_.push_back({Incoming::Kind::Interrupt, {}});
      }
      break;
    case State::Payload:
      // An escaped '#' is payload and does not end the packet.
      if (c == '#' && !escaped_) {
        state_ = State::Sum1;
        break;
      }
      sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
      if (escaped_) {
        payload_ += static_cast<char>(c ^ 0x20);
        escaped_ = false;
      } else if (c == '}') {
        escaped_ = true;
      } else {
        payload_ += c;
      }
      // An overlong packet is dropped and false returned; the rest of this call's bytes are not
      // read, and the reader waits for the next '$'.
      if (payload_.size() > kMaxPacket) {
        state_ = State::Outside;
        payload_.clear();
        return false;
      }
      break;
    case State::Sum1: {
      const int digit = HexDigitValue(c);
      // A bad first checksum digit marks the packet Corrupt at once, and the next character is
      // read as if outside a packet.
      sent_ = static_cast<uint8_t>((digit < 0 ? 0 : digit) << 4);
      state_ = digit < 0 ? State::Outside : State::Sum2;
      if (digit < 0) {
        ready_.push_back({Incoming::Kind::Corrupt, {}});
      }
      break;
    }
    case State::Sum2: {
      const int digit = HexDigitValue(c);
      state_ = State::Outside;
      if (digit < 0 || static_cast<uint8_t>(sent_ | digit) != sum_) {
        ready_.push_back({Incoming::Kind::Corrupt, {}});
      } else {
        ready_.push_back({Incoming::Kind::Packet, std::move(payload_)});
      }
      payload_.clear();
      break;
    }
    }
  }
  return true;
}

std::optional<Incoming> PacketReader::Next() {
  if (next_ == ready_.size()) {
    return std::nullopt;
  }
  return std::move(ready_[next_++]);
}

std::string ToHex(const void *bytes, size_t size) {
  std::string text;
  text.reserve(size * 2);
  const auto *at = static_cast<const uint8_t *>(bytes);
  for (size_t index = 0; index < size; index++) {
    text += kDigits[at[index] >> 4];
    text += kDigits[at[index] & 0xF];
  }
  return text;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t index = 0; index < text.size(); index += 2) {
    const int high = HexDigitValue(text[index]);
    const int low = HexDigitValue(text[index + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::optional<uint64_t> HexNumber(std::string_view text) {
  // More than 16 digits would overflow 64 bits, so such input is refused rather than truncated.
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

std::string HexAddress(uint64_t value) {
  std::string digits;
  // The do-while makes zero still yield "0x0".
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

std::string LittleEndianHex(uint64_t value, unsigned bytes) {
  std::string text;
  for (unsigned index = 0; index < bytes; index++) {
    // Bytes past the eighth are written as zero, for registers wider than 64 bits; 0x1234 in 4
    // bytes gives "34120000".
    const uint8_t byte = index < 8 ? static_cast<uint8_t>(value >> (8 * index)) : 0;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<uint64_t> FromLittleEndianHex(std::string_view text) {
  const std::optional<std::vector<uint8_t>> bytes = FromHex(text);
  if (!bytes || bytes->empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t index = 0; index < bytes->size(); index++) {
    // Input wider than 8 bytes is accepted only when the extra bytes are all zero.
    if (index >= 8) {
      if ((*bytes)[index] != 0) {
        return std::nullopt; // wider than any register the engines have
      }
      continue;
    }
    value |= static_cast<uint64_t>((*bytes)[index]) << (8 * index);
  }
  return value;
}

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    case '\'':
      escaped += "&apos;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

} // namespace board::emulator::gdb
