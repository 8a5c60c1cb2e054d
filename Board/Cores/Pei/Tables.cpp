// The pre-memory core's tables: the PEI services table, the services pointer kept in
// the four bytes below the IDT, and the services the core answers itself beside the
// PPI database: GetHobList (the HOB list installed for the boot) and ReportStatusCode
// (to the board's listener).
#include "PeiCore.h"

#include <optional>

#include "Layouts.h"
#include "PiPei.h"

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

} // namespace

PeiCore::PeiCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener,
                 const VariableStore &variables, Bmc &bmc, const BoardConfig &config, BootRecord &record)
    : memory_(memory), front_(front), listener_(listener), variables_(variables), bmc_(bmc), config_(config),
      record_(record) {}

void PeiCore::Start() {
  ppis_.clear();
  notifies_.clear();
  statusCodeAnswer_ = EFI_SUCCESS;

  table_ = memory_.Allocate(pei::kServicesSize, 8);
  memory_.Store(table_ + layout::kHeaderSignature, PEI_SERVICES_SIGNATURE, 8, "PEI services table");
  memory_.Store(table_ + layout::kHeaderRevision, kPeiServicesRevision, 4, "PEI services table");
  memory_.Store(table_ + layout::kHeaderSize, pei::kServicesSize, 4, "PEI services table");
  // Every member first gets the stub, then the services the board provides.
  const uint64_t unused = front_.ServiceAddress(Service::PeiUnused);
  for (size_t slot = 0; slot < pei::kServicesSlots; slot++) {
    memory_.Store(table_ + pei::ServicesMember(slot), unused, pei::kPointer, "PEI services table");
  }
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
  memory_.Store(table_ + pei::ServicesMember(pei::kCpuIo), 0, pei::kPointer, "PEI services table");
  memory_.Store(table_ + pei::ServicesMember(pei::kPciCfg), 0, pei::kPointer, "PEI services table");

  servicesPointer_ = memory_.Allocate(pei::kPointer, 8);
  memory_.Store(servicesPointer_, table_, pei::kPointer, "PEI services pointer");

  idt_ = memory_.Allocate(kBelowIdt + pei::kGateCount * pei::kGateSize, 8);
  for (size_t gate = 0; gate < pei::kGateCount; ++gate) {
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
  SetValueBelowIdt(servicesPointer_);
}

uint16_t PeiCore::IdtLimit() const {
  return static_cast<uint16_t>(pei::kGateCount * pei::kGateSize - 1);
}

void PeiCore::SetValueBelowIdt(uint64_t value) {
  memory_.Store(IdtBase() - kBelowIdt, value, pei::kPointer, "the four bytes below the IDT");
}

std::optional<std::vector<uint8_t>> PeiCore::HobListBytes() const {
  if (hobList_ == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(hobListSize_);
  memory_.ReadBytes(hobList_, bytes.data(), bytes.size(), "HOB list");
  return bytes;
}

void PeiCore::InstallHobList(const std::vector<uint8_t> &hobs) {
  hobListSize_ = hobs.size();
  hobList_ = memory_.Allocate(hobs.size(), 8);
  memory_.WriteBytes(hobList_, hobs.data(), hobs.size(), "HOB list");
}

EFI_STATUS PeiCore::GetHobList(uint64_t hobListOut) {
  if (hobListOut == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (hobList_ == 0) {
    return EFI_NOT_AVAILABLE_YET;
  }
  memory_.Store(hobListOut, hobList_, pei::kPointer, "GetHobList");
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::ReportStatusCode(uint64_t type, uint64_t value, uint64_t instance, uint64_t callerId,
                                     uint64_t data) {
  listener_.Record(32, memory_, static_cast<uint32_t>(type), static_cast<uint32_t>(value),
                   static_cast<uint32_t>(instance), callerId, data);
  return statusCodeAnswer_;
}

} // namespace board
