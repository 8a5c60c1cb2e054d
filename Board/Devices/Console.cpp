#include "Console.h"

#include "Utf.h"

namespace board {

void Console::NewLine() {
  if (row_ + 1 < kRows) {
    row_++;
    return;
  }
  // The last row: everything moves up one row, a blank row comes in at the bottom.
  for (int row = 0; row + 1 < kRows; row++) {
    cells_[row] = cells_[row + 1];
  }
  cells_[kRows - 1].fill(Cell{u' ', attribute_});
}

void Console::OutputString(const std::u16string &text) {
  for (char16_t character : text) {
    switch (character) {
    case u'\n': // line feed: down one row, same column
      NewLine();
      break;
    case u'\r': // carriage return: back to the first column
      column_ = 0;
      break;
    case u'\b': // backspace: one column back, never past the first
      if (column_ > 0) {
        column_--;
      }
      break;
    default:
      cells_[row_][column_] = Cell{character, attribute_};
      if (++column_ == kColumns) {
        column_ = 0;
        NewLine();
      }
    }
  }
}

void Console::ClearScreen() {
  clears_++;
  for (auto &row : cells_) {
    row.fill(Cell{u' ', attribute_});
  }
  column_ = 0;
  row_ = 0;
}

void Console::SetCursorPosition(int column, int row) {
  column_ = column;
  row_ = row;
}

void Console::PowerOn() {
  attribute_ = kDefaultAttribute;
  ClearScreen();
  cursorVisible_ = false;
  // The keys the operator has typed ahead stay: a prompt of a later boot reads them.
}

std::string Console::Row(int row) const {
  std::string text;
  int end = kColumns;
  while (end > 0 && cells_[row][end - 1].character == u' ') {
    end--;
  }
  for (int column = 0; column < end; column++) {
    AppendUtf8(text, cells_[row][column].character);
  }
  return text;
}

std::string Console::Text() const {
  int rows = kRows;
  while (rows > 0 && Row(rows - 1).empty()) {
    rows--;
  }
  std::string text;
  for (int row = 0; row < rows; row++) {
    text += Row(row) + "\n";
  }
  return text;
}

bool Console::NextKey(Key &key) {
  if (keys_.empty()) {
    return false;
  }
  key = keys_.front();
  keys_.pop_front();
  return true;
}

std::optional<Key> Console::AskOperator() {
  return operator_ != nullptr ? operator_->KeyFor(*this) : std::nullopt;
}

} // namespace board
