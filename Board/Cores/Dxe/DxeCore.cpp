/*
 * Plays the boot-services core for module code. Start lays out boot-services, runtime-services and
 * system tables in module memory. Each member there holds a front service address, so a module's
 * call through it comes back to Serve as a Service number with its argument words. Serve unpacks
 * those words and hands them to the pool, event, protocol, console, CPU I/O, time, variable, reset
 * or status-code code, much of which appends events to platform_.record. The pool map, handles and
 * protocols, events, current TPL, LocateProtocol counts and fail counters live in fields that
 * Start resets. The Install helpers and AddConfigurationTable write into the system table, so they
 * must run after Start.
 */
#include "DxeCore.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ChipsetReset.h"
#include "GuidText.h"
#include "Layouts.h"
#include "Ppi/ChipsetReset.h"
#include "Protocol/CpuIo2.h"
#include "Protocol/PlatformInfo.h"
#include "Protocol/StatusCode.h"
#include "RunEnd.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

// Only these three levels may carry a notification; TPL_APPLICATION and any other value are
// refused by CreateEvent.
bool IsNotifyTpl(EFI_TPL tpl) {
  return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY || tpl == TPL_HIGH_LEVEL;
}

// Handles and events are addresses of small blocks of module memory, so that every one
// is distinct and none is null, whichever way module code runs.
constexpr size_t kTokenSize = 8;

} // namespace

// Holds references only; no table exists until Start builds them.
DxeCore::DxeCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener, IoBus &io,
                 DxePlatform platform)
    : memory_(memory), front_(front), listener_(listener), io_(io), platform_(platform) {}

// Allocates size bytes, 8-aligned, and writes a header with signature, revision 2.00 and size. It
// then fills every slot with the stub for unused, which the caller overwrites for the services it
// serves, and returns the table's address.
uint64_t DxeCore::BuildTable(uint64_t signature, size_t size, size_t slots, Service unused) {
  const uint64_t table = memory_.Allocate(size, 8);
  memory_.Store(table + layout::kHeaderSignature, signature, 8, "service table");
  memory_.Store(table + layout::kHeaderRevision, EFI_2_00_SYSTEM_TABLE_REVISION, 4, "service table");
  memory_.Store(table + layout::kHeaderSize, size, 4, "service table");
  // Every member first gets the stub that reports the unexpected call.
  for (size_t slot = 0; slot < slots; slot++) {
    SetMember(table, slot, unused);
  }
  return table;
}

// Slot is a member index, turned into a byte offset by TableMember; the stored value is the front
// address that routes a call back to service.
void DxeCore::SetMember(uint64_t table, size_t slot, Service service) {
  memory_.Store(table + dxe::TableMember(slot), front_.ServiceAddress(service), dxe::kPointer,
                "service table");
}

// Clears every piece of bookkeeping before building, so a second run does not see the events,
// handles, pool blocks or fail counters of the first.
void DxeCore::Start() {
  pool_.clear();
  allocations_ = failSkip_ = failCount_ = 0;
  failSize_.reset();
  failEvent_ = false;
  tpl_ = TPL_APPLICATION;
  handles_.clear();
  locateCalls_.clear();
  events_.clear();
  configurationTable_ = 0;
  configurationEntries_ = 0;

  bootServices_ =
      BuildTable(EFI_BOOT_SERVICES_SIGNATURE, dxe::kBootServicesSize, dxe::kBootSlots, Service::BsUnused);
  // The reserved slot is overwritten with 0 after BuildTable gave it the unused stub, so it reads
  // as null.
  memory_.Store(bootServices_ + dxe::TableMember(dxe::kBootReserved), 0, dxe::kPointer, "boot services");
  const struct {
    size_t slot;
    Service service;
  } provided[] = {{dxe::kRaiseTpl, Service::BsRaiseTpl},
                  {dxe::kRestoreTpl, Service::BsRestoreTpl},
                  {dxe::kAllocatePool, Service::BsAllocatePool},
                  {dxe::kFreePool, Service::BsFreePool},
                  {dxe::kCreateEvent, Service::BsCreateEvent},
                  {dxe::kSignalEvent, Service::BsSignalEvent},
                  {dxe::kCloseEvent, Service::BsCloseEvent},
                  {dxe::kInstallProtocolInterface, Service::BsInstallProtocolInterface},
                  {dxe::kLocateProtocol, Service::BsLocateProtocol},
                  {dxe::kCopyMem, Service::BsCopyMem},
                  {dxe::kSetMem, Service::BsSetMem},
                  {dxe::kCreateEventEx, Service::BsCreateEventEx}};
  // Only these twelve slots get real services; every other boot-services slot keeps BsUnused and
  // faults when called.
  for (const auto &[slot, service] : provided) {
    SetMember(bootServices_, slot, service);
  }
  runtimeServices_ = BuildTable(EFI_RUNTIME_SERVICES_SIGNATURE, dxe::kRuntimeServicesSize, dxe::kRuntimeSlots,
                                Service::RtUnused);
  SetMember(runtimeServices_, dxe::kGetTime, Service::RtGetTime);
  SetMember(runtimeServices_, dxe::kGetVariable, Service::RtGetVariable);
  SetMember(runtimeServices_, dxe::kSetVariable, Service::RtSetVariable);
  // Stays 0 until InstallConsole allocates the mode record.
  consoleMode_ = 0;
  emptyPolls_ = 0;

  // The protocol is a single pointer to the report service; it is only published once
  // InstallStatusCodeProtocol runs.
  statusCodeProtocol_ = memory_.Allocate(dxe::kStatusCodeProtocolSize, 8);
  memory_.Store(statusCodeProtocol_, front_.ServiceAddress(Service::StatusCodeReport), dxe::kPointer,
                "status-code protocol");

  // The system table comes last because it stores the two service-table addresses; its console and
  // configuration members stay unset until InstallConsole and AddConfigurationTable fill them.
  systemTable_ = memory_.Allocate(dxe::kSystemTableSize, 8);
  memory_.Store(systemTable_ + layout::kHeaderSignature, EFI_SYSTEM_TABLE_SIGNATURE, 8, "system table");
  memory_.Store(systemTable_ + layout::kHeaderRevision, EFI_2_00_SYSTEM_TABLE_REVISION, 4, "system table");
  memory_.Store(systemTable_ + layout::kHeaderSize, dxe::kSystemTableSize, 4, "system table");
  SetSystemTableMember(dxe::kSystemBootServices, bootServices_);
  SetSystemTableMember(dxe::kSystemRuntimeServices, runtimeServices_);
}

