// The boot-services core's protocol database: handles with the protocols installed on
// them, and the lookups module code makes, counted by GUID.
#include "DxeCore.h"

#include <algorithm>

#include "GuidText.h"
#include "Layouts.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

// With handle 0, a new handle is made. Otherwise the handle must be known (from an earlier install
// or NewImageHandle) and must not already carry this GUID. The same GUID on different handles is
// allowed. On failure, handle is left as it was, and nothing is recorded.
EFI_STATUS DxeCore::InstallProtocol(uint64_t &handle, const EFI_GUID &guid, uint64_t interface) {
  Handle *target = nullptr;
  if (handle == 0) {
    // The pointer to the new element is taken after push_back, so growing the vector cannot leave
    // it dangling.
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
  platform_.record.Add(EventKind::ProtocolInstall, guid);
  return EFI_SUCCESS;
}

// Handles are scanned in creation order, and then protocols in install order, so the first
// installed match wins. 0 means that none matched.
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

// Unlike LocateProtocol, this adds nothing to locateCalls_ or the record. It also counts a
// protocol installed with a 0 interface.
bool DxeCore::HasProtocol(const EFI_GUID &guid) const {
  for (const Handle &handle : handles_) {
    for (const auto &[installed, interface] : handle.protocols) {
      (void)interface;
      if (SameGuid(installed, guid)) {
        return true;
      }
    }
  }
  return false;
}

size_t DxeCore::LocateProtocolCalls(const EFI_GUID &guid) const {
  for (const auto &[called, count] : locateCalls_) {
    if (SameGuid(called, guid)) {
      return count;
    }
  }
  return 0;
}

EFI_STATUS DxeCore::InstallProtocolInterface(uint64_t handleInOut, uint64_t protocol, uint64_t interfaceType,
                                             uint64_t interface) {
  // Only native interfaces are taken. handleInOut is the address of the module's handle variable,
  // not the handle itself.
  if (protocol == 0 || interfaceType != EFI_NATIVE_INTERFACE || handleInOut == 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t handle = memory_.Load(handleInOut, dxe::kPointer, "InstallProtocolInterface handle");
  const EFI_STATUS status = InstallProtocol(handle, memory_.LoadGuid(protocol, "protocol GUID"), interface);
  if (status == EFI_SUCCESS) {
    // The handle goes back to module memory only on success, so a failed call leaves the module's
    // variable unchanged.
    memory_.Store(handleInOut, handle, dxe::kPointer, "InstallProtocolInterface handle");
  }
  return status;
}

EFI_STATUS DxeCore::LocateProtocol(uint64_t protocol, uint64_t interfaceOut) {
  if (protocol == 0 || interfaceOut == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID guid = memory_.LoadGuid(protocol, "protocol GUID");
  // The call is counted before the lookup, so lookups that find nothing are counted too.
  auto counted = std::find_if(locateCalls_.begin(), locateCalls_.end(),
                              [&](const auto &entry) { return SameGuid(entry.first, guid); });
  if (counted == locateCalls_.end()) {
    locateCalls_.emplace_back(guid, 1);
  } else {
    counted->second++;
  }
  const uint64_t interface = FindProtocol(guid);
  // The out-pointer is written even when nothing is found, and it then holds 0.
  memory_.Store(interfaceOut, interface, dxe::kPointer, "LocateProtocol interface");
  const EFI_STATUS status = interface != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  platform_.record.Add(EventKind::ProtocolLocate, guid).numbers[0] = status;
  return status;
}

} // namespace board
