#include "Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "Uefi.h"
#include "Utf.h"

namespace campaign {

namespace {

// EFI text colours in the attribute's order (black, blue, green, cyan, red, magenta,
// brown, light grey) as ANSI colour numbers (black, red, green, yellow, blue, magenta,
// cyan, white).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int colour = kAnsiOf[foreground & 7];
  return "\x1b[0;" + std::to_string((foreground & 8) != 0 ? 90 + colour : 30 + colour) + ";" +
         std::to_string(40 + kAnsiOf[background]) + "m";
}

} // namespace

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::string DrawScreen(const board::Console &console, bool colours) {
  std::string out;
  if (!colours) {
    const std::string rule(board::Console::kColumns, '-');
    return rule + "\n" + console.Text() + rule + "\n";
  }
  for (int row = 0; row < board::Console::kRows; row++) {
    int current = -1;
    for (int column = 0; column < board::Console::kColumns; column++) {
      const board::Console::Cell &cell = console.At(column, row);
      if (cell.attribute != current) {
        current = cell.attribute;
        out += Sgr(cell.attribute);
      }
      board::AppendUtf8(out, cell.character < 0x20 ? u' ' : cell.character);
    }
    out += "\x1b[0m\n";
  }
  return out;
}

RawKeys::RawKeys(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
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
      uint32_t code = static_cast<uint32_t>(byte) & (more == 1 ? 0x1F : 0x0F);
      bool whole = more != 0;
      for (int index = 0; index < more && whole; index++) {
        const int next = ReadByte(50);
        whole = next >= 0 && (next & 0xC0) == 0x80;
        code = code << 6 | (static_cast<uint32_t>(next) & 0x3F);
      }
      if (whole) {
        return board::Key{0, static_cast<char16_t>(code)};
      }
      continue;
    }
    // ESC alone, or the start of the sequence of an arrow or function key.
    const int second = ReadByte(30);
    if (second < 0) {
      return board::Key{SCAN_ESC, 0};
    }
    const int third = ReadByte(30);
    if (second == '[' && third >= 'A' && third <= 'D') {
      static constexpr uint16_t kArrows[] = {SCAN_UP, SCAN_DOWN, SCAN_RIGHT, SCAN_LEFT}; // ESC [ A to D
      return board::Key{kArrows[third - 'A'], 0};
    }
    if (second == 'O' && third >= 'P' && third <= 'S') {
      static constexpr uint16_t kFunctionKeys[] = {SCAN_F1, SCAN_F2, SCAN_F3, SCAN_F4}; // ESC O P to S
      return board::Key{kFunctionKeys[third - 'P'], 0};
    }
    // Another sequence: read to its end and pass nothing on.
    int last = third;
    while (last >= 0 && !(last >= 0x40 && last <= 0x7E)) {
      last = ReadByte(30);
    }
  }
}

Progress::Progress() : enabled_(IsTerminal(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {
  // Campaigns that end within a second show no progress at all.
  next_ = start_ + std::chrono::seconds(1);
}

void Progress::Update(uint64_t boots, const uint64_t (&resets)[4]) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) {
    return;
  }
  next_ = now + std::chrono::milliseconds(250);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char text[160];
  std::snprintf(text, sizeof(text),
                "%llu boots; resets: cold %llu, warm %llu, power-cycle %llu, cpu-init %llu; %.0f boots/s",
                static_cast<unsigned long long>(boots), static_cast<unsigned long long>(resets[0]),
                static_cast<unsigned long long>(resets[1]), static_cast<unsigned long long>(resets[2]),
                static_cast<unsigned long long>(resets[3]), static_cast<double>(boots) / seconds);
  text_ = text;
  Restore();
}

void Progress::Restore() {
  if (!enabled_ || text_.empty()) {
    return;
  }
  std::fprintf(stderr, "\r\x1b[K%s", text_.c_str());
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
