// The boot-services core's tables: the system table with its boot and runtime services
// tables, the configuration tables, and the handles of images.
#include "DxeCore.h"

#include "Layouts.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

// DxeBoard holds references, so the copy kept here shares the board's store, console, clock,
// config and record.
DxeCore::DxeCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener, IoBus &io,
                 DxeBoard platform)
    : memory_(memory), front_(front), listener_(listener), io_(io), platform_(platform) {}

// The header revision starts at 2.00 and the size is stored in 4 bytes. Every one of `slots`
// members is filled with the `unused` service before the caller puts in the ones it serves.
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

// The slot becomes a byte offset through TableMember, and the member holds the front's address for
// the service, which is how calls reach Serve.
void DxeCore::SetMember(uint64_t table, size_t slot, Service service) {
  memory_.Store(table + dxe::TableMember(slot), front_.ServiceAddress(service), dxe::kPointer,
                "service table");
}

void DxeCore::Start() {
  // The state is reset before anything is built, so a second Start gives a core with no handles,
  // events, pool blocks, lookups or configuration tables, and with no failure plans left.
  pool_ = Pool{};
  failEvent_ = false;
  tpl_ = TPL_APPLICATION;
  handles_.clear();
  locateCalls_.clear();
  events_.clear();
  configurationTable_ = 0;
  configurationEntries_ = 0;

  bootServices_ =
      BuildTable(EFI_BOOT_SERVICES_SIGNATURE, dxe::kBootServicesSize, dxe::kBootSlots, Service::BsUnused);
  // The reserved slot was filled with the unused stub by BuildTable and is set back to 0 here.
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
  for (const auto &[slot, service] : provided) {
    SetMember(bootServices_, slot, service);
  }
  // Only GetTime, GetVariable and SetVariable are served. Every other runtime member reaches the
  // unused stub.
  runtimeServices_ = BuildTable(EFI_RUNTIME_SERVICES_SIGNATURE, dxe::kRuntimeServicesSize, dxe::kRuntimeSlots,
                                Service::RtUnused);
  SetMember(runtimeServices_, dxe::kGetTime, Service::RtGetTime);
  SetMember(runtimeServices_, dxe::kGetVariable, Service::RtGetVariable);
  SetMember(runtimeServices_, dxe::kSetVariable, Service::RtSetVariable);
  consoleMode_ = 0;
  emptyPolls_ = 0;

  // The status-code protocol is built here but not installed. InstallStatusCodeProtocol puts it on
  // a handle later.
  statusCodeProtocol_ = memory_.Allocate(dxe::kStatusCodeProtocolSize, 8);
  memory_.Store(statusCodeProtocol_, front_.ServiceAddress(Service::StatusCodeReport), dxe::kPointer,
                "status-code protocol");

  // The system table is built last, because it stores the addresses of the boot and runtime
  // services tables built above.
  systemTable_ = memory_.Allocate(dxe::kSystemTableSize, 8);
  memory_.Store(systemTable_ + layout::kHeaderSignature, EFI_SYSTEM_TABLE_SIGNATURE, 8, "system table");
  memory_.Store(systemTable_ + layout::kHeaderRevision, EFI_2_00_SYSTEM_TABLE_REVISION, 4, "system table");
  memory_.Store(systemTable_ + layout::kHeaderSize, dxe::kSystemTableSize, 4, "system table");
  SetSystemTableMember(dxe::kSystemBootServices, bootServices_);
  SetSystemTableMember(dxe::kSystemRuntimeServices, runtimeServices_);
}

void DxeCore::SetSystemTableMember(size_t offset, uint64_t value) {
  memory_.Store(systemTable_ + offset, value, dxe::kPointer, "system table");
}

void DxeCore::SetRevision(uint32_t revision) {
  // Only the header's revision field is changed, and Start puts it back to 2.00.
  memory_.Store(systemTable_ + layout::kHeaderRevision, revision, 4, "system table");
}

uint64_t DxeCore::NewImageHandle() {
  // The new handle starts with no protocols, but InstallProtocol accepts it as known.
  handles_.push_back(Handle{memory_.Allocate(kTokenSize, 8), {}});
  return handles_.back().value;
}

void DxeCore::AddConfigurationTable(const EFI_GUID &guid, uint64_t table) {
  // The array is rebuilt one entry larger on each call. With 2 entries, 3 are allocated, the first
  // 2 are copied over, the old array is freed, and the new entry is written at 2 × the entry size.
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
  // Both the count and the pointer are updated after each append, because the array has moved.
  SetSystemTableMember(dxe::kSystemNumberOfTableEntries, configurationEntries_);
  SetSystemTableMember(dxe::kSystemConfigurationTable, configurationTable_);
}

} // namespace board
