/*
 * Connects the board's console and keyboard to a real terminal. Sgr turns an EFI attribute byte
 * into an ANSI colour escape, which DrawRows uses to paint console cells. RawKeys reads bytes from
 * a descriptor put into raw mode, and Next hands escape sequences to KeyOfSequence to get scan
 * codes. Progress keeps one throttled status line on standard error, using SizeOrConsole and Fit
 * so the line never wraps.
 */
#include "Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Uefi.h"
#include "Utf.h"

namespace campaign {

namespace {

// EFI text colours in the attribute's order (black, blue, green, cyan, red, magenta,
// brown, light grey) as ANSI colour numbers (black, red, green, yellow, blue, magenta,
// cyan, white).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Example: attribute 0x1E has foreground 0xE (bright, colour 6, which is ANSI 3) and background 1
// (ANSI 4), giving "\x1b[0;93;44m".
std::string Sgr(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int colour = kAnsiOf[foreground & 7];
  // Bit 3 of the foreground selects the bright range 90-97 instead of 30-37. The background takes
  // only bits 4-6, so bit 7 is ignored.
  return "\x1b[0;" + std::to_string((foreground & 8) != 0 ? 90 + colour : 30 + colour) + ";" +
         std::to_string(40 + kAnsiOf[background]) + "m";
}

} // namespace

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::optional<board::Key> KeyOfSequence(std::string_view sequence) {
  // A sequence needs its CSI or SS3 introducer plus at least a final byte, so a lone "[" is
  // rejected.
  if (sequence.size() < 2 || (sequence[0] != '[' && sequence[0] != 'O')) {
    return std::nullopt;
  }
  const char final = sequence.back();
  // Modifiers (ESC [ 1 ; 5 A for Ctrl-Up) are dropped: the board's keyboard reports the key.
  std::string_view parameters = sequence.substr(1, sequence.size() - 2);
  parameters = parameters.substr(0, parameters.find(';'));
  switch (final) {
  case 'A':
    return board::Key{SCAN_UP, 0};
  case 'B':
    return board::Key{SCAN_DOWN, 0};
  case 'C':
    return board::Key{SCAN_RIGHT, 0};
  case 'D':
    return board::Key{SCAN_LEFT, 0};
  case 'H':
    return board::Key{SCAN_HOME, 0};
  case 'F':
    return board::Key{SCAN_END, 0};
  case 'P':
  case 'Q':
  case 'R':
  case 'S':
    // The SS3 finals P, Q, R and S map to four consecutive scan codes, so "OR" gives SCAN_F1 + 2.
    return board::Key{static_cast<uint16_t>(SCAN_F1 + (final - 'P')), 0};
  case '~': {
    // ESC [ n ~: the editing keys and F1-F12 as VT220 numbers them.
    static constexpr struct {
      std::string_view number;
      uint16_t scanCode;
    } kTilde[] = {{"1", SCAN_HOME},    {"2", SCAN_INSERT},    {"3", SCAN_DELETE}, {"4", SCAN_END},
                  {"5", SCAN_PAGE_UP}, {"6", SCAN_PAGE_DOWN}, {"7", SCAN_HOME},   {"8", SCAN_END},
                  {"11", SCAN_F1},     {"12", SCAN_F2},       {"13", SCAN_F3},    {"14", SCAN_F4},
                  {"15", SCAN_F5},     {"17", SCAN_F6},       {"18", SCAN_F7},    {"19", SCAN_F8},
                  {"20", SCAN_F9},     {"21", SCAN_F10},      {"23", SCAN_F11},   {"24", SCAN_F12}};
    for (const auto &entry : kTilde) {
      if (parameters == entry.number) {
        return board::Key{entry.scanCode, 0};
      }
    }
    return std::nullopt;
  }
  default:
    return std::nullopt;
  }
}

std::string DrawScreen(const board::Console &console) {
  const std::string rule(board::Console::kColumns, '-');
  return rule + "\n" + console.Text() + rule + "\n";
}

namespace {

// A cell that shows something: a character, or a background other than black.
bool Used(const board::Console::Cell &cell) {
  // Control characters below 0x20 count as blank, as DrawRows draws them as spaces. Bits 4-6 are
  // the background.
  return (cell.character != u' ' && cell.character >= 0x20) || (cell.attribute & 0x70) != 0;
}

} // namespace

int UsedRows(const board::Console &console) {
  // Scans from the bottom row and returns the 1-based count of the last used row. A console that
  // is blank everywhere gives 0.
  for (int row = board::Console::kRows; row > 0; row--) {
    for (int column = 0; column < board::Console::kColumns; column++) {
      if (Used(console.At(column, row - 1))) {
        return row;
      }
    }
  }
  return 0;
}

std::string DrawRows(const board::Console &console, const std::vector<int> &rows, int columns) {
  std::string out;
  for (const int row : rows) {
    int end = board::Console::kColumns;
    // Drops trailing unused cells; the clamp below then cuts to the terminal width, and a negative
    // width draws an empty row.
    while (end > 0 && !Used(console.At(end - 1, row))) {
      end--;
    }
    end = std::min(end, std::max(columns, 0));
    // -1 matches no attribute byte, so the first cell of each row always emits its colours.
    int current = -1;
    for (int column = 0; column < end; column++) {
      const board::Console::Cell &cell = console.At(column, row);
      if (cell.attribute != current) {
        current = cell.attribute;
        out += Sgr(cell.attribute);
      }
      board::AppendUtf8(out, cell.character < 0x20 ? u' ' : cell.character);
    }
    // Resets colours at each row's end so a background does not run on into the terminal's next
    // line.
    out += "\x1b[0m\n";
  }
  return out;
}

std::optional<TerminalSize> SizeOf(int fd) {
  winsize size{};
  // A failed ioctl and a reported size of zero are both treated as a terminal that does not say.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

TerminalSize SizeOrConsole(int fd) {
  return SizeOf(fd).value_or(TerminalSize{board::Console::kColumns, board::Console::kRows});
}

std::string Fit(std::string text, int columns) {
  // Counts bytes, so a line holding multi-byte UTF-8 is cut by bytes.
  if (columns > 0 && text.size() > static_cast<size_t>(columns)) {
    text.resize(static_cast<size_t>(columns));
  }
  return text;
}

OutputKind KindOf(int fd) {
  if (IsTerminal(fd)) {
    return OutputKind::Terminal;
  }
  struct stat status {};
  // A FIFO or a socket counts as a pipe; fstat failing falls through to Other.
  if (::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    return OutputKind::Pipe;
  }
  return OutputKind::Other;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Interrupted writes are retried. A write of zero bytes is treated as failure so the loop
    // cannot spin.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

RawKeys::RawKeys(int fd) : fd_(fd) {
  // When fd is not a terminal, raw_ stays false: nothing is changed and nothing is restored.
  if (::tcgetattr(fd_, &saved_) == 0) {
    termios raw = saved_;
    // With ISIG off, Ctrl-C and Ctrl-D arrive as bytes 0x03 and 0x04 for Next to see. With ICRNL
    // off, Enter arrives as a carriage return.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    // Each read blocks until a single byte is available, with no inter-byte timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
}

RawKeys::~RawKeys() {
  if (raw_) {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
}

int RawKeys::ReadByte(int timeoutMs) {
  pollfd ready{fd_, POLLIN, 0};
  // A negative timeout skips poll and blocks in read. Timeout or poll failure gives -1 and a
  // failed or empty read gives -2; callers treat any negative value as no byte.
  if (timeoutMs >= 0 && ::poll(&ready, 1, timeoutMs) <= 0) {
    return -1;
  }
  unsigned char byte;
  return ::read(fd_, &byte, 1) == 1 ? byte : -2;
}

std::optional<board::Key> RawKeys::Next() {
  while (true) {
    const int byte = ReadByte(-1);
    if (byte < 0 || byte == 0x03 || byte == 0x04) {
      return std::nullopt; // end of input, Ctrl-C, Ctrl-D
    }
    if (byte != 0x1B) {
      if (byte < 0x80) {
        return board::Key{0, static_cast<char16_t>(byte)};
      }
      // A character of several UTF-8 bytes.
      const int more = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : 0;
      // Example: C3 A9 starts with code 0x03, then 0x03 << 6 | 0x29 = 0xE9.
      uint32_t code = static_cast<uint32_t>(byte) & (more == 1 ? 0x1F : 0x0F);
      bool whole = more != 0;
      for (int index = 0; index < more && whole; index++) {
        const int next = ReadByte(50);
        // Each continuation byte must arrive within 50 ms and match 10xxxxxx; otherwise the
        // character is discarded and the loop reads on.
        whole = next >= 0 && (next & 0xC0) == 0x80;
        code = code << 6 | (static_cast<uint32_t>(next) & 0x3F);
      }
      if (whole) {
        return board::Key{0, static_cast<char16_t>(code)};
      }
      continue;
    }
    // ESC alone, or the start of the sequence of a key the terminal sends as one.
    const int second = ReadByte(30);
    if (second < 0) {
      return board::Key{SCAN_ESC, 0};
    }
    std::string sequence(1, static_cast<char>(second));
    // CSI and SS3 sequences run to a final byte from 0x40 to 0x7E.
    if (second == '[' || second == 'O') {
      // Collection stops at a final byte or at a 30 ms gap. A sequence cut short still goes to
      // KeyOfSequence, which rejects it unless its last byte is a known final.
      for (int next = ReadByte(30); next >= 0; next = ReadByte(30)) {
        sequence += static_cast<char>(next);
        if (next >= 0x40 && next <= 0x7E) {
          break;
        }
      }
    }
    if (const std::optional<board::Key> key = KeyOfSequence(sequence)) {
      return key;
    }
    // Another sequence (Alt with a key, a mouse report): passed nothing on.
  }
}

// The first draw is allowed one second after construction.
Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {
  // Campaigns that end within a second show no progress at all.
  next_ = start_ + std::chrono::seconds(1);
}

void Progress::Update(uint64_t boots, const uint64_t (&resets)[4]) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Nothing is drawn in the first second. Once shown, the line redraws at most every 250 ms. After
  // Clear, shown_ is false and the next call draws at once.
  if (now < start_ + std::chrono::seconds(1) || (shown_ && now < next_)) {
    return;
  }
  next_ = now + std::chrono::milliseconds(250);
  // At least one second has passed here, so the rate below never divides by zero.
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char text[160];
  std::snprintf(text, sizeof(text),
                "%llu boots; resets: cold %llu, warm %llu, power-cycle %llu, cpu-init %llu; %.0f boots/s",
                static_cast<unsigned long long>(boots), static_cast<unsigned long long>(resets[0]),
                static_cast<unsigned long long>(resets[1]), static_cast<unsigned long long>(resets[2]),
                static_cast<unsigned long long>(resets[3]), static_cast<double>(boots) / seconds);
  // Narrower than the terminal, the cursor's column included: a line that wrapped could
  // not be taken away again.
  const std::string line = Fit(text, SizeOrConsole(STDERR_FILENO).columns - 1);
  // "\r" returns to column 0 and "\x1b[K" erases the old line before the new text.
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) {
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

} // namespace campaign
