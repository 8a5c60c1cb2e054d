// The one dispatch every service of the board goes through. Module code calls a member
// of a table the board built in module memory; whatever way module code runs, that call
// arrives here as a service number and its arguments as 64-bit values (as a thunk
// between two calling conventions would pass them). Each way of running module code
// adds only a thin front: typed trampolines natively, traps in the emulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace board {

// How wide an argument is in the module's calling convention: natural (UINTN, a pointer,
// a status) or fixed. On IA32 a fixed 64-bit argument takes two stack slots; on X64
// every argument takes one 8-byte slot and a narrower one is only its low bytes.
enum class Arg : uint8_t { Natural, U8, U16, U32, U64 };

enum class Service : uint32_t {
  // PEI services table.
  PeiInstallPpi,
  PeiLocatePpi,
  PeiNotifyPpi,
  PeiReportStatusCode,
  PeiUnused, // every member the board does not provide
  // PPIs of other platform modules.
  PeiGetVariable,  // the read-only variable PPI's GetVariable
  PeiChipsetReset, // the chipset reset PPI's Reset
  PeiGetHobList,
  PeiIpmiSend, // the IPMI transport PPI's SendIpmiCommand
  // Boot services table.
  BsRaiseTpl,
  BsRestoreTpl,
  BsAllocatePool,
  BsFreePool,
  BsCreateEvent,
  BsSignalEvent,
  BsCloseEvent,
  BsInstallProtocolInterface,
  BsLocateProtocol,
  BsCopyMem,
  BsSetMem,
  BsCreateEventEx,
  BsUnused,
  // Runtime services table.
  RtGetTime,
  RtGetVariable,
  RtSetVariable,
  RtUnused,
  // The console: output, input.
  ConOutReset,
  ConOutOutputString,
  ConOutTestString,
  ConOutQueryMode,
  ConOutSetMode,
  ConOutSetAttribute,
  ConOutClearScreen,
  ConOutSetCursorPosition,
  ConOutEnableCursor,
  ConInReset,
  ConInReadKeyStroke,
  // The chipset reset protocol's Reset.
  DxeChipsetReset,
  // The status-code protocol.
  StatusCodeReport,
  // The CPU I/O protocol: port reads, and every other member.
  CpuIoRead,
  CpuIoUnused,
  Count
};

inline constexpr size_t kServiceCount = static_cast<size_t>(Service::Count);
inline constexpr size_t kMaxServiceArguments = 8;

struct ServiceInfo {
  const char *name;
  uint8_t count;
  std::array<Arg, kMaxServiceArguments> arguments;
};

const ServiceInfo &InfoOf(Service service);

// Whoever answers service calls: the board.
class ServiceDispatch {
public:
  virtual ~ServiceDispatch() = default;
  // arguments holds InfoOf(service).count values. The result is the service's return
  // value (a status, a task priority), zero for a service without one.
  virtual uint64_t Dispatch(Service service, std::span<const uint64_t> arguments) = 0;
};

// The shapes of module functions the board calls: entry points and callbacks.
enum class Callee : uint8_t {
  PeimEntry,   // EFI_STATUS (EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **)
  PeiNotify,   // EFI_STATUS (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *)
  DriverEntry, // EFI_STATUS (EFI_HANDLE, EFI_SYSTEM_TABLE *)
  EventNotify, // VOID (EFI_EVENT, VOID *)
};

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
