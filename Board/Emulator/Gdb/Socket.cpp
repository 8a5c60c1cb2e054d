/*
 * Wraps the POSIX sockets the stub uses: a loopback listener that takes one gdb connection, and
 * the sending and receiving on that connection. Every blocking wait goes through WaitReadable,
 * which polls in 200 ms slices and asks the caller's giveUp between them, so Accept and Receive
 * can be left from elsewhere. Received bytes go straight to a PacketReader, and Feed's answer
 * decides whether the stream still holds.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board::emulator::gdb {
namespace {

constexpr int kWaitSlice = 200; // ms between two questions to giveUp

// Waits until fd is readable: true when it is, false when giveUp says to stop.
bool WaitReadable(int fd, const GiveUp &giveUp) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kWaitSlice);
    if (ready > 0) {
      return true;
    }
    // Any other poll failure counts as readable, so the accept or recv that follows meets the same
    // fault and returns it instead of looping here.
    if (ready < 0 && errno != EINTR) {
      return true; // the read that follows reports the fault
    }
    // Reached after each empty slice and after a signal, so giveUp is asked at least every 200 ms
    // while nothing arrives.
    if (giveUp && giveUp()) {
      return false;
    }
  }
}

} // namespace

Listener::Listener(uint16_t port) : port_(port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    throw PortError(where + " cannot be listened on: " + std::strerror(errno));
  }
  // A port the last run left in TIME_WAIT is free to take again at once.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
      ::listen(fd_, 1) != 0) {
    // errno is saved before close can overwrite it, so the message names the bind or listen
    // failure.
    const int cause = errno;
    ::close(fd_);
    fd_ = -1;
    throw PortError(cause == EADDRINUSE ? where + " is in use by another program"
                                        : where + " cannot be listened on: " + std::strerror(cause));
  }
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int Listener::Accept(const GiveUp &giveUp) {
  for (;;) {
    if (!WaitReadable(fd_, giveUp)) {
      return -1;
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Packets are small and answered one by one: no waiting to fill a segment.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return fd;
    }
    // A signal, a client that dropped before being accepted, or a spurious wakeup goes back to
    // waiting; any other error ends accepting.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
      return -1;
    }
  }
}

Connection::~Connection() {
  ::close(fd_);
}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a gdb that hung up fail with an error rather than raise
    // SIGPIPE; a short send loops on the rest.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool Connection::Receive(PacketReader &reader, const GiveUp &giveUp) {
  for (;;) {
    if (!WaitReadable(fd_, giveUp)) {
      return false;
    }
    char bytes[4096];
    const ssize_t got = ::recv(fd_, bytes, sizeof(bytes), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    // One recv per call: the reader may now hold several items, or none when the bytes ended
    // inside a packet.
    return reader.Feed(bytes, static_cast<size_t>(got));
  }
}

bool Connection::Poll(PacketReader &reader) {
  char bytes[4096];
  const ssize_t got = ::recv(fd_, bytes, sizeof(bytes), MSG_DONTWAIT);
  if (got < 0) {
    // No data yet is not a failure; only another error or an orderly close (0) means gdb is gone.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  if (got == 0) {
    return false;
  }
  return reader.Feed(bytes, static_cast<size_t>(got));
}

} // namespace board::emulator::gdb
