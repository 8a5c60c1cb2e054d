// The campaign at a terminal: the board's 80 x 25 console drawn with its colours, keys
// read raw for the end-of-run prompt, and a progress line for long campaigns. Nothing
// here draws colours or progress on a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <termios.h>

#include "Devices/Console.h"

namespace campaign {

bool IsTerminal(int fd);

// The console as text: with colours, every row of the screen in its attributes (ANSI
// colours, 80 columns); without, the rows that hold text, between two rules.
std::string DrawScreen(const board::Console &console, bool colours);

// Keys from a terminal, raw: no echo, no line editing, one key at a time, as the
// board's keyboard delivers them. ESC alone is ESC (SCAN_ESC); arrows and F1-F4
// come as their scan codes; anything else as the character typed. The terminal's mode
// is restored when this goes.
class RawKeys {
public:
  explicit RawKeys(int fd);
  ~RawKeys();
  RawKeys(const RawKeys &) = delete;
  RawKeys &operator=(const RawKeys &) = delete;

  // The next key; nullopt when the operator gives up (Ctrl-C, Ctrl-D, end of input).
  std::optional<board::Key> Next();

private:
  int ReadByte(int timeoutMs);
  int fd_;
  termios saved_{};
  bool raw_ = false;
};

// One line on a terminal's standard error, redrawn at most a few times a second:
// boots done, resets of each kind, boots per second. Around other output to the same
// terminal, Clear() takes it away and Restore() puts it back; on a pipe nothing is ever
// drawn.
class Progress {
public:
  Progress();
  void Update(uint64_t boots, const uint64_t (&resets)[4]);
  void Clear();
  void Restore();

private:
  bool enabled_;
  bool shown_ = false;
  std::string text_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

} // namespace campaign
