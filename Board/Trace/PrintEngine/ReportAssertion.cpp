// A failed check of the board's print engine (PrintEngine.h): the board's fault.
#include "Trace/PrintEngine.h"

#include <string>

#include "RunEnd.h"

namespace board::engine {

VOID ReportAssertion(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  throw BoardFault(std::string("the listener's print engine failed a check: ") + FileName + "(" +
                   std::to_string(LineNumber) + "): " + Description);
}

} // namespace board::engine
