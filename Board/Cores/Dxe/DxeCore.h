// The boot-services core as the DXE drivers see it: the system table (revision
// configurable, configuration tables), boot services (tracked pool with failure
// injection, task priority, protocol database, events and event groups) and the
// status-code protocol, installable at any point of a run. Every table lives in module
// memory (X64 layouts); services arrive through the board's dispatch and notifications
// leave through the phase's front.
//
// One class, its members defined by service family: Tables.cpp (the system table, the
// boot and runtime services tables, configuration tables, handles), Pool.cpp,
// Protocols.cpp, Events.cpp (events and task priority), Console.cpp (ConIn, ConOut),
// Runtime.cpp (GetTime, variables), PlatformProtocols.cpp (the protocols of other
// platform modules: status code, CPU I/O, platform information, chipset reset) and
// Dispatch.cpp (Serve, from a service number to the family's member).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Devices/Bus.h"
#include "GuestMemory.h"
#include "Services.h"
#include "Trace/StatusCodeListener.h"
#include "Devices/Console.h"
#include "BoardConfig.h"
#include "Uefi.h"
#include "Cores/VariableServices.h"

namespace board {

// What of the board the boot-services core serves from: the flash variable store (and
// the log of module writes to it), the console and the real-time clock.
struct DxeBoard {
  VariableStore &variables;
  std::vector<VariableWrite> &variableWrites;
  Console &console;
  EFI_TIME &clock;
  const BoardConfig &config;
  BootRecord &record;
};

class DxeCore {
public:
  // A prompt that polls the console this many times in a row without a key is waiting
  // for the operator: the console's operator is asked for a key, and when nobody answers
  // the run ends there (WaitingForOperator) instead of spinning on.
  static constexpr size_t kOperatorPollBudget = 5000;

  DxeCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener, IoBus &io, DxeBoard platform);
  DxeCore(const DxeCore &) = delete;
  DxeCore &operator=(const DxeCore &) = delete;

  // Builds the system table, boot and runtime services in module memory and forgets
  // every handle, protocol, event and pool block: the core as the DXE phase starts.
  void Start();

  // The system table handed to a driver's entry point, and the tables it points at.
  uint64_t SystemTable() const { return systemTable_; }
  uint64_t BootServices() const { return bootServices_; }
  uint64_t RuntimeServices() const { return runtimeServices_; }
  // Stores a pointer-sized member of the system table (its byte offset): tests play a
  // platform that left one out (a null RuntimeServices, say).
  void SetSystemTableMember(size_t offset, uint64_t value);
  // A fresh image handle for a driver about to be started.
  uint64_t NewImageHandle();

  void SetRevision(uint32_t revision);
  // Appends an entry; the same GUID may be listed twice.
  void AddConfigurationTable(const EFI_GUID &guid, uint64_t table);

  // Pool. A failure plan makes the next `count` allocations fail after `skip` succeed.
  void FailAllocations(size_t count, size_t skip = 0) {
    pool_.failSkip = skip;
    pool_.failCount = count;
  }
  // Makes the next allocation of exactly `size` bytes fail (others go on).
  void FailAllocationOfSize(uint64_t size) { pool_.failSize = size; }
  // Makes the next event creation fail with EFI_OUT_OF_RESOURCES.
  void FailEventCreation() { failEvent_ = true; }
  size_t OutstandingPoolBlocks() const { return pool_.blocks.size(); }
  size_t AllocationCount() const { return pool_.allocations; }

  // Task priority. Tests may set the level a driver's code is called at.
  EFI_TPL CurrentTpl() const { return tpl_; }
  void SetTpl(EFI_TPL tpl) { tpl_ = tpl; }

  // Protocols. handle: in/out as InstallProtocolInterface takes it (0 makes a new one).
  EFI_STATUS InstallProtocol(uint64_t &handle, const EFI_GUID &guid, uint64_t interface);
  uint64_t FindProtocol(const EFI_GUID &guid) const;
  // Whether a protocol of the GUID is installed on any handle (for a dependency
  // expression; not recorded).
  bool HasProtocol(const EFI_GUID &guid) const;
  size_t LocateProtocolCalls(const EFI_GUID &guid) const;
  // Installs the board's status-code protocol, which hands codes to the listener.
  void InstallStatusCodeProtocol();
  // The CPU I/O protocol over the board's ports (Io.Read; the other members are the
  // board's stub), and the platform-information record of another platform module
  // with the board identifier at byte 284.
  void InstallCpuIo2Protocol();
  void InstallPlatformInfoProtocol(uint32_t boardId);
  // The console (ConIn, ConOut and StdErr in the system table) over the board's screen
  // and key queue, and the chipset reset protocol, whose Reset ends the boot with a
  // reset of the type asked for (cold 0, warm 1, power cycle 3; another is a BoardFault).
  void InstallConsole();
  void InstallChipsetResetProtocol();

