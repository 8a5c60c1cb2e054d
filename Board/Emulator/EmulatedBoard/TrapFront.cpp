#include "TrapFront.h"

#include "RunEnd.h"

namespace board::emulator {

namespace {

// The last slot stays free: a debugger's frame table and symbols take it with the return
// trap after it (Gdb/SymbolFile.h).
static_assert(kServiceCount < Engine::kTrapSlots, "every service needs a trap slot, and the last stays free");

unsigned BytesOf(Arg argument, Width width) {
  switch (argument) {
  case Arg::Natural:
    return width == Width::X64 ? 8 : 4;
  case Arg::U8:
    return 1;
  case Arg::U16:
    return 2;
  case Arg::U32:
    return 4;
  case Arg::U64:
    return 8;
  }
  return 8;
}

} // namespace

TrapFront::TrapFront(Engine &engine, ServiceDispatch &dispatch) : engine_(engine), dispatch_(dispatch) {
  engine_.SetServiceHandler([this](uint32_t slot, Arguments &arguments) -> uint64_t {
    if (slot >= kServiceCount) {
      throw BoardFault("module code called trap slot " + std::to_string(slot) + ", which is no service");
    }
    const Service service = static_cast<Service>(slot);
    const ServiceInfo &info = InfoOf(service);
    uint64_t values[kMaxServiceArguments] = {};
    for (size_t index = 0; index < info.count; index++) {
      values[index] = arguments.Next(BytesOf(info.arguments[index], engine_.ProcessorWidth()));
    }
    return dispatch_.Dispatch(service, std::span<const uint64_t>(values, info.count));
  });
}

uint64_t TrapFront::ServiceAddress(Service service) {
  return engine_.TrapAddress(static_cast<uint32_t>(service));
}

uint64_t TrapFront::Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) {
  const uint64_t result = engine_.Call(function, arguments);
  if (callee == Callee::EventNotify) {
    return 0;
  }
  // A status is natural width: on IA32 only EAX carries it.
  return engine_.ProcessorWidth() == Width::Ia32 ? result & 0xFFFFFFFFu : result;
}

} // namespace board::emulator
