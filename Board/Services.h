// The one dispatch every service of the board goes through, and the one description of
// each service. Module code calls a member of a table the board built in module memory;
// whatever way module code runs, that call arrives here as a service number and its
// arguments as 64-bit values (as a thunk between two calling conventions would pass
// them). Each way of running module code adds only a thin front: typed trampolines
// natively, traps in the emulator.
//
// Each service is one line of BOARD_SERVICES: its name, the phase whose module code
// calls it, the member of the type layer's table, PPI or protocol that module code calls
// it through, and the name reports give it. Everything else is made from that line: the
// native trampoline (a function of the member's very type), the width of each argument
// in the module's calling convention (what the emulator reads), and the number of
// arguments a core unpacks (Unpack<Service>). Adding a service is one line here and its
// model in a core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "PiPei.h"
#include "Ppi/ChipsetReset.h"
#include "Ppi/IpmiTransport.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Protocol/CpuIo2.h"
#include "Protocol/StatusCode.h"
#include "Uefi.h"

namespace board {

// The phase whose module code calls a service: the pre-memory phase runs 32-bit code,
// the boot-services phase 64-bit code.
enum class Phase : uint8_t { PreMemory, BootServices };

// clang-format off
#define BOARD_SERVICES(X)                                                                                   \
  /* The PEI services table. */                                                                             \
  X(PeiInstallPpi, PreMemory, decltype(EFI_PEI_SERVICES::InstallPpi), "PEI InstallPpi")                     \
  X(PeiLocatePpi, PreMemory, decltype(EFI_PEI_SERVICES::LocatePpi), "PEI LocatePpi")                        \
  X(PeiNotifyPpi, PreMemory, decltype(EFI_PEI_SERVICES::NotifyPpi), "PEI NotifyPpi")                        \
  X(PeiReportStatusCode, PreMemory, decltype(EFI_PEI_SERVICES::ReportStatusCode), "PEI ReportStatusCode")   \
  X(PeiUnused, PreMemory, EFI_UNUSED_SERVICE, "a PEI service the board does not provide")                   \
  /* PPIs of other platform modules. */                                                                     \
  X(PeiGetVariable, PreMemory, decltype(EFI_PEI_READ_ONLY_VARIABLE2_PPI::GetVariable),                      \
    "read-only variable PPI GetVariable")                                                                   \
  X(PeiChipsetReset, PreMemory, decltype(CHIPSET_RESET_PPI::Reset), "chipset reset PPI Reset")              \
  X(PeiGetHobList, PreMemory, decltype(EFI_PEI_SERVICES::GetHobList), "PEI GetHobList")                     \
  X(PeiIpmiSend, PreMemory, decltype(IPMI_TRANSPORT_PPI::SendIpmiCommand),                                  \
    "IPMI transport PPI SendIpmiCommand")                                                                   \
  /* The boot services table. */                                                                            \
  X(BsRaiseTpl, BootServices, decltype(EFI_BOOT_SERVICES::RaiseTPL), "RaiseTPL")                            \
  X(BsRestoreTpl, BootServices, decltype(EFI_BOOT_SERVICES::RestoreTPL), "RestoreTPL")                      \
  X(BsAllocatePool, BootServices, decltype(EFI_BOOT_SERVICES::AllocatePool), "AllocatePool")                \
  X(BsFreePool, BootServices, decltype(EFI_BOOT_SERVICES::FreePool), "FreePool")                            \
  X(BsCreateEvent, BootServices, decltype(EFI_BOOT_SERVICES::CreateEvent), "CreateEvent")                   \
  X(BsSignalEvent, BootServices, decltype(EFI_BOOT_SERVICES::SignalEvent), "SignalEvent")                   \
  X(BsCloseEvent, BootServices, decltype(EFI_BOOT_SERVICES::CloseEvent), "CloseEvent")                      \
  X(BsInstallProtocolInterface, BootServices, decltype(EFI_BOOT_SERVICES::InstallProtocolInterface),        \
    "InstallProtocolInterface")                                                                             \
  X(BsLocateProtocol, BootServices, decltype(EFI_BOOT_SERVICES::LocateProtocol), "LocateProtocol")          \
  X(BsCopyMem, BootServices, decltype(EFI_BOOT_SERVICES::CopyMem), "CopyMem")                               \
  X(BsSetMem, BootServices, decltype(EFI_BOOT_SERVICES::SetMem), "SetMem")                                  \
  X(BsCreateEventEx, BootServices, decltype(EFI_BOOT_SERVICES::CreateEventEx), "CreateEventEx")             \
  X(BsUnused, BootServices, EFI_UNUSED_SERVICE, "a boot service the board does not provide")                \
  /* The runtime services table. */                                                                         \
  X(RtGetTime, BootServices, decltype(EFI_RUNTIME_SERVICES::GetTime), "GetTime")                            \
  X(RtGetVariable, BootServices, decltype(EFI_RUNTIME_SERVICES::GetVariable), "GetVariable")                \
  X(RtSetVariable, BootServices, decltype(EFI_RUNTIME_SERVICES::SetVariable), "SetVariable")                \
  X(RtUnused, BootServices, EFI_UNUSED_SERVICE, "a runtime service the board does not provide")             \
  /* The console: output, input. */                                                                         \
  X(ConOutReset, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Reset), "ConOut Reset")            \
  X(ConOutOutputString, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString),              \
    "ConOut OutputString")                                                                                  \
  X(ConOutTestString, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::TestString),                  \
    "ConOut TestString")                                                                                    \
  X(ConOutQueryMode, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::QueryMode), "ConOut QueryMode") \
  X(ConOutSetMode, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode), "ConOut SetMode")      \
  X(ConOutSetAttribute, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute),              \
    "ConOut SetAttribute")                                                                                  \
  X(ConOutClearScreen, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen),                \
    "ConOut ClearScreen")                                                                                   \
  X(ConOutSetCursorPosition, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition),    \
    "ConOut SetCursorPosition")                                                                             \
  X(ConOutEnableCursor, BootServices, decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor),              \
    "ConOut EnableCursor")                                                                                  \
  X(ConInReset, BootServices, decltype(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Reset), "ConIn Reset")               \
  X(ConInReadKeyStroke, BootServices, decltype(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::ReadKeyStroke),              \
    "ConIn ReadKeyStroke")                                                                                  \
  /* The chipset reset protocol's Reset. */                                                                 \
  X(DxeChipsetReset, BootServices, decltype(CHIPSET_RESET_PROTOCOL::Reset), "chipset reset protocol Reset") \
  /* The status-code protocol. */                                                                           \
  X(StatusCodeReport, BootServices, decltype(EFI_STATUS_CODE_PROTOCOL::ReportStatusCode),                   \
    "status-code protocol ReportStatusCode")                                                                \
  /* The CPU I/O protocol: port reads, and every other member. */                                           \
  X(CpuIoRead, BootServices, decltype(EFI_CPU_IO_PROTOCOL_ACCESS::Read), "CPU I/O protocol Io.Read")        \
  X(CpuIoUnused, BootServices, EFI_UNUSED_SERVICE, "a CPU I/O protocol member the board does not provide")
