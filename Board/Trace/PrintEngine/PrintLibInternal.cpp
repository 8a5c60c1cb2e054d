// Library/BasePrintLib/PrintLibInternal.cpp in the board's print engine (PrintEngine.h).
#include "Trace/PrintEngine.h"

namespace board::engine {
#include "../../../Library/BasePrintLib/PrintLibInternal.cpp"
} // namespace board::engine
