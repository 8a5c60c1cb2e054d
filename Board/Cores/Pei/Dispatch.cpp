// The pre-memory core's one dispatch: a service number and its arguments, unpacked by
// the service's own line of BOARD_SERVICES and handed to the member that serves it;
// the status goes back as a 32-bit module reads it.
#include "PeiCore.h"

#include <string>

#include "Layouts.h"
#include "RunEnd.h"

namespace board {

uint64_t PeiCore::ModuleStatus(uint64_t status) {
  return StatusInWidth(status, layout::pei::kPointer);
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
    return ServeLocatePpi(guid, instance, descriptorOut, ppiOut);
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
    return GetHobList(hobListOut);
  }
  case Service::PeiIpmiSend:
    return SendIpmiCommand(arguments);
  case Service::PeiChipsetReset: {
    const auto [self, resetType] = Unpack<Service::PeiChipsetReset>(arguments);
    (void)self;
    return ResetSystem(resetType);
  }
  case Service::PeiReportStatusCode: {
    const auto [services, type, value, instance, callerId, data] =
        Unpack<Service::PeiReportStatusCode>(arguments);
    (void)services;
    return ReportStatusCode(type, value, instance, callerId, data);
  }
  default:
    throw BoardFault(std::string("module called ") + InfoOf(service).name);
  }
}

} // namespace board