  // Events. Signalling a group notifies every signal event in it, as the boot manager
  // does for ready-to-boot.
  struct Event {
    uint64_t handle;
    uint32_t type;
    EFI_TPL notifyTpl;
    uint64_t notifyFunction;
    uint64_t notifyContext;
    bool inGroup;
    EFI_GUID group;
    bool signaled;
    size_t notifications;
  };
  void SignalGroup(const EFI_GUID &group);
  const Event *FindEvent(uint64_t event) const;
  std::vector<uint64_t> EventsInGroup(const EFI_GUID &group) const;

  // A service call from module code.
  uint64_t Serve(Service service, std::span<const uint64_t> arguments);

private:
  // Handles and events are addresses of small blocks of module memory, so that every one
  // is distinct and none is null, whichever way module code runs.
  static constexpr size_t kTokenSize = 8;

  // The tables (Tables.cpp).
  uint64_t BuildTable(uint64_t signature, size_t size, size_t slots, Service unused);
  void SetMember(uint64_t table, size_t slot, Service service);

  // Pool (Pool.cpp). AllocatePool and FreePool as module code calls them: the block
  // taken or given back, and the call in the boot's record.
  EFI_STATUS AllocatePool(uint32_t type, uint64_t size, uint64_t buffer);
  EFI_STATUS FreePool(uint64_t buffer);
  EFI_STATUS AllocateBlock(uint32_t type, uint64_t size, uint64_t buffer, uint64_t &allocated);
  EFI_STATUS FreeBlock(uint64_t block);

  // Protocols (Protocols.cpp): the services as module code calls them, with the GUID
  // and the handle in module memory.
  EFI_STATUS InstallProtocolInterface(uint64_t handleInOut, uint64_t protocol, uint64_t interfaceType,
                                      uint64_t interface);
  EFI_STATUS LocateProtocol(uint64_t protocol, uint64_t interfaceOut);

  // Events and task priority (Events.cpp).
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL notifyTpl, uint64_t notifyFunction, uint64_t context,
                         uint64_t group, uint64_t event);
  EFI_STATUS SignalEvent(uint64_t event);
  EFI_STATUS CloseEvent(uint64_t event);
  void Signal(Event &event);
  // Runs the pending notifications whose level is above the current one, highest first.
  void DispatchNotifications();

  // The console (Console.cpp).
  uint64_t ServeConsole(Service service, std::span<const uint64_t> arguments);
  void UpdateConsoleMode();

  // Runtime services (Runtime.cpp).
  EFI_STATUS GetTime(uint64_t time, uint64_t capabilities);
  EFI_STATUS GetVariable(uint64_t name, uint64_t guid, uint64_t attributes, uint64_t dataSize, uint64_t data);
  EFI_STATUS SetVariable(uint64_t name, uint64_t guid, uint64_t attributes, uint64_t dataSize, uint64_t data);

  // The platform's protocols (PlatformProtocols.cpp).
  EFI_STATUS CpuIoRead(std::span<const uint64_t> arguments);
  EFI_STATUS ReportStatusCode(uint64_t type, uint64_t value, uint64_t instance, uint64_t callerId,
                              uint64_t data);
  EFI_STATUS ResetSystem(uint64_t resetType);

  ModuleMemory &memory_;
  Front &front_;
  StatusCodeListener &listener_;
  IoBus &io_;
  DxeBoard platform_;

  // The tables.
  uint64_t systemTable_ = 0;
  uint64_t bootServices_ = 0;
  uint64_t runtimeServices_ = 0;
  uint64_t statusCodeProtocol_ = 0;
  uint64_t configurationTable_ = 0;
  size_t configurationEntries_ = 0;

  // Pool: the blocks handed out and the failures planned for the next allocations.
  struct Pool {
    std::map<uint64_t, uint64_t> blocks; // address -> size
    size_t allocations = 0;
    size_t failSkip = 0;
    size_t failCount = 0;
    std::optional<uint64_t> failSize;
  };
  Pool pool_;

  // Protocols: the handles with what is installed on each, and LocateProtocol's calls
  // by GUID.
  struct Handle {
    uint64_t value;
    std::vector<std::pair<EFI_GUID, uint64_t>> protocols;
  };
  std::vector<Handle> handles_;
  std::vector<std::pair<EFI_GUID, size_t>> locateCalls_;

  // Events and task priority.
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<Event> events_;
  bool failEvent_ = false;
  bool dispatching_ = false;

  // The console: ConOut's mode record, and the polls for a key in a row that found none.
  uint64_t consoleMode_ = 0;
  size_t emptyPolls_ = 0;
};

} // namespace board
