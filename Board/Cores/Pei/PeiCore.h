// The pre-memory core as the PEI modules see it: the PEI services table in the PI
// layout, the PPI database with its notifications, and the services pointer kept in
// the four bytes below a real interrupt descriptor table. Everything the modules read
// lives in module memory (IA32 layouts); services arrive through the board's dispatch
// and callbacks leave through the phase's front.
//
// One class, its members defined by job: Tables.cpp (the services table, the IDT, the
// HOB list, status codes), Ppis.cpp (the PPI database), PlatformPpis.cpp (the PPIs of
// other platform modules: variables, chipset reset, IPMI) and Dispatch.cpp (Serve).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "GuestMemory.h"
#include "Services.h"
#include "Trace/StatusCodeListener.h"
#include "Uefi.h"
#include "Devices/Bmc.h"
#include "BoardConfig.h"
#include "Cores/VariableStore.h"

namespace board {

class PeiCore {
public:
  PeiCore(ModuleMemory &memory, Front &front, StatusCodeListener &listener, const VariableStore &variables,
          Bmc &bmc, const BoardConfig &config, BootRecord &record);
  PeiCore(const PeiCore &) = delete;
  PeiCore &operator=(const PeiCore &) = delete;

  // Builds the services table, the services pointer and the IDT in module memory and
  // empties the PPI database: the core as it is at power-on.
  void Start();

  // The services pointer (an EFI_PEI_SERVICES ** in module memory) that the core hands
  // to entry points and callbacks, and the table it points at.
  uint64_t Services() const { return servicesPointer_; }
  uint64_t Table() const { return table_; }

  // The IDT and the value kept below its base. Tests may store another value (zero,
  // say) to play a core that lost the pointer.
  uint64_t IdtBase() const { return idt_ + kBelowIdt; }
  uint16_t IdtLimit() const;
  void SetValueBelowIdt(uint64_t value);

  // What ReportStatusCode answers after keeping the code (EFI_SUCCESS by default;
  // EFI_NOT_AVAILABLE_YET plays a core whose listener is not up yet).
  void AnswerStatusCodes(EFI_STATUS status) { statusCodeAnswer_ = status; }

  // The PPI database. Lists and descriptors are addresses in module memory.
  EFI_STATUS InstallPpi(uint64_t list);
  EFI_STATUS LocatePpi(const EFI_GUID &guid, uint64_t instance, uint64_t *descriptor, uint64_t *ppi) const;
  EFI_STATUS NotifyPpi(uint64_t list);
  // A PPI of the board itself (another platform module's): a descriptor with the given
  // GUID and interface built in module memory and installed.
  EFI_STATUS InstallBoardPpi(const EFI_GUID &guid, uint64_t ppi);
  // Whether a PPI of the GUID is installed (for a dependency expression; not recorded).
  bool HasPpi(const EFI_GUID &guid) const {
    uint64_t ppi = 0;
    return LocatePpi(guid, 0, nullptr, &ppi) == EFI_SUCCESS;
  }
  // The PPIs other platform modules provide: the read-only variable PPI over the
  // board's flash variable store, and the chipset reset PPI, which ends the boot with a
  // reset of the type asked for (cold 0, warm 1, power cycle 3; another type is a
  // BoardFault).
  void InstallVariablePpi();
  void InstallChipsetResetPpi();
  // The IPMI transport PPI in front of the board's BMC: its SendIpmiCommand, 8 bytes
  // into the record, hands each request to the BMC and returns the BMC's answer.
  void InstallIpmiPpi();
  // The HOB list GetHobList hands out: these bytes, copied into module memory.
  void InstallHobList(const std::vector<uint8_t> &hobs);
  uint64_t HobList() const { return hobList_; }
  // The HOB list of this boot's pre-memory phase as it stands, to be handed to the
  // boot-services phase; nullopt when the phase has not started since power-on.
  std::optional<std::vector<uint8_t>> HobListBytes() const;

  // A service call from module code. The result is a status as the module reads it.
  uint64_t Serve(Service service, std::span<const uint64_t> arguments);

private:
  static constexpr uint64_t kBelowIdt = 4;

  // The tables and the services the core answers itself (Tables.cpp).
  EFI_STATUS GetHobList(uint64_t hobListOut);
  EFI_STATUS ReportStatusCode(uint64_t type, uint64_t value, uint64_t instance, uint64_t callerId,
                              uint64_t data);

  // The PPI database (Ppis.cpp).
  uint64_t DescriptorField(uint64_t descriptor, size_t offset) const;
  void Notify(uint64_t notify, uint64_t installed);
  // LocatePpi as module code calls it: the GUID and the results in module memory.
  EFI_STATUS ServeLocatePpi(uint64_t guid, uint64_t instance, uint64_t descriptorOut, uint64_t ppiOut);

  // The PPIs of other platform modules (PlatformPpis.cpp).
  // A board PPI whose interface is a record of the given services' addresses.
  void InstallServicePpi(const EFI_GUID &guid, std::initializer_list<Service> members);
  void InstallPlatformPpi(const EFI_GUID &guid, uint64_t ppi);
  uint64_t GetVariable(std::span<const uint64_t> arguments);
  uint64_t SendIpmiCommand(std::span<const uint64_t> arguments);
  EFI_STATUS ResetSystem(uint64_t resetType);

  // The dispatch (Dispatch.cpp): the service, its status in the width of this build.
  uint64_t ServeNative(Service service, std::span<const uint64_t> arguments);
  // A status as a 32-bit module reads it.
  static uint64_t ModuleStatus(uint64_t status);

  ModuleMemory &memory_;
  Front &front_;
  StatusCodeListener &listener_;
  const VariableStore &variables_;
  Bmc &bmc_;
  const BoardConfig &config_;
  BootRecord &record_;
  bool recordInstalls_ = true;
  uint64_t hobList_ = 0;
  size_t hobListSize_ = 0;
  uint64_t table_ = 0;
  uint64_t servicesPointer_ = 0;
  uint64_t idt_ = 0; // the four bytes below the IDT, then the gates
  EFI_STATUS statusCodeAnswer_ = EFI_SUCCESS;
  std::vector<uint64_t> ppis_;     // installed descriptors, in order
  std::vector<uint64_t> notifies_; // registered notify descriptors, in order
};

} // namespace board
