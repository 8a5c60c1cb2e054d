/*
 * Builds the pre-memory core's state in module memory and answers module service calls against it.
 * Start lays out the services table, a cell holding the table's address and an IDT with that cell
 * four bytes below its base. It also empties the PPI database and drops the HOB list, so anything
 * installed before Start is lost. The Install methods build board PPIs and pass them through
 * InstallBoardPpi into InstallPpi, the path module lists take. Serve runs ServeNative and narrows
 * the status to module width.
 */
#include "PeiCore.h"

#include <cstring>
#include <optional>
#include <string>

#include "ChipsetReset.h"
#include "GuidText.h"
#include "Layouts.h"
#include "PiPei.h"
#include "Ppi/ChipsetReset.h"
#include "Ppi/IpmiTransport.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "RunEnd.h"
#include "VariableServices.h"

namespace board {

namespace {

namespace pei = layout::pei;

// The revision of the PI specification the table follows: 1.70.
constexpr uint32_t kPeiServicesRevision = (1 << 16) | 70;

// The IDT's gates: 32-bit interrupt gates (selector 0x10, present, ring 0) that point
// at the board's stub for services it does not provide; nothing raises interrupts on
// the board.
constexpr uint8_t kGateSelector = 0x10;
constexpr uint8_t kInterruptGateType = 0x8E;

// A status as a 32-bit module reads it.
uint64_t ModuleStatus(uint64_t status) {
  return StatusInWidth(status, pei::kPointer);
}

} // namespace

// Only references are kept, so every object passed in must outlive the core; nothing in module
// memory exists until Start runs.
PeiCore::PeiCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener,
                 const VariableStore &variables, Bmc &bmc, const PlatformConfig &config, BootRecord &record)
    : memory_(memory), front_(front), listener_(listener), variables_(variables), bmc_(bmc), config_(config),
      record_(record) {}

// Clearing both vectors and the status-code answer makes a repeated Start a fresh power-on:
// notifications registered before it never fire again.
void PeiCore::Start() {
  ppis_.clear();
  notifies_.clear();
  statusCodeAnswer_ = EFI_SUCCESS;

  // The header fields follow EFI_TABLE_HEADER: an 8-byte signature, then a 4-byte revision and a
  // 4-byte header size; the size stored is the whole table's, kServicesSize.
  table_ = memory_.Allocate(pei::kServicesSize, 8);
  memory_.Store(table_ + layout::kHeaderSignature, PEI_SERVICES_SIGNATURE, 8, "PEI services table");
  memory_.Store(table_ + layout::kHeaderRevision, kPeiServicesRevision, 4, "PEI services table");
  memory_.Store(table_ + layout::kHeaderSize, pei::kServicesSize, 4, "PEI services table");
  // Every member first gets the stub, then the services the board provides.
  const uint64_t unused = front_.ServiceAddress(Service::PeiUnused);
  // A member the board does not provide reaches the PeiUnused stub, which ServeNative's default
  // case turns into a BoardFault naming the service.
  for (size_t slot = 0; slot < pei::kServicesSlots; slot++) {
    memory_.Store(table_ + pei::ServicesMember(slot), unused, pei::kPointer, "PEI services table");
  }
  // Zeroed here so that GetHobList answers EFI_NOT_AVAILABLE_YET and HobListBytes gives nullopt
  // until InstallHobList is called after this Start.
  hobList_ = 0;
  const struct {
    size_t slot;
    Service service;
  } provided[] = {{pei::kInstallPpi, Service::PeiInstallPpi},
                  {pei::kLocatePpi, Service::PeiLocatePpi},
                  {pei::kNotifyPpi, Service::PeiNotifyPpi},
                  {pei::kGetHobList, Service::PeiGetHobList},
                  {pei::kReportStatusCode, Service::PeiReportStatusCode}};
  for (const auto &[slot, service] : provided) {
    memory_.Store(table_ + pei::ServicesMember(slot), front_.ServiceAddress(service), pei::kPointer,
                  "PEI services table");
  }
  // In the PI layout these two members point at PPIs rather than at functions, so they are left
  // null, meaning absent, instead of holding the stub address.
  memory_.Store(table_ + pei::ServicesMember(pei::kCpuIo), 0, pei::kPointer, "PEI services table");
  memory_.Store(table_ + pei::ServicesMember(pei::kPciCfg), 0, pei::kPointer, "PEI services table");

  // A separate pointer-sized cell holds the table's address; this cell is the EFI_PEI_SERVICES **
  // handed to entry points and to Notify, so callers reach the table through one more indirection.
  servicesPointer_ = memory_.Allocate(pei::kPointer, 8);
  memory_.Store(servicesPointer_, table_, pei::kPointer, "PEI services pointer");

  // Four bytes for the services pointer come first, then the gates: with idt_ at 0x1000, the
  // pointer fills 0x1000 to 0x1003 and gate 0 starts at 0x1004.
  idt_ = memory_.Allocate(kBelowIdt + pei::kGateCount * pei::kGateSize, 8);
  for (size_t gate = 0; gate < pei::kGateCount; ++gate) {
    // The handler's bits 0-15 go in bytes 0-1, the selector in bytes 2-3, then a zero byte, the
    // type byte and bits 16-31 in bytes 6-7. A stub at 0x00ABCDEF gives EF CD 10 00 00 8E AB 00.
    const uint8_t bytes[8] = {static_cast<uint8_t>(unused),
                              static_cast<uint8_t>(unused >> 8),
                              kGateSelector,
                              0x00,
                              0x00,
                              kInterruptGateType,
                              static_cast<uint8_t>(unused >> 16),
                              static_cast<uint8_t>(unused >> 24)};
    memory_.WriteBytes(IdtBase() + gate * pei::kGateSize, bytes, sizeof(bytes), "IDT");
  }
  // This needs idt_ set first, since the cell sits at IdtBase() minus four, which is idt_ itself.
  SetValueBelowIdt(servicesPointer_);
}

