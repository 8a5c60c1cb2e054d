// The stub's sockets: one listening on 127.0.0.1 (never another address: the board is
// debugged from this machine), and the connection of the gdb it accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "RemoteProtocol.h"

namespace board::emulator::gdb {

// The port cannot be listened on. what() is one line: "127.0.0.1:1234 is in use by
// another program", "127.0.0.1:80 cannot be listened on: Permission denied".
class PortError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Asked while the stub blocks (every 200 ms, and when a signal interrupts the wait):
// true to give up waiting.
using GiveUp = std::function<bool()>;

class Listener {
public:
  // Listens on 127.0.0.1:port; PortError when it cannot.
  explicit Listener(uint16_t port);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  uint16_t Port() const { return port_; }
  // Waits for gdb to connect: the connection's descriptor, or -1 when giveUp said so.
  int Accept(const GiveUp &giveUp);

private:
  int fd_ = -1;
  uint16_t port_;
};

class Connection {
public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  // False when gdb is gone.
  bool Send(std::string_view bytes);
  // Blocks until bytes come and feeds them to the reader: false when gdb closed the
  // connection, the stream broke (a packet too long) or giveUp said so.
  bool Receive(PacketReader &reader, const GiveUp &giveUp);
  // Without blocking: feeds what has come to the reader; false when gdb is gone.
  bool Poll(PacketReader &reader);

private:
  int fd_;
};

} // namespace board::emulator::gdb
