// The PPIs the board installs in place of other platform modules: the read-only
// variable PPI over the flash store, chipset reset, and the IPMI transport in front of
// the BMC.
#include "PeiCore.h"

#include <utility>

#include "Cores/ChipsetReset.h"
#include "Layouts.h"
#include "Ppi/ChipsetReset.h"
#include "Ppi/IpmiTransport.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Cores/VariableServices.h"

namespace board {

namespace {

namespace pei = layout::pei;

} // namespace

void PeiCore::InstallServicePpi(const EFI_GUID &guid, std::initializer_list<Service> members) {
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
  memory_.Store(ppi, 1, 8, "IPMI transport PPI");
  memory_.Store(ppi + kSendOffset, front_.ServiceAddress(Service::PeiIpmiSend), pei::kPointer,
                "IPMI transport PPI");
  InstallPlatformPpi(gIpmiTransportPpiGuid, ppi);
}

uint64_t PeiCore::SendIpmiCommand(std::span<const uint64_t> arguments) {
  const auto [self, netFunction, lun, command, data, size, response, responseSize] =
      Unpack<Service::PeiIpmiSend>(arguments);
  (void)self, (void)response, (void)responseSize;
  constexpr uint64_t kLargestRequest = 256;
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

EFI_STATUS PeiCore::ResetSystem(uint64_t resetType) {
  return ChipsetReset(static_cast<uint32_t>(resetType), config_.resetPpi, record_, pei::kPointer);
}

} // namespace board