void PeiCore::InstallServicePpi(const EFI_GUID &guid, std::initializer_list<Service> members) {
  // There is one pointer-sized member per service, in the order given: with 4-byte pointers, two
  // members take 8 bytes, the first at +0 and the second at +4.
  const uint64_t ppi = memory_.Allocate(members.size() * pei::kPointer, 8);
  uint64_t member = ppi;
  for (Service service : members) {
    memory_.Store(member, front_.ServiceAddress(service), pei::kPointer, "PPI interface");
    member += pei::kPointer;
  }
  InstallPlatformPpi(guid, ppi);
}

void PeiCore::InstallPlatformPpi(const EFI_GUID &guid, uint64_t ppi) {
  // What the platform has installed before the modules run is where a boot starts, not
  // an event of it: the record leaves it out (a boot-services phase run on its own has no
  // pre-memory phase to install it).
  recordInstalls_ = false;
  // Only the PpiInstall event is suppressed: the PPI still enters ppis_, and notify callbacks with
  // a matching GUID still run.
  InstallBoardPpi(guid, ppi);
  recordInstalls_ = true;
}

void PeiCore::InstallVariablePpi() {
  // GetVariable, then NextVariableName, which no module of the board calls.
  InstallServicePpi(gEfiPeiReadOnlyVariable2PpiGuid, {Service::PeiGetVariable, Service::PeiUnused});
}

void PeiCore::InstallChipsetResetPpi() {
  InstallServicePpi(gChipsetResetPpiGuid, {Service::PeiChipsetReset});
}

void PeiCore::InstallIpmiPpi() {
  // A revision, then SendIpmiCommand 8 bytes into the record.
  constexpr size_t kSendOffset = 8;
  const uint64_t ppi = memory_.Allocate(kSendOffset + pei::kPointer, 8);
  // The revision is stored as 8 bytes holding 1, so the service pointer starts at offset 8
  // whatever the pointer width; with 4-byte pointers the record is 12 bytes.
  memory_.Store(ppi, 1, 8, "IPMI transport PPI");
  memory_.Store(ppi + kSendOffset, front_.ServiceAddress(Service::PeiIpmiSend), pei::kPointer,
                "IPMI transport PPI");
  InstallPlatformPpi(gIpmiTransportPpiGuid, ppi);
}

std::optional<std::vector<uint8_t>> PeiCore::HobListBytes() const {
  if (hobList_ == 0) {
    return std::nullopt;
  }
  // The bytes are read back from module memory, so changes modules made to the list after
  // InstallHobList are included; the length is the one installed.
  std::vector<uint8_t> bytes(hobListSize_);
  memory_.ReadBytes(hobList_, bytes.data(), bytes.size(), "HOB list");
  return bytes;
}

void PeiCore::InstallHobList(const std::vector<uint8_t> &hobs) {
  // Each call allocates a fresh copy and repoints hobList_; the size is kept because HobListBytes
  // has no other way to know the length.
  hobListSize_ = hobs.size();
  hobList_ = memory_.Allocate(hobs.size(), 8);
  memory_.WriteBytes(hobList_, hobs.data(), hobs.size(), "HOB list");
}