// The offset is in bytes into the system table, and every member is written pointer-sized.
void DxeCore::SetSystemTableMember(size_t offset, uint64_t value) {
  memory_.Store(systemTable_ + offset, value, dxe::kPointer, "system table");
}

// Overwrites only the revision in the system table's header; the service tables keep revision
// 2.00.
void DxeCore::SetRevision(uint32_t revision) {
  memory_.Store(systemTable_ + layout::kHeaderRevision, revision, 4, "system table");
}

// Returns the appended event so callers can fill its numbers, as the LocateProtocol case does with
// its status.
board::Event &DxeCore::Recorded(EventKind kind, const EFI_GUID &guid) {
  board::Event &event = platform_.record.Add(kind);
  event.hasGuid = true;
  event.guid = guid;
  return event;
}

// Copies sizeof(EFI_GUID) bytes from module memory; what names the read in any memory fault.
EFI_GUID DxeCore::ReadGuid(uint64_t address, const char *what) const {
  EFI_GUID guid;
  memory_.ReadBytes(address, &guid, sizeof(guid), what);
  return guid;
}

// The new handle has no protocols; its value is a freshly allocated token, so it differs from
// every other handle.
uint64_t DxeCore::NewImageHandle() {
  handles_.push_back(Handle{memory_.Allocate(kTokenSize, 8), {}});
  return handles_.back().value;
}

// Grows the array by one entry each call by allocating a new one, copying the old entries and
// freeing the old array. With 2 entries, it allocates room for 3, copies 2 entries and writes the
// new one at grown plus 2 entry sizes. A GUID already present is added again as another entry.
void DxeCore::AddConfigurationTable(const EFI_GUID &guid, uint64_t table) {
  const uint64_t grown = memory_.Allocate((configurationEntries_ + 1) * dxe::kConfigurationEntrySize, 8);
  if (configurationEntries_ > 0) {
    memory_.Copy(grown, configurationTable_, configurationEntries_ * dxe::kConfigurationEntrySize,
                 "configuration table");
    memory_.Free(configurationTable_);
  }
  const uint64_t entry = grown + configurationEntries_ * dxe::kConfigurationEntrySize;
  memory_.WriteBytes(entry, &guid, sizeof(guid), "configuration table");
  memory_.Store(entry + dxe::kConfigurationVendorTable, table, dxe::kPointer, "configuration table");
  configurationTable_ = grown;
  configurationEntries_++;
  // Both system-table members are rewritten each call because the array moves with every growth.
  SetSystemTableMember(dxe::kSystemNumberOfTableEntries, configurationEntries_);
  SetSystemTableMember(dxe::kSystemConfigurationTable, configurationTable_);
}

//
// Task priority.
//

EFI_TPL DxeCore::RaiseTpl(EFI_TPL newTpl) {
  // A bad level ends the run with a BoardFault rather than returning a status; raising to the
  // current level is allowed and returns it.
  const EFI_TPL old = tpl_;
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    throw BoardFault("RaiseTPL to a level below the current one or above TPL_HIGH_LEVEL");
  }
  tpl_ = newTpl;
  return old;
}

