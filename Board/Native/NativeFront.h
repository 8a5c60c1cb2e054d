// The native front: module code linked into this process calls the board's services
// through typed trampolines, which forward each call into the board's one dispatch; the
// board calls module functions through their typed pointers.
#pragma once

#include "Services.h"

namespace board {

class NativeFront final : public Front {
public:
  uint64_t ServiceAddress(Service service) override;
  uint64_t Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) override;
};

} // namespace board