uint64_t PeiCore::SendIpmiCommand(std::span<const uint64_t> arguments) {
  const auto [self, netFunction, lun, command, data, size, response, responseSize] =
      Unpack<Service::PeiIpmiSend>(arguments);
  (void)self, (void)response, (void)responseSize;
  constexpr uint64_t kLargestRequest = 256;
  // These are rejected before any memory is read: more than 256 bytes, or a nonzero size with a
  // null buffer. A size of 0 with null data passes and reads nothing.
  if (size > kLargestRequest || (size != 0 && data == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  IpmiRequest request{static_cast<uint8_t>(netFunction), static_cast<uint8_t>(lun),
                      static_cast<uint8_t>(command), std::vector<uint8_t>(size)};
  memory_.ReadBytes(data, request.data.data(), request.data.size(), "IPMI request data");
  Event &event = record_.Add(EventKind::IpmiRequest);
  event.numbers[0] = request.netFunction;
  event.numbers[1] = request.lun;
  event.numbers[2] = request.command;
  // The BMC's answer is read before the request is handed over and again after Receive for the
  // return value; the event stores the first, in module width.
  event.numbers[3] = ModuleStatus(bmc_.Answer());
  event.data = request.data;
  bmc_.Receive(std::move(request));
  return static_cast<EFI_STATUS>(bmc_.Answer());
}

uint64_t PeiCore::GetVariable(std::span<const uint64_t> arguments) {
  const auto [self, name, guid, attributes, dataSize, data] = Unpack<Service::PeiGetVariable>(arguments);
  (void)self;
  return board::GetVariable(memory_, variables_, record_, pei::kPointer, name, guid, attributes, dataSize,
                            data);
}

uint16_t PeiCore::IdtLimit() const {
  // The IDTR limit is the table's last valid byte offset: 32 gates of 8 bytes, for example, give
  // 255.
  return static_cast<uint16_t>(pei::kGateCount * pei::kGateSize - 1);
}

void PeiCore::SetValueBelowIdt(uint64_t value) {
  // This writes the pointer-width cell at idt_; storing zero here leaves a module that reads below
  // the IDT with no services table.
  memory_.Store(IdtBase() - kBelowIdt, value, pei::kPointer, "the four bytes below the IDT");
}

Event &PeiCore::Recorded(EventKind kind, const EFI_GUID &guid) {
  Event &event = record_.Add(kind);
  event.hasGuid = true;
  event.guid = guid;
  return event;
}

EFI_GUID PeiCore::ReadGuid(uint64_t address, const char *what) const {
  EFI_GUID guid;
  memory_.ReadBytes(address, &guid, sizeof(guid), what);
  return guid;
}

uint64_t PeiCore::DescriptorField(uint64_t descriptor, size_t offset) const {
  return memory_.Load(descriptor + offset, pei::kPointer, "PPI descriptor");
}

EFI_STATUS PeiCore::InstallPpi(uint64_t list) {
  if (list == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list first: a bad entry installs nothing.
  for (uint64_t entry = list;; entry += pei::kDescriptorSize) {
    const uint64_t flags = DescriptorField(entry, pei::kDescriptorFlags);
    if ((flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || DescriptorField(entry, pei::kDescriptorGuid) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if ((flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  for (uint64_t entry = list;; entry += pei::kDescriptorSize) {
    ppis_.push_back(entry);
    const EFI_GUID guid = ReadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID");
    if (recordInstalls_) {
      Recorded(EventKind::PpiInstall, guid);
    }
    // Callbacks run in the order they were registered.
    for (size_t index = 0; index < notifies_.size(); ++index) {
      if (SameGuid(ReadGuid(DescriptorField(notifies_[index], pei::kDescriptorGuid), "PPI GUID"), guid)) {
        Notify(notifies_[index], entry);
      }
    }
    if ((DescriptorField(entry, pei::kDescriptorFlags) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::InstallBoardPpi(const EFI_GUID &guid, uint64_t ppi) {
  const uint64_t guidCopy = memory_.Allocate(sizeof(EFI_GUID), 8);
  memory_.WriteBytes(guidCopy, &guid, sizeof(guid), "PPI GUID");
  const uint64_t descriptor = memory_.Allocate(pei::kDescriptorSize, 8);
  memory_.Store(descriptor + pei::kDescriptorFlags,
                EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, pei::kPointer,
                "PPI descriptor");
  memory_.Store(descriptor + pei::kDescriptorGuid, guidCopy, pei::kPointer, "PPI descriptor");
  memory_.Store(descriptor + pei::kDescriptorTarget, ppi, pei::kPointer, "PPI descriptor");
  return InstallPpi(descriptor);
}

EFI_STATUS PeiCore::LocatePpi(const EFI_GUID &guid, uint64_t instance, uint64_t *descriptor,
                              uint64_t *ppi) const {
  for (uint64_t entry : ppis_) {
    if (SameGuid(ReadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID"), guid) &&
        instance-- == 0) {
      if (descriptor != nullptr) {
        *descriptor = entry;
      }
      *ppi = DescriptorField(entry, pei::kDescriptorTarget);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::NotifyPpi(uint64_t list) {
  if (list == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (uint64_t entry = list;; entry += pei::kDescriptorSize) {
    const uint64_t flags = DescriptorField(entry, pei::kDescriptorFlags);
    if ((flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 ||
        DescriptorField(entry, pei::kDescriptorGuid) == 0 ||
        DescriptorField(entry, pei::kDescriptorTarget) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if ((flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  for (uint64_t entry = list;; entry += pei::kDescriptorSize) {
    notifies_.push_back(entry);
    const EFI_GUID guid = ReadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID");
    Recorded(EventKind::PpiNotify, guid);
    // A PPI installed before the registration is notified at once.
    for (size_t index = 0; index < ppis_.size(); ++index) {
      if (SameGuid(ReadGuid(DescriptorField(ppis_[index], pei::kDescriptorGuid), "PPI GUID"), guid)) {
        Notify(entry, ppis_[index]);
      }
    }
    if ((DescriptorField(entry, pei::kDescriptorFlags) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  return EFI_SUCCESS;
}

void PeiCore::Notify(uint64_t notify, uint64_t installed) {
  const uint64_t arguments[] = {servicesPointer_, notify, DescriptorField(installed, pei::kDescriptorTarget)};
  front_.Call(Callee::PeiNotify, DescriptorField(notify, pei::kDescriptorTarget), arguments);
}

uint64_t PeiCore::Serve(Service service, std::span<const uint64_t> arguments) {
  return ModuleStatus(static_cast<EFI_STATUS>(ServeNative(service, arguments)));
}

uint64_t PeiCore::ServeNative(Service service, std::span<const uint64_t> arguments) {
  switch (service) {
  case Service::PeiInstallPpi: {
    const auto [services, list] = Unpack<Service::PeiInstallPpi>(arguments);
    (void)services;
    return InstallPpi(list);
  }
  case Service::PeiLocatePpi: {
    const auto [services, guid, instance, descriptorOut, ppiOut] = Unpack<Service::PeiLocatePpi>(arguments);
    (void)services;
    // The GUID and the interface cell are required; the descriptor cell is optional.
    if (guid == 0 || ppiOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    uint64_t descriptor = 0;
    uint64_t ppi = 0;
    const EFI_GUID wanted = ReadGuid(guid, "PPI GUID");
    const EFI_STATUS status = LocatePpi(wanted, instance, &descriptor, &ppi);
    // Every lookup is recorded, found or not, with its instance and its module-width status. The
    // out cells are written only on success, so EFI_NOT_FOUND leaves them as the module set them.
    Event &event = Recorded(EventKind::PpiLocate, wanted);
    event.numbers[0] = instance;
    event.numbers[1] = ModuleStatus(status);
    if (status == EFI_SUCCESS) {
      if (descriptorOut != 0) {
        memory_.Store(descriptorOut, descriptor, pei::kPointer, "LocatePpi descriptor");
      }
      memory_.Store(ppiOut, ppi, pei::kPointer, "LocatePpi interface");
    }
    return status;
  }
  case Service::PeiNotifyPpi: {
    const auto [services, list] = Unpack<Service::PeiNotifyPpi>(arguments);
    (void)services;
    return NotifyPpi(list);
  }
  case Service::PeiGetVariable:
    return GetVariable(arguments);
  case Service::PeiGetHobList: {
    const auto [services, hobListOut] = Unpack<Service::PeiGetHobList>(arguments);
    (void)services;
    // A null out pointer is checked before availability, so it gives EFI_INVALID_PARAMETER even
    // when no HOB list is installed.
    if (hobListOut == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (hobList_ == 0) {
      return EFI_NOT_AVAILABLE_YET;
    }
    memory_.Store(hobListOut, hobList_, pei::kPointer, "GetHobList");
    return EFI_SUCCESS;
  }
  case Service::PeiIpmiSend:
    return SendIpmiCommand(arguments);
  case Service::PeiChipsetReset: {
    const auto [self, resetType] = Unpack<Service::PeiChipsetReset>(arguments);
    (void)self;
    // The reset type is cut to 32 bits, and the board configuration's resetServiceFails flag goes
    // along with it.
    return ChipsetReset(static_cast<uint32_t>(resetType), config_.resetServiceFails);
  }
  case Service::PeiReportStatusCode: {
    const auto [services, type, value, instance, callerId, data] =
        Unpack<Service::PeiReportStatusCode>(arguments);
    (void)services;
    // 32 is passed as the module width; type, value and instance are cut to 32 bits, while
    // callerId and data pass unchanged. The answer is statusCodeAnswer_, whatever the listener
    // does.
    listener_.Record(32, memory_, static_cast<uint32_t>(type), static_cast<uint32_t>(value),
                     static_cast<uint32_t>(instance), callerId, data);
    return statusCodeAnswer_;
  }
  default:
    // PeiUnused, and any service with no case above, ends the run with a BoardFault naming it.
    throw BoardFault(std::string("module called ") + InfoOf(service).name);
  }
}

} // namespace board
