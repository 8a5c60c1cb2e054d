// The campaign at a terminal: the board's 80 x 25 console drawn with its colours, keys
// read raw for the end-of-run prompt, and a progress line for long campaigns. Nothing
// here draws colours or progress on a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "Devices/Console.h"

namespace campaign {

bool IsTerminal(int fd);

// The key a terminal's escape sequence stands for, the sequence given after its ESC
// ("[A" the up arrow, "OP" F1, "[15~" F5, "[1;5H" Home with Ctrl); nullopt for one that
// is no key of the board's keyboard.
std::optional<board::Key> KeyOfSequence(std::string_view sequence);

// The console as plain text: the rows that hold text, between two rules.
std::string DrawScreen(const board::Console &console);

// The rows of the console that are used: up to the last one with a character or a
// background other than black.
int UsedRows(const board::Console &console);
// The given rows of the console in their colours (ANSI), each cut after its last used
// cell and to at most `columns` cells, so that no row wraps.
std::string DrawRows(const board::Console &console, const std::vector<int> &rows, int columns);

// A terminal's size in columns and rows; nullopt for one that does not say.
struct TerminalSize {
  int columns;
  int rows;
};
std::optional<TerminalSize> SizeOf(int fd);
// The size of the terminal on fd; for one that does not say, the console's 80 x 25.
TerminalSize SizeOrConsole(int fd);
// A line cut to at most `columns` characters (as it is for 0 or less), so that it never
// wraps on a terminal that wide.
std::string Fit(std::string text, int columns);

// What standard output is: a terminal, a pipe (or socket: the output may reach the same
// terminal through another program, as with tee or less), or something else (a file,
// /dev/null).
enum class OutputKind { Terminal, Pipe, Other };
OutputKind KindOf(int fd);

// Writes text whole to a file descriptor; false when it cannot.
bool WriteAll(int fd, std::string_view text);

// Keys from a terminal, raw: no echo, no line editing, one key at a time, as the
// board's keyboard delivers them. ESC alone is ESC (SCAN_ESC); the arrows, the editing
// keys and F1-F12 come as their scan codes; Enter as a carriage return; anything else
// as the character typed. The terminal's mode is restored when this goes.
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

// One line on a terminal's standard error, from the second second of a campaign:
// boots done, resets of each kind, boots per second. Before other output to the same
// terminal Clear() takes it away; Update() draws it again with the counts of the moment,
// at once when it was cleared, otherwise a few times a second. Nothing is drawn when it
// is not enabled.
class Progress {
public:
  explicit Progress(bool enabled);
  void Update(uint64_t boots, const uint64_t (&resets)[4]);
  void Clear();

private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

} // namespace campaign
