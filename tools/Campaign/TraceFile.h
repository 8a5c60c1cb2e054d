// The campaign's trace: a file of JSON Lines, and the board's events as its lines.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Trace/BootRecord.h"

namespace campaign {

// The trace file: each line written whole with one write, so that the file never ends
// inside a line; the first failed write (a full disk, /dev/full) stops the trace and is
// kept to be reported.
class TraceFile {
public:
  explicit TraceFile(int fd) : fd_(fd) {}
  ~TraceFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;
  void Write(const std::string &line);
  int Error() const { return error_; }

private:
  int fd_;
  off_t end_ = 0;
  int error_ = 0;
};

// One event of the board's record as a line of the trace: its kind and its fields.
nlohmann::ordered_json EventJson(const board::Event &event);

} // namespace campaign
