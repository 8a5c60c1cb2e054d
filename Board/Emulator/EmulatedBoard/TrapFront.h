// The emulator's front: every service of the board is a trap slot of the engine (slot
// n for service n); module code that calls one stops at the trap, its arguments are
// read by the engine's calling convention and handed to the board's dispatch. Module
// functions the board calls run on the engine.
#pragma once

#include "Engine.h"
#include "Services.h"

namespace board::emulator {

class TrapFront final : public Front {
public:
  TrapFront(Engine &engine, ServiceDispatch &dispatch);

  uint64_t ServiceAddress(Service service) override;
  uint64_t Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) override;

private:
  Engine &engine_;
  ServiceDispatch &dispatch_;
};

} // namespace board::emulator
