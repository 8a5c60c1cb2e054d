// The pre-memory core's PPI database: descriptors installed in order, notifications
// registered in order, each callback run for a PPI installed after its registration and
// at once for one installed before.
#include "PeiCore.h"

#include "GuidText.h"
#include "Layouts.h"
#include "PiPei.h"

namespace board {

namespace {

namespace pei = layout::pei;

} // namespace

// Flags, the GUID pointer and the target are all pointer-width in the descriptor, so one loader
// serves every field.
uint64_t PeiCore::DescriptorField(uint64_t descriptor, size_t offset) const {
  return memory_.Load(descriptor + offset, pei::kPointer, "PPI descriptor");
}

// A list is descriptors placed kDescriptorSize apart, ending at the first one with TERMINATE_LIST
// set; each must carry the PPI flag and a non-null GUID pointer.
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
  // Each entry enters ppis_ and is recorded before its callbacks run, so a callback sees this
  // list's earlier entries installed but not its later ones.
  for (uint64_t entry = list;; entry += pei::kDescriptorSize) {
    ppis_.push_back(entry);
    const EFI_GUID guid = memory_.LoadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID");
    if (recordInstalls_) {
      record_.Add(EventKind::PpiInstall, guid);
    }
    // Callbacks run in the order they were registered.
    for (size_t index = 0; index < notifies_.size(); ++index) {
      // The loop above indexes rather than iterates, so it stays valid if a callback registers
      // notifications and notifies_ grows.
      if (SameGuid(memory_.LoadGuid(DescriptorField(notifies_[index], pei::kDescriptorGuid), "PPI GUID"),
                   guid)) {
        Notify(notifies_[index], entry);
      }
    }
    if ((DescriptorField(entry, pei::kDescriptorFlags) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  return EFI_SUCCESS;
}

// The descriptor holds a pointer to its GUID, so the GUID is copied into module memory first. The
// descriptor forms a one-entry list (PPI and TERMINATE_LIST) and is installed like a module's
// list.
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

// instance counts matches from zero and decrements only on a GUID match, because of the &&: after
// installs A, B, A, instance 1 of A gives the third entry. descriptor may be null; ppi may not.
EFI_STATUS PeiCore::LocatePpi(const EFI_GUID &guid, uint64_t instance, uint64_t *descriptor,
                              uint64_t *ppi) const {
  for (uint64_t entry : ppis_) {
    if (SameGuid(memory_.LoadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID"), guid) &&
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
    // A notify entry needs some notify-type bit, a GUID pointer and a callback address; as with
    // installs, one bad entry registers nothing.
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
    const EFI_GUID guid = memory_.LoadGuid(DescriptorField(entry, pei::kDescriptorGuid), "PPI GUID");
    // Registrations are always recorded, unlike installs, which recordInstalls_ can silence.
    record_.Add(EventKind::PpiNotify, guid);
    // A PPI installed before the registration is notified at once.
    for (size_t index = 0; index < ppis_.size(); ++index) {
      // Each matching PPI already installed is notified, in install order, with one call per
      // instance.
      if (SameGuid(memory_.LoadGuid(DescriptorField(ppis_[index], pei::kDescriptorGuid), "PPI GUID"), guid)) {
        Notify(entry, ppis_[index]);
      }
    }
    if ((DescriptorField(entry, pei::kDescriptorFlags) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  return EFI_SUCCESS;
}

// The callback gets the services pointer cell, its own notify descriptor and the installed PPI's
// interface. It is entered at the notify descriptor's target, and its return value is not used.
void PeiCore::Notify(uint64_t notify, uint64_t installed) {
  const uint64_t arguments[] = {servicesPointer_, notify, DescriptorField(installed, pei::kDescriptorTarget)};
  front_.Call(Callee::PeiNotify, DescriptorField(notify, pei::kDescriptorTarget), arguments);
}

EFI_STATUS PeiCore::ServeLocatePpi(uint64_t guid, uint64_t instance, uint64_t descriptorOut,
                                   uint64_t ppiOut) {
  if (guid == 0 || ppiOut == 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t descriptor = 0;
  uint64_t ppi = 0;
  const EFI_GUID wanted = memory_.LoadGuid(guid, "PPI GUID");
  const EFI_STATUS status = LocatePpi(wanted, instance, &descriptor, &ppi);
  Event &event = record_.Add(EventKind::PpiLocate, wanted);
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

} // namespace board
