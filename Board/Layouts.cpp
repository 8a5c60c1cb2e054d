// Checks the board's table layouts against the type layer's structures in the build
// whose width is the one the layout describes.
#include "Layouts.h"

#include "PiPei.h"
#include "Uefi.h"

namespace board::layout {

#if defined(MDE_CPU_IA32)
// Only in a 32-bit build is each PEI services slot the board's layout names compared with the
// offset EFI_PEI_SERVICES gives. A mismatch stops the build at compile time, where it would
// otherwise make module code call through another slot.
static_assert(pei::ServicesMember(pei::kInstallPpi) == offsetof(EFI_PEI_SERVICES, InstallPpi));
static_assert(pei::ServicesMember(pei::kLocatePpi) == offsetof(EFI_PEI_SERVICES, LocatePpi));
static_assert(pei::ServicesMember(pei::kNotifyPpi) == offsetof(EFI_PEI_SERVICES, NotifyPpi));
static_assert(pei::ServicesMember(pei::kGetHobList) == offsetof(EFI_PEI_SERVICES, GetHobList));
static_assert(pei::ServicesMember(pei::kReportStatusCode) == offsetof(EFI_PEI_SERVICES, ReportStatusCode));
static_assert(pei::ServicesMember(pei::kCpuIo) == offsetof(EFI_PEI_SERVICES, CpuIo));
static_assert(pei::ServicesMember(pei::kPciCfg) == offsetof(EFI_PEI_SERVICES, PciCfg));
// The whole table's size must match too, so a table the board lays out with kServicesSize is as
// large as the structure module code assumes.
static_assert(pei::kServicesSize == sizeof(EFI_PEI_SERVICES));
// A single offset, kDescriptorTarget, must match both the PPI descriptor's Ppi and the notify
// descriptor's Notify. The one constant therefore serves both kinds of descriptor.
static_assert(pei::kDescriptorGuid == offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) &&
              pei::kDescriptorTarget == offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) &&
              pei::kDescriptorTarget == offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) &&
              pei::kDescriptorSize == sizeof(EFI_PEI_PPI_DESCRIPTOR));
#endif

#if defined(MDE_CPU_X64)
// Only in a 64-bit build is every system-table member the board writes compared against
// EFI_SYSTEM_TABLE, along with the table's full size.
static_assert(dxe::kSystemFirmwareVendor == offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) &&
              dxe::kSystemFirmwareRevision == offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) &&
              dxe::kSystemConsoleInHandle == offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) &&
              dxe::kSystemConIn == offsetof(EFI_SYSTEM_TABLE, ConIn) &&
              dxe::kSystemConsoleOutHandle == offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) &&
              dxe::kSystemConOut == offsetof(EFI_SYSTEM_TABLE, ConOut) &&
              dxe::kSystemRuntimeServices == offsetof(EFI_SYSTEM_TABLE, RuntimeServices) &&
              dxe::kSystemBootServices == offsetof(EFI_SYSTEM_TABLE, BootServices) &&
              dxe::kSystemNumberOfTableEntries == offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) &&
              dxe::kSystemConfigurationTable == offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) &&
              dxe::kSystemTableSize == sizeof(EFI_SYSTEM_TABLE));
// An entry's VendorTable offset and its size must both match. Stepping through the configuration
// array by kConfigurationEntrySize then lands on each entry the way module code indexes it.
static_assert(dxe::kConfigurationVendorTable == offsetof(EFI_CONFIGURATION_TABLE, VendorTable) &&
              dxe::kConfigurationEntrySize == sizeof(EFI_CONFIGURATION_TABLE));
// The Reserved slot is checked as well as the services. This keeps the services placed after it,
// such as LocateProtocol and CopyMem, at the offsets module code expects.
static_assert(dxe::TableMember(dxe::kRaiseTpl) == offsetof(EFI_BOOT_SERVICES, RaiseTPL) &&
              dxe::TableMember(dxe::kRestoreTpl) == offsetof(EFI_BOOT_SERVICES, RestoreTPL) &&
              dxe::TableMember(dxe::kAllocatePool) == offsetof(EFI_BOOT_SERVICES, AllocatePool) &&
              dxe::TableMember(dxe::kFreePool) == offsetof(EFI_BOOT_SERVICES, FreePool) &&
              dxe::TableMember(dxe::kCreateEvent) == offsetof(EFI_BOOT_SERVICES, CreateEvent) &&
              dxe::TableMember(dxe::kSignalEvent) == offsetof(EFI_BOOT_SERVICES, SignalEvent) &&
              dxe::TableMember(dxe::kCloseEvent) == offsetof(EFI_BOOT_SERVICES, CloseEvent) &&
              dxe::TableMember(dxe::kInstallProtocolInterface) ==
                  offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) &&
              dxe::TableMember(dxe::kBootReserved) == offsetof(EFI_BOOT_SERVICES, Reserved) &&
              dxe::TableMember(dxe::kLocateProtocol) == offsetof(EFI_BOOT_SERVICES, LocateProtocol) &&
              dxe::TableMember(dxe::kCopyMem) == offsetof(EFI_BOOT_SERVICES, CopyMem) &&
              dxe::TableMember(dxe::kSetMem) == offsetof(EFI_BOOT_SERVICES, SetMem) &&
              dxe::TableMember(dxe::kCreateEventEx) == offsetof(EFI_BOOT_SERVICES, CreateEventEx) &&
              dxe::kBootServicesSize == sizeof(EFI_BOOT_SERVICES));
// The runtime services table's size and its time and variable slots are checked here, together
// with the system table's standard error members.
static_assert(dxe::kRuntimeServicesSize == sizeof(EFI_RUNTIME_SERVICES) &&
              dxe::TableMember(dxe::kGetTime) == offsetof(EFI_RUNTIME_SERVICES, GetTime) &&
              dxe::TableMember(dxe::kGetVariable) == offsetof(EFI_RUNTIME_SERVICES, GetVariable) &&
              dxe::TableMember(dxe::kSetVariable) == offsetof(EFI_RUNTIME_SERVICES, SetVariable) &&
              dxe::kSystemStandardErrorHandle == offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) &&
              dxe::kSystemStdErr == offsetof(EFI_SYSTEM_TABLE, StdErr));
#endif

// This check stands outside both width conditions, so every build compares the table header's
// Revision and HeaderSize offsets.
static_assert(kHeaderRevision == offsetof(EFI_TABLE_HEADER, Revision) &&
              kHeaderSize == offsetof(EFI_TABLE_HEADER, HeaderSize));

} // namespace board::layout