// Lowering the level can uncover signalled notifications that were held back, so they are run
// right after.
void DxeCore::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    throw BoardFault("RestoreTPL to a level above the current one");
  }
  tpl_ = oldTpl;
  DispatchNotifications();
}

//
// Pool.
//

EFI_STATUS DxeCore::AllocatePool(uint32_t type, uint64_t size, uint64_t buffer, uint64_t &allocated) {
  // Refused requests return before the count below, so allocations_ counts only well-formed
  // requests.
  if (buffer == 0 || type >= EfiMaxMemoryType || type == EfiConventionalMemory ||
      type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  allocations_++;
  // A one-shot failure for one exact size: the first request of that size fails and clears it. An
  // empty failSize_ never compares equal, and a size match does not use up failSkip_.
  if (failSize_ == size) {
    failSize_.reset();
    return EFI_OUT_OF_RESOURCES;
  }
  // failSkip_ requests pass before failCount_ requests fail. With skip 2 and count 1, requests one
  // and two succeed, three fails and four succeeds.
  if (failSkip_ > 0) {
    failSkip_--;
  } else if (failCount_ > 0) {
    failCount_--;
    return EFI_OUT_OF_RESOURCES;
  }
  const uint64_t block = memory_.Allocate(static_cast<size_t>(size), 8);
  // A zero address from Allocate is reported as exhaustion.
  if (block == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The size is kept per block so FreePool accepts only blocks this pool handed out.
  pool_[block] = size;
  // The out-parameter lets Serve record the block; it stays untouched on every failure.
  allocated = block;
  memory_.Store(buffer, block, dxe::kPointer, "AllocatePool buffer");
  return EFI_SUCCESS;
}

// An address never allocated, or already freed, returns EFI_INVALID_PARAMETER without touching
// memory.
EFI_STATUS DxeCore::FreePool(uint64_t block) {
  auto it = pool_.find(block);
  if (it == pool_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  memory_.Free(block);
  pool_.erase(it);
  return EFI_SUCCESS;
}

//
// Protocols.
//

EFI_STATUS DxeCore::InstallProtocol(uint64_t &handle, const EFI_GUID &guid, uint64_t interface) {
  // A handle of 0 asks for a new handle. Any other value must name a known handle that does not
  // yet carry this GUID. On success handle holds the handle used.
  Handle *target = nullptr;
  if (handle == 0) {
    handles_.push_back(Handle{memory_.Allocate(kTokenSize, 8), {}});
    target = &handles_.back();
  } else {
    auto it =
        std::find_if(handles_.begin(), handles_.end(), [&](const Handle &h) { return h.value == handle; });
    if (it == handles_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    target = &*it;
    for (const auto &[installed, unused] : target->protocols) {
      if (SameGuid(installed, guid)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  target->protocols.emplace_back(guid, interface);
  handle = target->value;
  // Only successful installs are recorded.
  Recorded(EventKind::ProtocolInstall, guid);
  return EFI_SUCCESS;
}

// Searches handles in creation order and returns the first interface installed under the GUID, or
// 0 when none is.
uint64_t DxeCore::FindProtocol(const EFI_GUID &guid) const {
  for (const Handle &handle : handles_) {
    for (const auto &[installed, interface] : handle.protocols) {
      if (SameGuid(installed, guid)) {
        return interface;
      }
    }
  }
  return 0;
}

// Counts every LocateProtocol call for the GUID, whether or not it found the protocol; a GUID
// never asked for gives 0.
size_t DxeCore::LocateProtocolCalls(const EFI_GUID &guid) const {
  for (const auto &[called, count] : locateCalls_) {
    if (SameGuid(called, guid)) {
      return count;
    }
  }
  return 0;
}

void DxeCore::InstallStatusCodeProtocol() {
  uint64_t handle = 0;
  // Each Install helper passes a handle of 0, so each protocol gets a handle of its own.
  InstallProtocol(handle, gEfiStatusCodeRuntimeProtocolGuid, statusCodeProtocol_);
}

void DxeCore::InstallCpuIo2Protocol() {
  // Mem.Read, Mem.Write, Io.Read, Io.Write.
  const uint64_t protocol = memory_.Allocate(4 * dxe::kPointer, 8);
  // Only Io.Read is served; the three other members route to CpuIoUnused and end the run if
  // called.
  const Service members[] = {Service::CpuIoUnused, Service::CpuIoUnused, Service::CpuIoRead,
                             Service::CpuIoUnused};
  for (size_t index = 0; index < 4; index++) {
    memory_.Store(protocol + index * dxe::kPointer, front_.ServiceAddress(members[index]), dxe::kPointer,
                  "CPU I/O protocol");
  }
  uint64_t handle = 0;
  InstallProtocol(handle, gEfiCpuIo2ProtocolGuid, protocol);
}

void DxeCore::InstallPlatformInfoProtocol(uint32_t boardId) {
  // Only the board id is written into the record, at its fixed offset; the rest of the 512 bytes
  // is left as Allocate gives it.
  constexpr size_t kRecordSize = 512;
  const uint64_t record = memory_.Allocate(kRecordSize, 8);
  memory_.Store(record + PLATFORM_INFO_PROTOCOL_BOARD_ID_OFFSET, boardId, 4, "platform-information record");
  uint64_t handle = 0;
  InstallProtocol(handle, gPlatformInfoProtocolGuid, record);
}

void DxeCore::InstallConsole() {
  // ConOut: nine members, then the pointer to its mode record.
  const Service output[] = {
      Service::ConOutReset,       Service::ConOutOutputString,      Service::ConOutTestString,
      Service::ConOutQueryMode,   Service::ConOutSetMode,           Service::ConOutSetAttribute,
      Service::ConOutClearScreen, Service::ConOutSetCursorPosition, Service::ConOutEnableCursor};
  const uint64_t conOut = memory_.Allocate(10 * dxe::kPointer, 8);
  for (size_t index = 0; index < 9; index++) {
    memory_.Store(conOut + index * dxe::kPointer, front_.ServiceAddress(output[index]), dxe::kPointer,
                  "ConOut");
  }
  // The mode record holds MaxMode at 0, then Mode, Attribute, CursorColumn and CursorRow as 32-bit
  // values at 4, 8, 12 and 16, and CursorVisible as one byte at 20.
  consoleMode_ = memory_.Allocate(24, 8);
  memory_.Store(conOut + 9 * dxe::kPointer, consoleMode_, dxe::kPointer, "ConOut");
  memory_.Store(consoleMode_, 1, 4, "ConOut mode"); // MaxMode: one mode, 80 x 25
  UpdateConsoleMode();
  // ConIn: Reset, ReadKeyStroke, and an event handle nobody waits on here.
  const uint64_t conIn = memory_.Allocate(3 * dxe::kPointer, 8);
  memory_.Store(conIn, front_.ServiceAddress(Service::ConInReset), dxe::kPointer, "ConIn");
  memory_.Store(conIn + dxe::kPointer, front_.ServiceAddress(Service::ConInReadKeyStroke), dxe::kPointer,
                "ConIn");
  memory_.Store(conIn + 2 * dxe::kPointer, memory_.Allocate(8, 8), dxe::kPointer, "ConIn");
  // Console handles carry no protocols; they only give the system table distinct non-null values.
  SetSystemTableMember(dxe::kSystemConsoleInHandle, NewImageHandle());
  SetSystemTableMember(dxe::kSystemConIn, conIn);
  const uint64_t outHandle = NewImageHandle();
  SetSystemTableMember(dxe::kSystemConsoleOutHandle, outHandle);
  SetSystemTableMember(dxe::kSystemConOut, conOut);
  // Standard error shares ConOut's interface and handle, so error output lands on the same
  // console.
  SetSystemTableMember(dxe::kSystemStandardErrorHandle, outHandle);
  SetSystemTableMember(dxe::kSystemStdErr, conOut);
}

// Mirrors the console's state into the mode record; ServeConsole calls it after every successful
// ConOut service, so modules reading Mode see the current attribute and cursor.
void DxeCore::UpdateConsoleMode() {
  const Console &console = platform_.console;
  memory_.Store(consoleMode_ + 4, 0, 4, "ConOut mode"); // Mode
  memory_.Store(consoleMode_ + 8, console.Attribute(), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 12, static_cast<uint32_t>(console.CursorColumn()), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 16, static_cast<uint32_t>(console.CursorRow()), 4, "ConOut mode");
  memory_.Store(consoleMode_ + 20, console.CursorVisible() ? 1 : 0, 1, "ConOut mode");
}

void DxeCore::InstallChipsetResetProtocol() {
  const uint64_t protocol = memory_.Allocate(dxe::kPointer, 8);
  memory_.Store(protocol, front_.ServiceAddress(Service::DxeChipsetReset), dxe::kPointer,
                "chipset reset protocol");
  uint64_t handle = 0;
  InstallProtocol(handle, gChipsetResetProtocolGuid, protocol);
}

// ConIn services return early; every ConOut service goes through the switch and ends by refreshing
// the mode record, unless it returned an error first.
uint64_t DxeCore::ServeConsole(Service service, std::span<const uint64_t> arguments) {
  Console &console = platform_.console;
  if (service == Service::ConInReset) {
    // Reset has nothing to clear, since keys come from the console's queue.
    return EFI_SUCCESS;
  }
  if (service == Service::ConInReadKeyStroke) {
    const auto [self, keyOut] = Unpack<Service::ConInReadKeyStroke>(arguments);
    (void)self;
    if (keyOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Key key;
    if (!console.NextKey(key)) {
      // Empty polls count up until kOperatorPollBudget. With a budget of N, polls 1 to N-1 return
      // EFI_NOT_READY, and poll N snapshots the screen and asks the operator.
      if (++emptyPolls_ < kOperatorPollBudget) {
        return EFI_NOT_READY;
      }
      // Module code waits for a key: the operator answers, or the run ends waiting.
      emptyPolls_ = 0;
      std::string &rows = platform_.record.Add(EventKind::Screen).text;
      for (int row = 0; row < Console::kRows; row++) {
        // The rows are joined by newlines, with none after the last.
        rows += console.Row(row) + (row + 1 < Console::kRows ? "\n" : "");
      }
      std::optional<Key> answer = console.AskOperator();
      if (!answer) {
        // With no answer the run ends, carrying the snapshot just recorded.
        throw WaitingForOperator();
      }
      key = *answer;
    }
    // Any delivered key restarts the count of empty polls.
    emptyPolls_ = 0;
    board::Event &event = platform_.record.Add(EventKind::KeyRead);
    event.numbers[0] = key.scanCode;
    event.numbers[1] = key.unicodeChar;
    // The key is written as the scan code at offset 0 and the Unicode character at offset 2, two
    // bytes each.
    memory_.Store(keyOut, key.scanCode, 2, "ReadKeyStroke key");
    memory_.Store(keyOut + 2, key.unicodeChar, 2, "ReadKeyStroke key");
    return EFI_SUCCESS;
  }
  EFI_STATUS status = EFI_SUCCESS;
  switch (service) {
  case Service::ConOutReset:
    // The default attribute is set before clearing, so the cleared screen takes that attribute.
    console.SetAttribute(Console::kDefaultAttribute);
    console.ClearScreen();
    break;
  case Service::ConOutOutputString:
  case Service::ConOutTestString: {
    // OutputString and TestString take the same arguments.
    static_assert(std::is_same_v<ServiceTraits<Service::ConOutOutputString>::Pointer,
                                 ServiceTraits<Service::ConOutTestString>::Pointer>);
    const auto [self, string] = Unpack<Service::ConOutOutputString>(arguments);
    (void)self;
    if (string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // Reads 16-bit units until a zero, at most 4096 units. A string of 4095 characters has its
    // terminator at index 4095 and passes; one of 4096 reaches the limit and faults.
    constexpr size_t kLongestString = 4096;
    std::u16string text;
    for (size_t index = 0;; index++) {
      if (index == kLongestString) {
        throw BoardFault("ConOut string of no end");
      }
      const char16_t character = static_cast<char16_t>(memory_.Load(string + 2 * index, 2, "ConOut string"));
      if (character == 0) {
        break;
      }
      text += character;
    }
    // TestString reads and checks the string the same way, but prints nothing and reports success.
    if (service == Service::ConOutOutputString) {
      console.OutputString(text);
    }
    break;
  }
  case Service::ConOutQueryMode: {
    // Mode 0 only.
    const auto [self, mode, columns, rows] = Unpack<Service::ConOutQueryMode>(arguments);
    (void)self;
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    if (columns != 0) {
      // Columns and rows are written pointer-sized, and a null out-pointer is skipped.
      memory_.Store(columns, Console::kColumns, dxe::kPointer, "QueryMode columns");
    }
    if (rows != 0) {
      memory_.Store(rows, Console::kRows, dxe::kPointer, "QueryMode rows");
    }
    break;
  }
  case Service::ConOutSetMode: {
    const auto [self, mode] = Unpack<Service::ConOutSetMode>(arguments);
    (void)self;
    if (mode != 0) {
      return EFI_UNSUPPORTED;
    }
    // Setting the only mode clears the screen.
    console.ClearScreen();
    break;
  }
  case Service::ConOutSetAttribute: {
    const auto [self, attribute] = Unpack<Service::ConOutSetAttribute>(arguments);
    (void)self;
    // The attribute must fit in seven bits; larger values are refused before reaching the console.
    if (attribute > 0x7F) {
      return EFI_UNSUPPORTED;
    }
    console.SetAttribute(static_cast<uint8_t>(attribute));
    break;
  }
  case Service::ConOutClearScreen:
    console.ClearScreen();
    break;
  case Service::ConOutSetCursorPosition: {
    const auto [self, column, row] = Unpack<Service::ConOutSetCursorPosition>(arguments);
    (void)self;
    // Positions are checked against the console's size, so a column equal to kColumns is refused.
    if (column >= static_cast<uint64_t>(Console::kColumns) || row >= static_cast<uint64_t>(Console::kRows)) {
      return EFI_UNSUPPORTED;
    }
    console.SetCursorPosition(static_cast<int>(column), static_cast<int>(row));
    break;
  }
  case Service::ConOutEnableCursor: {
    const auto [self, visible] = Unpack<Service::ConOutEnableCursor>(arguments);
    (void)self;
    // Any nonzero value shows the cursor.
    console.EnableCursor(visible != 0);
    break;
  }
  default:
    break;
  }
  UpdateConsoleMode();
  return status;
}

EFI_STATUS DxeCore::CpuIoRead(std::span<const uint64_t> arguments) {
  // Count accesses at consecutive ports.
  const auto [self, width, address, count, buffer] = Unpack<Service::CpuIoRead>(arguments);
  (void)self;
  // Width values above EfiCpuIoWidthUint32 are refused, so widths 0, 1 and 2 give 1, 2 and 4 bytes
  // per access.
  if (width > EfiCpuIoWidthUint32 || buffer == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const unsigned bytes = 1u << width;
  // The count bound keeps count times bytes from overflowing before the end check. With 4-byte
  // accesses at 0xFFF0, a count of 4 ends at exactly 0x10000 and passes, but a count of 5 is
  // refused.
  if (address > 0xFFFF || count > 0x10000 || address + count * bytes > 0x10000) {
    return EFI_UNSUPPORTED;
  }
  for (uint64_t index = 0; index < count; index++) {
    const uint32_t value = io_.Read(static_cast<uint16_t>(address + index * bytes), bytes);
    // Each access reads the port bytes farther on and stores its value bytes wide at the matching
    // place in the buffer.
    memory_.Store(buffer + index * bytes, value, bytes, "CPU I/O read buffer");
  }
  return EFI_SUCCESS;
}

//
// Events.
//

EFI_STATUS DxeCore::CreateEvent(uint32_t type, EFI_TPL notifyTpl, uint64_t notifyFunction, uint64_t context,
                                uint64_t group, uint64_t event) {
  if (event == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t notifyTypes = EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT;
  // An event cannot be both a signal and a wait notification; either kind needs a notify function
  // and one of the three notify levels.
  if ((type & notifyTypes) == notifyTypes) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & notifyTypes) != 0 && (notifyFunction == 0 || !IsNotifyTpl(notifyTpl))) {
    return EFI_INVALID_PARAMETER;
  }
  // A one-shot failure: the first well-formed CreateEvent after failEvent_ is set fails and clears
  // it.
  if (std::exchange(failEvent_, false)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The group GUID is read only when a group address was given; new events start unsignalled with
  // no notifications counted.
  Event created{memory_.Allocate(kTokenSize, 8),
                type,
                notifyTpl,
                notifyFunction,
                context,
                group != 0,
                group != 0 ? ReadGuid(group, "event group GUID") : EFI_GUID{},
                false,
                0};
  memory_.Store(event, created.handle, dxe::kPointer, "CreateEvent event");
  events_.push_back(created);
  return EFI_SUCCESS;
}

// Returns null for a handle never created or already closed.
const DxeCore::Event *DxeCore::FindEvent(uint64_t event) const {
  for (const Event &owned : events_) {
    if (owned.handle == event) {
      return &owned;
    }
  }
  return nullptr;
}

// Lists the handles of the group's live events in creation order.
std::vector<uint64_t> DxeCore::EventsInGroup(const EFI_GUID &group) const {
  std::vector<uint64_t> members;
  for (const Event &owned : events_) {
    if (owned.inGroup && SameGuid(owned.group, group)) {
      members.push_back(owned.handle);
    }
  }
  return members;
}

// Group members are all marked, even those without a notify function; dispatch then runs whichever
// ones are above the current level.
void DxeCore::Signal(Event &event) {
  if (event.inGroup) {
    // Signalling one member of a group signals them all.
    const EFI_GUID group = event.group;
    for (Event &owned : events_) {
      if (owned.inGroup && SameGuid(owned.group, group)) {
        owned.signaled = true;
      }
    }
  } else {
    event.signaled = true;
  }
  DispatchNotifications();
}

// Signals a group from the core's side without needing one of its events; an empty group only
// triggers a dispatch.
void DxeCore::SignalGroup(const EFI_GUID &group) {
  for (Event &owned : events_) {
    if (owned.inGroup && SameGuid(owned.group, group)) {
      owned.signaled = true;
    }
  }
  DispatchNotifications();
}

// Each pass runs the signalled notify-signal event with the highest level above the current TPL;
// on equal levels the earliest created wins. From TPL_APPLICATION with CALLBACK and NOTIFY events
// pending, NOTIFY runs first, then CALLBACK. Events at or below the current level stay signalled
// until RestoreTpl lowers it.
void DxeCore::DispatchNotifications() {
  if (dispatching_) {
    return; // the outer dispatch picks up what a notification signals
  }
  dispatching_ = true;
  // The guard clears the flag even when a notification's call throws, so later dispatches are not
  // blocked.
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }
  } reset{dispatching_};
  for (;;) {
    Event *next = nullptr;
    for (Event &owned : events_) {
      if (owned.signaled && (owned.type & EVT_NOTIFY_SIGNAL) != 0 && owned.notifyTpl > tpl_ &&
          (next == nullptr || owned.notifyTpl > next->notifyTpl)) {
        next = &owned;
      }
    }
    if (next == nullptr) {
      return;
    }
    next->signaled = false;
    next->notifications++;
    // The notification runs at its own level; the level in force before comes back
    // after. It may create or close events, so nothing of `next` is used after the call.
    const EFI_TPL previous = tpl_;
    tpl_ = next->notifyTpl;
    const uint64_t arguments[] = {next->handle, next->notifyContext};
    // The module's notify function gets the event handle and its context.
    front_.Call(Callee::EventNotify, next->notifyFunction, arguments);
    tpl_ = previous;
  }
}

//
// The dispatch.
//

uint64_t DxeCore::Serve(Service service, std::span<const uint64_t> arguments) {
  // Every case unpacks the argument words by the service's line; the pool cases also record each
  // call with its outcome.
  switch (service) {
  case Service::BsRaiseTpl: {
    const auto [newTpl] = Unpack<Service::BsRaiseTpl>(arguments);
    return RaiseTpl(newTpl);
  }
  case Service::BsRestoreTpl: {
    const auto [oldTpl] = Unpack<Service::BsRestoreTpl>(arguments);
    RestoreTpl(oldTpl);
    return 0;
  }
  case Service::BsAllocatePool: {
    const auto [type, size, buffer] = Unpack<Service::BsAllocatePool>(arguments);
    uint64_t block = 0;
    const EFI_STATUS status = AllocatePool(static_cast<uint32_t>(type), size, buffer, block);
    // Every AllocatePool call is recorded, refused ones included, with block 0 when nothing was
    // allocated.
    board::Event &event = platform_.record.Add(EventKind::PoolAllocate);
    event.numbers[0] = size;
    event.numbers[1] = status;
    event.numbers[2] = block;
    return status;
  }
  case Service::BsFreePool: {
    const auto [buffer] = Unpack<Service::BsFreePool>(arguments);
    const EFI_STATUS status = FreePool(buffer);
    // The freed address and status are recorded even when the address was unknown.
    board::Event &event = platform_.record.Add(EventKind::PoolFree);
    event.numbers[0] = buffer;
    event.numbers[1] = status;
    return status;
  }
  case Service::BsCreateEvent: {
    const auto [type, notifyTpl, notifyFunction, context, event] = Unpack<Service::BsCreateEvent>(arguments);
    return CreateEvent(static_cast<uint32_t>(type), notifyTpl, notifyFunction, context, 0, event);
  }
  case Service::BsCreateEventEx: {
    const auto [type, notifyTpl, notifyFunction, context, group, event] =
        Unpack<Service::BsCreateEventEx>(arguments);
    return CreateEvent(static_cast<uint32_t>(type), notifyTpl, notifyFunction, context, group, event);
  }
  case Service::BsSignalEvent: {
    const auto [event] = Unpack<Service::BsSignalEvent>(arguments);
    // Only a live event handle can be signalled; an unknown or closed one returns
    // EFI_INVALID_PARAMETER.
    auto it = std::find_if(events_.begin(), events_.end(), [&](const Event &e) { return e.handle == event; });
    if (it == events_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Signal(*it);
    return EFI_SUCCESS;
  }
  case Service::BsCloseEvent: {
    const auto [event] = Unpack<Service::BsCloseEvent>(arguments);
    auto it = std::find_if(events_.begin(), events_.end(), [&](const Event &e) { return e.handle == event; });
    if (it == events_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    // Closing drops the event with any pending signal; other members of its group are left as they
    // are.
    events_.erase(it);
    return EFI_SUCCESS;
  }
  case Service::BsInstallProtocolInterface: {
    const auto [handleInOut, protocol, interfaceType, interface] =
        Unpack<Service::BsInstallProtocolInterface>(arguments);
    // Only native interfaces are accepted, and handleInOut must point at a handle word.
    if (protocol == 0 || interfaceType != EFI_NATIVE_INTERFACE || handleInOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The word at handleInOut picks between a new handle (0) and an existing one, and it is
    // written back only on success.
    uint64_t handle = memory_.Load(handleInOut, dxe::kPointer, "InstallProtocolInterface handle");
    const EFI_STATUS status = InstallProtocol(handle, ReadGuid(protocol, "protocol GUID"), interface);
    if (status == EFI_SUCCESS) {
      memory_.Store(handleInOut, handle, dxe::kPointer, "InstallProtocolInterface handle");
    }
    return status;
  }
  case Service::BsLocateProtocol: {
    const auto [protocol, registration, interfaceOut] = Unpack<Service::BsLocateProtocol>(arguments);
    (void)registration;
    if (protocol == 0 || interfaceOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    const EFI_GUID guid = ReadGuid(protocol, "protocol GUID");
    // The call is counted before the lookup, so calls that find nothing count too.
    auto counted = std::find_if(locateCalls_.begin(), locateCalls_.end(),
                                [&](const auto &entry) { return SameGuid(entry.first, guid); });
    if (counted == locateCalls_.end()) {
      locateCalls_.emplace_back(guid, 1);
    } else {
      counted->second++;
    }
    const uint64_t interface = FindProtocol(guid);
    // The out-pointer is written even on a miss, receiving 0.
    memory_.Store(interfaceOut, interface, dxe::kPointer, "LocateProtocol interface");
    const EFI_STATUS status = interface != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    Recorded(EventKind::ProtocolLocate, guid).numbers[0] = status;
    return status;
  }
  case Service::BsCopyMem: {
    const auto [destination, source, length] = Unpack<Service::BsCopyMem>(arguments);
    memory_.Copy(destination, source, static_cast<size_t>(length), "CopyMem");
    return 0;
  }
  case Service::BsSetMem: {
    const auto [buffer, size, value] = Unpack<Service::BsSetMem>(arguments);
    memory_.Fill(buffer, static_cast<uint8_t>(value), static_cast<size_t>(size), "SetMem");
    return 0;
  }
  case Service::CpuIoRead:
    return CpuIoRead(arguments);
  case Service::RtGetTime: {
    const auto [time, capabilities] = Unpack<Service::RtGetTime>(arguments);
    if (time == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The platform clock is copied as one EFI_TIME; capabilities are written only when their
    // pointer is non-null.
    memory_.WriteBytes(time, &platform_.clock, sizeof(EFI_TIME), "GetTime");
    if (capabilities != 0) {
      const uint8_t answer[12] = {1, 0, 0, 0, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}; // 1 Hz, 1 second in 10^6
      memory_.WriteBytes(capabilities, answer, sizeof(answer), "GetTime capabilities");
    }
    return EFI_SUCCESS;
  }
  case Service::RtGetVariable: {
    const auto [name, guid, attributes, dataSize, data] = Unpack<Service::RtGetVariable>(arguments);
    // Variable reads go to the shared helper, with the pointer size used for the data-size word.
    return board::GetVariable(memory_, platform_.variables, platform_.record, dxe::kPointer, name, guid,
                              attributes, dataSize, data);
  }
  case Service::RtSetVariable: {
    const auto [name, guid, attributes, dataSize, data] = Unpack<Service::RtSetVariable>(arguments);
    return board::SetVariable(memory_, platform_.variables, platform_.variableWrites, platform_.record, name,
                              guid, static_cast<uint32_t>(attributes), dataSize, data);
  }
  case Service::DxeChipsetReset: {
    const auto [self, resetType, reserved1, reserved2] = Unpack<Service::DxeChipsetReset>(arguments);
    (void)self, (void)reserved1, (void)reserved2;
    // Only the reset type, as 32 bits, is passed on, together with the configured failure setting.
    return ChipsetReset(static_cast<uint32_t>(resetType), platform_.config.resetServiceFails);
  }
  case Service::ConOutReset:
  case Service::ConOutOutputString:
  case Service::ConOutTestString:
  case Service::ConOutQueryMode:
  case Service::ConOutSetMode:
  case Service::ConOutSetAttribute:
  case Service::ConOutClearScreen:
  case Service::ConOutSetCursorPosition:
  case Service::ConOutEnableCursor:
  case Service::ConInReset:
  case Service::ConInReadKeyStroke:
    return ServeConsole(service, arguments);
  case Service::StatusCodeReport: {
    const auto [type, value, instance, callerId, data] = Unpack<Service::StatusCodeReport>(arguments);
    // Type, value and instance are narrowed to 32 bits before the listener records them, and the
    // report always succeeds.
    listener_.Record(64, memory_, static_cast<uint32_t>(type), static_cast<uint32_t>(value),
                     static_cast<uint32_t>(instance), callerId, data);
    return EFI_SUCCESS;
  }
  default:
    // Any service without a case here, such as the unused stubs in every table, ends the run with
    // the service's name.
    throw BoardFault(std::string("module called ") + InfoOf(service).name);
  }
}

} // namespace board
