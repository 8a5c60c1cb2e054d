// The board's copy of the firmware's print engine (Trace/PrintEngine.h) reports its failed
// checks to the board, also across its sources: a check in one source reached from
// another is the board's fault, never a module's halt.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RunEnd.h"
#include "Trace/PrintEngine.h"

namespace {

TEST(BoardPrintEngine, FailedCheckInEachSourceIsABoardFaultNamingFileAndExpression) {
  CHAR8 buffer[16];
  ARG_LIST empty = {nullptr, nullptr};
  const struct {
    const char *name;
    std::function<void()> call;
    std::string file;
    std::string expression;
  } cases[] = {
      {"a null output buffer", [&] { board::engine::FormatToBuffer(nullptr, 8, 0, "x", &empty); },
       "PrintLibInternal.cpp", "Buffer != ((void *) 0)"},
      {"a null format, measured by the string lengths",
       [&] { board::engine::FormatToBuffer(buffer, sizeof(buffer), 0, nullptr, &empty); }, "String.cpp",
       "String != ((void *) 0)"},
      {"digits in radix 0, divided by the division", [&] { board::engine::ValueToDigits(buffer, 5, 0); },
       "DivU64x32Remainder.cpp", "Divisor != 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no fault";
    } catch (const board::BoardFault &fault) {
      const std::string message = fault.what();
      EXPECT_TRUE(message.starts_with("the listener's print engine failed a check: " + c.file + "("))
          << message;
      EXPECT_TRUE(message.ends_with("): " + c.expression)) << message;
    }
  }
}

} // namespace
