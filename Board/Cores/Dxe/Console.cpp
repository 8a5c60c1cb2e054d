// The boot-services core's console: ConOut over the board's 80 x 25 screen (one mode,
// its record kept up to date after every call) and ConIn over its key queue, where a
// prompt that polls on without a key asks the console's operator.
#include "DxeCore.h"

#include <optional>
#include <string>
#include <type_traits>

#include "Layouts.h"
#include "RunEnd.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

// Must run before any ServeConsole call, since UpdateConsoleMode writes through consoleMode_,
// which is set here.
void DxeCore::InstallConsole() {
  // ConOut: nine members, then the pointer to its mode record.
  const Service output[] = {
      Service::ConOutReset,       Service::ConOutOutputString,      Service::ConOutTestString,
      Service::ConOutQueryMode,   Service::ConOutSetMode,           Service::ConOutSetAttribute,
      Service::ConOutClearScreen, Service::ConOutSetCursorPosition, Service::ConOutEnableCursor};
  // Ten pointer-sized slots: the nine services in the order of output, then the mode pointer in
  // slot 9.
  const uint64_t conOut = memory_.Allocate(10 * dxe::kPointer, 8);
  for (size_t index = 0; index < 9; index++) {
    memory_.Store(conOut + index * dxe::kPointer, front_.ServiceAddress(output[index]), dxe::kPointer,
                  "ConOut");
  }
  // 24 bytes: MaxMode at 0, Mode at 4, Attribute at 8, cursor column at 12, cursor row at 16, the
  // one-byte cursor-visible flag at 20.
  consoleMode_ = memory_.Allocate(24, 8);
  memory_.Store(conOut + 9 * dxe::kPointer, consoleMode_, dxe::kPointer, "ConOut");
  memory_.Store(consoleMode_, 1, 4, "ConOut mode"); // MaxMode: one mode, 80 x 25
  UpdateConsoleMode();
  // ConIn: Reset, ReadKeyStroke, and an event handle nobody waits on here.
  const uint64_t conIn = memory_.Allocate(3 * dxe::kPointer, 8);
  memory_.Store(conIn, front_.ServiceAddress(Service::ConInReset), dxe::kPointer, "ConIn");
  memory_.Store(conIn + dxe::kPointer, front_.ServiceAddress(Service::ConInReadKeyStroke), dxe::kPointer,
                "ConIn");
  memory_.Store(conIn + 2 * dxe::kPointer, memory_.Allocate(8, 8), dxe::kPointer, "ConIn");
  SetSystemTableMember(dxe::kSystemConsoleInHandle, NewImageHandle());
  SetSystemTableMember(dxe::kSystemConIn, conIn);
  // Standard error shares ConOut's handle and protocol, so error output lands on the same screen.
  const uint64_t outHandle = NewImageHandle();
  SetSystemTableMember(dxe::kSystemConsoleOutHandle, outHandle);
  SetSystemTableMember(dxe::kSystemConOut, conOut);
  SetSystemTableMember(dxe::kSystemStandardErrorHandle, outHandle);
  SetSystemTableMember(dxe::kSystemStdErr, conOut);
}

// Rewrites every member but MaxMode, which InstallConsole writes once; Mode is always 0, the only
// mode.
void DxeCore::UpdateConsoleMode() {
  const Console &console = platform_.console;
  memory_.Store(consoleMode_ + 4, 0, 4, "ConOut mode"); // Mode
  memory_.Store(consoleMode_ + 8, console.Attribute(), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 12, static_cast<uint32_t>(console.CursorColumn()), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 16, static_cast<uint32_t>(console.CursorRow()), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 20, console.CursorVisible() ? 1 : 0, 1, "ConOut mode");
}

