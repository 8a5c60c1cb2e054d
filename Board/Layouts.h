// Where the fields of the firmware tables and records lie in module memory, for the
// width of the modules that read them: the pre-memory modules are IA32 (4-byte pointers),
// the boot-services drivers X64 (8-byte pointers), whatever the width of the host the
// board runs in. The core models write and read their tables only through these, so the
// same board serves modules linked natively and the real images in the emulator. The
// build whose width matches checks each layout against the type layer's own structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::layout {

inline constexpr size_t kTableHeaderSize = 24; // EFI_TABLE_HEADER
inline constexpr size_t kGuidSize = 16;

// The pre-memory phase: IA32.
namespace pei {
inline constexpr size_t kPointer = 4;
// EFI_PEI_SERVICES: the header, then one pointer per member.
enum ServicesSlot : size_t {
  kInstallPpi = 0,
  kReInstallPpi = 1,
  kLocatePpi = 2,
  kNotifyPpi = 3,
  kGetHobList = 6,
  kReportStatusCode = 16,
  kCpuIo = 18,
  kPciCfg = 19,
  kServicesSlots = 28,
};
constexpr size_t ServicesMember(size_t slot) {
  return kTableHeaderSize + slot * kPointer;
}
inline constexpr size_t kServicesSize = ServicesMember(kServicesSlots);
// EFI_PEI_PPI_DESCRIPTOR and EFI_PEI_NOTIFY_DESCRIPTOR: Flags, Guid, then Ppi or Notify.
inline constexpr size_t kDescriptorFlags = 0;
inline constexpr size_t kDescriptorGuid = 4;
inline constexpr size_t kDescriptorTarget = 8;
inline constexpr size_t kDescriptorSize = 12;
// The IDT: 256 eight-byte gates, the services pointer in the four bytes below.
inline constexpr size_t kGateCount = 256;
inline constexpr size_t kGateSize = 8;
} // namespace pei

// The boot-services phase: X64.
namespace dxe {
inline constexpr size_t kPointer = 8;
// EFI_SYSTEM_TABLE.
inline constexpr size_t kSystemFirmwareVendor = 24;
inline constexpr size_t kSystemFirmwareRevision = 32;
inline constexpr size_t kSystemConsoleInHandle = 40;
inline constexpr size_t kSystemConIn = 48;
inline constexpr size_t kSystemConsoleOutHandle = 56;
inline constexpr size_t kSystemConOut = 64;
inline constexpr size_t kSystemStandardErrorHandle = 72;
inline constexpr size_t kSystemStdErr = 80;
inline constexpr size_t kSystemRuntimeServices = 88;
inline constexpr size_t kSystemBootServices = 96;
inline constexpr size_t kSystemNumberOfTableEntries = 104;
inline constexpr size_t kSystemConfigurationTable = 112;
inline constexpr size_t kSystemTableSize = 120;
// EFI_CONFIGURATION_TABLE.
inline constexpr size_t kConfigurationVendorTable = 16;
inline constexpr size_t kConfigurationEntrySize = 24;
// EFI_BOOT_SERVICES: the header, then one pointer per member.
enum BootSlot : size_t {
  kRaiseTpl = 0,
  kRestoreTpl = 1,
  kAllocatePool = 5,
  kFreePool = 6,
  kCreateEvent = 7,
  kSignalEvent = 10,
  kCloseEvent = 11,
  kInstallProtocolInterface = 13,
  kBootReserved = 17,
  kLocateProtocol = 37,
  kCopyMem = 41,
  kSetMem = 42,
  kCreateEventEx = 43,
  kBootSlots = 44,
};
// EFI_RUNTIME_SERVICES.
enum RuntimeSlot : size_t {
  kGetTime = 0,
  kGetVariable = 6,
  kSetVariable = 8,
  kRuntimeSlots = 14,
};
constexpr size_t TableMember(size_t slot) {
  return kTableHeaderSize + slot * kPointer;
}
inline constexpr size_t kBootServicesSize = TableMember(kBootSlots);
inline constexpr size_t kRuntimeServicesSize = TableMember(kRuntimeSlots);
// EFI_STATUS_CODE_PROTOCOL: one member.
inline constexpr size_t kStatusCodeProtocolSize = 8;
} // namespace dxe

// EFI_TABLE_HEADER.
inline constexpr size_t kHeaderSignature = 0;
inline constexpr size_t kHeaderRevision = 8;
inline constexpr size_t kHeaderSize = 12;

} // namespace board::layout
