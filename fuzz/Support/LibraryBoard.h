// The board of the targets that call library code directly, linked as the library is
// linked into a module of its own (FuzzModule.cpp): one board for the whole process,
// the library's service globals pointing at it (64 bits) or its PEI services pointer
// below its IDT (32 bits). Between inputs it forgets what the last one left.
#pragma once

#include <optional>
#include <string>

#include "Board.h"
#include "RunEnd.h"

namespace fuzz {

board::Board &LibraryBoard();

// Forgets the records of the last input and sets how halts end: released (a debugger
// lets the loop go, the code returns past its check) or ending the run.
void NewInput(board::Board &board, bool releaseHalts);

// Calls code in a frame of its own. The frame that catches a run's end never calls a
// module's ms_abi function itself: across such a call clang keeps values in the
// registers that convention preserves and the host's does not (rsi, rdi), and the
// unwinder gives back only the host's when it lands in the catching frame.
template <class Code>
[[gnu::noinline]] void CallOutOfLine(Code &code) {
  code();
}

// Runs library code; tells how its run ended when it did not return ("halted", ...),
// and leaves the board's report of it in *detail when asked.
template <class Code>
std::optional<std::string> RunLibraryCode(Code &&code, std::string *detail = nullptr) {
  try {
    CallOutOfLine(code);
    return std::nullopt;
  } catch (const board::RunEnded &end) {
    if (detail != nullptr) {
      *detail = end.what();
    }
    return board::RunEndName(end);
  }
}

} // namespace fuzz
