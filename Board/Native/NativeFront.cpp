/*
 * Connects module code linked into this process with the board's single dispatch, in both
 * directions. Each service gets a trampoline whose type is exactly the table member's type: it
 * widens its arguments to 64 bits, passes them to Board::Current().Dispatch and narrows the result
 * back to the member's return type. The other way, Call picks the callee's shape and an Invoker
 * narrows each 64-bit value back to its parameter type before calling the module function. A
 * service's address is its trampoline's address, taken from a table built once on first use.
 */
#include "NativeFront.h"

#include <array>
#include <type_traits>

#include "Board.h"
#include "RunEnd.h"

namespace board {

namespace {

// A pointer goes through uintptr_t, so a 32-bit build zero-extends the address. An integer is cast
// directly, so a signed one such as INTN sign-extends to 64 bits.
template <class T>
uint64_t AsArgument(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// This reverses AsArgument. An integer is truncated to its parameter's width: 0x100000005 passed
// to a UINT32 parameter arrives as 5.
template <class T>
T FromArgument(uint64_t value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(value));
  } else {
    return static_cast<T>(value);
  }
}

// The trampoline of service S: a function of the very type module code calls the
// service through, which hands the call to the board's dispatch with its arguments
// widened to 64 bits.
template <Service S, class Pointer = typename ServiceTraits<S>::Pointer>
struct Trampoline;
template <Service S, class R, class... A>
struct Trampoline<S, R(EFIAPI *)(A...)> {
  static R EFIAPI Enter(A... args) {
    // The trailing 0 keeps the array non-empty for a service that has no parameters. The span
    // passes only sizeof...(A) values, so that pad never reaches the dispatch.
    const uint64_t values[] = {AsArgument(args)..., 0};
    // Dispatch can throw a RunEnded exception from inside the module's call; it unwinds through
    // the module code to whoever started it.
    const uint64_t result = Board::Current().Dispatch(S, std::span<const uint64_t>(values, sizeof...(A)));
    if constexpr (std::is_void_v<R>) {
      (void)result;
    } else {
      return static_cast<R>(result);
    }
  }
};

// The type equality lets module code call a trampoline's address through its own table member with
// its own calling convention.
#define BOARD_TRAMPOLINE_CHECK(Name, When, Type, Text)                                                       \
  static_assert(std::is_same_v<decltype(&Trampoline<Service::Name>::Enter), Type>,                           \
                "the trampoline of " #Name " has the type of its member");
BOARD_SERVICES(BOARD_TRAMPOLINE_CHECK)
#undef BOARD_TRAMPOLINE_CHECK

const std::array<uint64_t, kServiceCount> &TrampolineAddresses() {
  // This is a function-local static, filled on first use in BOARD_SERVICES order, so a service's
  // number is its index.
  static const std::array<uint64_t, kServiceCount> addresses = {
#define BOARD_TRAMPOLINE_ADDRESS(Name, When, Type, Text)                                                     \
  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&Trampoline<Service::Name>::Enter)),
      BOARD_SERVICES(BOARD_TRAMPOLINE_ADDRESS)
#undef BOARD_TRAMPOLINE_ADDRESS
  };
  return addresses;
}

// Calls a module function through its typed pointer, each argument narrowed back to its
// parameter's type.
template <class Pointer>
struct Invoker;
template <class R, class... A>
struct Invoker<R(EFIAPI *)(A...)> {
  static uint64_t Call(uint64_t function, std::span<const uint64_t> arguments) {
    // The count must match exactly; any other number of values throws before the function is
    // reached.
    if (arguments.size() != sizeof...(A)) {
      throw BoardFault("a module function called with " + std::to_string(arguments.size()) +
                       " arguments instead of " + std::to_string(sizeof...(A)));
    }
    const auto target = reinterpret_cast<R(EFIAPI *)(A...)>(static_cast<uintptr_t>(function));
    // The index sequence pairs arguments[I] with the I-th parameter type.
    return [&]<size_t... I>(std::index_sequence<I...>)->uint64_t {
      if constexpr (std::is_void_v<R>) {
        target(FromArgument<A>(arguments[I])...);
        return 0;
      } else {
        return static_cast<uint64_t>(target(FromArgument<A>(arguments[I])...));
      }
    }
    (std::index_sequence_for<A...>{});
  }
};

} // namespace

uint64_t NativeFront::ServiceAddress(Service service) {
  // This check rejects Service::Count and any value cast from beyond it before the table is
  // indexed.
  if (static_cast<size_t>(service) >= kServiceCount) {
    throw BoardFault("no such service");
  }
  return TrampolineAddresses()[static_cast<size_t>(service)];
}

uint64_t NativeFront::Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) {
  switch (callee) {
#define BOARD_CALLEE_CALL(Name, Type, Text)                                                                  \
  case Callee::Name:                                                                                         \
    return Invoker<Type>::Call(function, arguments);
    BOARD_CALLEES(BOARD_CALLEE_CALL)
#undef BOARD_CALLEE_CALL
  }
  // Control reaches here only for a callee value outside BOARD_CALLEES.
  throw BoardFault("no such kind of module function");
}

} // namespace board
