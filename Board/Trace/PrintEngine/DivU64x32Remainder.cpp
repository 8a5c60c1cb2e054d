// Library/BasePrintLib/DivU64x32Remainder.cpp in the board's print engine (PrintEngine.h).
#include "Trace/PrintEngine.h"

namespace board::engine {
#include "../../../Library/BasePrintLib/DivU64x32Remainder.cpp"
} // namespace board::engine
