// The console: an 80 x 25 text screen with a colour attribute per cell and a cursor,
// as the boot-services console output draws on it, and a queue of keys the operator
// has pressed, as the console input reads them. Tests (and the campaign runner) put
// keys in and read the screen out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace board {

struct Key {
  uint16_t scanCode = 0;
  char16_t unicodeChar = 0;
};

class Console {
public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr uint8_t kDefaultAttribute = 0x07; // light grey on black

  struct Cell {
    char16_t character = u' ';
    uint8_t attribute = kDefaultAttribute;
  };

  // Output, as the console output protocol's members act.
  void OutputString(const std::u16string &text);
  void ClearScreen();
  // How many times the screen was cleared since the board was made: a screen drawn
  // again with the same text is still a new screen.
  uint64_t Clears() const { return clears_; }
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  void EnableCursor(bool visible) { cursorVisible_ = visible; }
  void SetCursorPosition(int column, int row);
  // The screen as at power-on; keys typed ahead stay queued.
  void PowerOn();

  uint8_t Attribute() const { return attribute_; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  bool CursorVisible() const { return cursorVisible_; }
  const Cell &At(int column, int row) const { return cells_[row][column]; }
  // One row's characters (UTF-8), trailing blanks removed.
  std::string Row(int row) const;
  // The whole screen, one line per row, trailing blanks and empty last rows removed.
  std::string Text() const;

  // Input.
  void Press(Key key) { keys_.push_back(key); }
  bool NextKey(Key &key);
  size_t KeysWaiting() const { return keys_.size(); }

  // The operator at the console (see Operator below): asked for a key when module code
  // has polled an empty queue long enough to be waiting for one (a prompt). Without an
  // operator nobody answers. The console does not own it.
  void SetOperator(class Operator *answerer) { operator_ = answerer; }
  std::optional<Key> AskOperator();

private:
  void NewLine();
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  uint8_t attribute_ = kDefaultAttribute;
  int column_ = 0;
  int row_ = 0;
  bool cursorVisible_ = false;
  uint64_t clears_ = 0;
  std::deque<Key> keys_;
  class Operator *operator_ = nullptr;
};

// Whoever sits at the console: the campaign plugs a terminal in, tests a script. Asked
// with the screen as it stands, it returns the key pressed, or nullopt when nobody
// answers (the prompt then waits, and the run ends there).
class Operator {
public:
  virtual ~Operator() = default;
  virtual std::optional<Key> KeyFor(const Console &console) = 0;
};

// An operator that presses the keys of a script, one each time a prompt waits, and
// nobody once the script is done.
class ScriptedOperator final : public Operator {
public:
  explicit ScriptedOperator(std::deque<Key> keys) : keys_(std::move(keys)) {}
  std::optional<Key> KeyFor(const Console &) override {
    if (keys_.empty()) {
      return std::nullopt;
    }
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }
  size_t KeysLeft() const { return keys_.size(); }

private:
  std::deque<Key> keys_;
};

} // namespace board