// clang-format on

enum class Service : uint32_t {
#define BOARD_SERVICE_NAME(Name, When, Type, Text) Name,
  BOARD_SERVICES(BOARD_SERVICE_NAME)
#undef BOARD_SERVICE_NAME
      Count
};

inline constexpr size_t kServiceCount = static_cast<size_t>(Service::Count);
inline constexpr size_t kMaxServiceArguments = 8;

// How wide an argument is in the module's calling convention: natural (UINTN, a pointer,
// a status) or fixed. On IA32 a fixed 64-bit argument takes two stack slots; on X64
// every argument takes one 8-byte slot and a narrower one is only its low bytes.
enum class Arg : uint8_t { Natural, U8, U16, U32, U64 };

// The width of one parameter type of a service's function-pointer type. Pointers and
// the natural-width integers (UINTN, EFI_STATUS, EFI_TPL) are natural; the fixed-width
// integers, BOOLEAN and the enumerations are as wide as they are. In a 64-bit build
// UINTN and UINT64 are one type, so a 64-bit build reads an 8-byte integer as natural:
// the 32-bit build, where the two differ, holds the pre-memory services free of UINT64.
template <class T>
constexpr Arg ArgOf() {
  if constexpr (std::is_pointer_v<T>) {
    return Arg::Natural;
  } else if constexpr (std::is_same_v<T, UINTN> || std::is_same_v<T, INTN>) {
    return Arg::Natural;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                  "a service argument is a pointer or an integer");
    if constexpr (sizeof(T) == 1) {
      return Arg::U8;
    } else if constexpr (sizeof(T) == 2) {
      return Arg::U16;
    } else if constexpr (sizeof(T) == 4) {
      return Arg::U32;
    } else {
      return Arg::U64;
    }
  }
}

// A function-pointer type of the type layer, taken apart.
template <class Pointer>
struct Signature;
template <class R, class... A>
struct Signature<R(EFIAPI *)(A...)> {
  using Result = R;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr std::array<Arg, kMaxServiceArguments> kArguments = [] {
    std::array<Arg, kMaxServiceArguments> widths{};
    size_t index = 0;
    ((widths[index++] = ArgOf<A>()), ...);
    return widths;
  }();
  static_assert(kCount <= kMaxServiceArguments);
};

// One service's line of the description.
template <Service S>
struct ServiceTraits;
#define BOARD_SERVICE_TRAITS(Name, When, Type, Text)                                                         \
  template <>                                                                                                \
  struct ServiceTraits<Service::Name> {                                                                      \
    using Pointer = Type;                                                                                    \
    static constexpr Phase kPhase = Phase::When;                                                             \
    static constexpr const char *kName = Text;                                                               \
  };
