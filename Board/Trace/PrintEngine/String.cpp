// Library/BaseLib/String.cpp in the board's print engine (PrintEngine.h).
#include "Trace/PrintEngine.h"

namespace board::engine {
#include "../../../Library/BaseLib/String.cpp"
} // namespace board::engine