uint64_t DxeCore::ServeConsole(Service service, std::span<const uint64_t> arguments) {
  Console &console = platform_.console;
  // The ConIn services return on their own paths and skip UpdateConsoleMode, since reading a key
  // leaves the screen as it was.
  if (service == Service::ConInReset) {
    return EFI_SUCCESS;
  }
  if (service == Service::ConInReadKeyStroke) {
    const auto [self, keyOut] = Unpack<Service::ConInReadKeyStroke>(arguments);
    (void)self;
    if (keyOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Key key;
    if (!console.NextKey(key)) {
      // With a budget of N, empty polls 1 to N-1 return EFI_NOT_READY and poll N asks the
      // operator; any key read sets the count back to 0.
      if (++emptyPolls_ < kOperatorPollBudget) {
        return EFI_NOT_READY;
      }
      // Module code waits for a key: the operator answers, or the run ends waiting.
      emptyPolls_ = 0;
      // The screen is recorded before the question, so the record shows the prompt the operator
      // answered.
      std::string &rows = platform_.record.Add(EventKind::Screen).text;
      for (int row = 0; row < Console::kRows; row++) {
        rows += console.Row(row) + (row + 1 < Console::kRows ? "\n" : "");
      }
      std::optional<Key> answer = console.AskOperator();
      if (!answer) {
        // No answer ends the run as waiting, not as a fault.
        throw WaitingForOperator();
      }
      key = *answer;
    }
    emptyPolls_ = 0;
    board::Event &event = platform_.record.Add(EventKind::KeyRead);
    event.numbers[0] = key.scanCode;
    event.numbers[1] = key.unicodeChar;
    // The key is stored as EFI_INPUT_KEY lays it out: the 16-bit scan code at offset 0, the 16-bit
    // character at 2.
    memory_.Store(keyOut, key.scanCode, 2, "ReadKeyStroke key");
    memory_.Store(keyOut + 2, key.unicodeChar, 2, "ReadKeyStroke key");
    return EFI_SUCCESS;
  }
  EFI_STATUS status = EFI_SUCCESS;
  switch (service) {
  case Service::ConOutReset:
    console.SetAttribute(Console::kDefaultAttribute);
    console.ClearScreen();
    break;
  case Service::ConOutOutputString:
  case Service::ConOutTestString: {
    // OutputString and TestString take the same arguments.
    static_assert(std::is_same_v<ServiceTraits<Service::ConOutOutputString>::Pointer,
                                 ServiceTraits<Service::ConOutTestString>::Pointer>);
    const auto [self, string] = Unpack<Service::ConOutOutputString>(arguments);
    (void)self;
    if (string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // A string with no terminating zero in its first 4096 characters is a BoardFault, not a walk
    // through module memory.
    constexpr size_t kLongestString = 4096;
    std::u16string text;
    for (size_t index = 0;; index++) {
      if (index == kLongestString) {
        throw BoardFault("ConOut string of no end");
      }
      const char16_t character = static_cast<char16_t>(memory_.Load(string + 2 * index, 2, "ConOut string"));
      if (character == 0) {
        break;
      }
      text += character;
    }
    // TestString reads the string the same way, so a bad one fails alike, but it draws nothing and
    // returns success.
    if (service == Service::ConOutOutputString) {
      console.OutputString(text);
    }
    break;
  }
  case Service::ConOutQueryMode: {
    // Mode 0 only.
    const auto [self, mode, columns, rows] = Unpack<Service::ConOutQueryMode>(arguments);
    (void)self;
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    // A null output pointer is skipped; the counts are stored pointer-wide.
    if (columns != 0) {
      memory_.Store(columns, Console::kColumns, dxe::kPointer, "QueryMode columns");
    }
    if (rows != 0) {
      memory_.Store(rows, Console::kRows, dxe::kPointer, "QueryMode rows");
    }
    break;
  }
  case Service::ConOutSetMode: {
    const auto [self, mode] = Unpack<Service::ConOutSetMode>(arguments);
    (void)self;
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    console.ClearScreen();
    break;
  }
  case Service::ConOutSetAttribute: {
    const auto [self, attribute] = Unpack<Service::ConOutSetAttribute>(arguments);
    (void)self;
    // Values from 0x80 up are refused and leave the attribute as it was.
    if (attribute > 0x7F) {
      return EFI_UNSUPPORTED;
    }
    console.SetAttribute(static_cast<uint8_t>(attribute));
    break;
  }
  case Service::ConOutClearScreen:
    console.ClearScreen();
    break;
  case Service::ConOutSetCursorPosition: {
    const auto [self, column, row] = Unpack<Service::ConOutSetCursorPosition>(arguments);
    (void)self;
    // Column 80 or row 25 and beyond is refused; the cursor stays where it was.
    if (column >= static_cast<uint64_t>(Console::kColumns) || row >= static_cast<uint64_t>(Console::kRows)) {
      return EFI_UNSUPPORTED;
    }
    console.SetCursorPosition(static_cast<int>(column), static_cast<int>(row));
    break;
  }
  case Service::ConOutEnableCursor: {
    const auto [self, visible] = Unpack<Service::ConOutEnableCursor>(arguments);
    (void)self;
    console.EnableCursor(visible != 0);
    break;
  }
  // A service that is none of the console's leaves the screen as it was and returns success.
  default:
    break;
  }
  // Reached only by calls that did not return early, so a refused call leaves the mode record as
  // it was.
  UpdateConsoleMode();
  return status;
}

} // namespace board