BOARD_SERVICES(BOARD_SERVICE_TRAITS)
#undef BOARD_SERVICE_TRAITS

#if defined(MDE_CPU_IA32)
// Here UINTN and UINT64 differ: a pre-memory service with a UINT64 argument would be
// read as natural (4 bytes) by the 64-bit build that runs the pre-memory images.
#define BOARD_SERVICE_CHECK(Name, When, Type, Text)                                                          \
  static_assert(                                                                                             \
      Phase::When != Phase::PreMemory ||                                                                     \
          [] {                                                                                               \
            for (Arg width : Signature<Type>::kArguments) {                                                  \
              if (width == Arg::U64) {                                                                       \
                return false;                                                                                \
              }                                                                                              \
            }                                                                                                \
            return true;                                                                                     \
          }(),                                                                                               \
      "pre-memory service " #Name " takes a UINT64, which a 64-bit build cannot tell from UINTN");
BOARD_SERVICES(BOARD_SERVICE_CHECK)
#undef BOARD_SERVICE_CHECK
#endif

struct ServiceInfo {
  const char *name;
  Phase phase;
  uint8_t count;
  std::array<Arg, kMaxServiceArguments> arguments;
};

inline constexpr std::array<ServiceInfo, kServiceCount> kServiceInfo = {{
#define BOARD_SERVICE_INFO(Name, When, Type, Text)                                                           \
  {Text, Phase::When, static_cast<uint8_t>(Signature<Type>::kCount), Signature<Type>::kArguments},
    BOARD_SERVICES(BOARD_SERVICE_INFO)
#undef BOARD_SERVICE_INFO
}};

constexpr const ServiceInfo &InfoOf(Service service) {
  return kServiceInfo[static_cast<size_t>(service)];
}

// The arguments of one call of service S as a core takes them: one 64-bit value per
// parameter of the service's type (addresses of module memory for pointers), so that
// `auto [a, b, c] = Unpack<Service::X>(arguments);` names exactly the service's
// parameters, or does not compile.
template <Service S>
constexpr auto Unpack(std::span<const uint64_t> arguments) {
  constexpr size_t count = Signature<typename ServiceTraits<S>::Pointer>::kCount;
  std::array<uint64_t, count> values{};
  for (size_t index = 0; index < count && index < arguments.size(); index++) {
    values[index] = arguments[index];
  }
  return values;
}

// A status as module code of the given width reads it (pointerSize 4 or 8 bytes): the
// error bit is the top bit of the module's width, whatever the width of the host the
// board runs in.
constexpr uint64_t StatusInWidth(uint64_t status, size_t pointerSize) {
  if (pointerSize == 8) {
    return status;
  }
  return (status & (uint64_t{1} << 63)) != 0 || (status & 0x80000000u) != 0
             ? (0x80000000u | (status & 0x7FFFFFFFu))
             : (status & 0xFFFFFFFFu);
}

// Whoever answers service calls: the board.
class ServiceDispatch {
public:
  virtual ~ServiceDispatch() = default;
  // arguments holds InfoOf(service).count values. The result is the service's return
  // value (a status, a task priority), zero for a service without one.
  virtual uint64_t Dispatch(Service service, std::span<const uint64_t> arguments) = 0;
};

// The shapes of module functions the board calls: entry points and callbacks, each the
// type layer's function-pointer type.
#define BOARD_CALLEES(X)                                                                                     \
  X(PeimEntry, EFI_PEIM_ENTRY_POINT2, "pre-memory module entry")                                             \
  X(PeiNotify, EFI_PEIM_NOTIFY_ENTRY_POINT, "PPI notification")                                              \
  X(DriverEntry, EFI_IMAGE_ENTRY_POINT, "driver entry")                                                      \
  X(EventNotify, EFI_EVENT_NOTIFY, "event notification")

enum class Callee : uint8_t {
#define BOARD_CALLEE_NAME(Name, Type, Text) Name,
  BOARD_CALLEES(BOARD_CALLEE_NAME)
#undef BOARD_CALLEE_NAME
};

constexpr const char *CalleeName(Callee callee) {
  switch (callee) {
#define BOARD_CALLEE_TEXT(Name, Type, Text)                                                                  \
  case Callee::Name:                                                                                         \
    return Text;
    BOARD_CALLEES(BOARD_CALLEE_TEXT)
#undef BOARD_CALLEE_TEXT
  }
  return "?";
}

// One way of running module code, for one phase: where the board's services live in
// module memory, and how the board calls module functions.
class Front {
public:
  virtual ~Front() = default;
  // The address module code calls to reach a service.
  virtual uint64_t ServiceAddress(Service service) = 0;
  // Calls a module function of the given shape; returns its result (0 for VOID).
  virtual uint64_t Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) = 0;
};

} // namespace board
