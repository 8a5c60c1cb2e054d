// The boot-services core's events and task priority: events alone and in groups,
// signalled by module code or by the board (ready-to-boot), and their notifications run
// at their own level when the level in force drops below it.
#include "DxeCore.h"

#include <algorithm>
#include <utility>

#include "GuidText.h"
#include "Layouts.h"
#include "RunEnd.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

bool IsNotifyTpl(EFI_TPL tpl) {
  return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY || tpl == TPL_HIGH_LEVEL;
}

} // namespace

EFI_TPL DxeCore::RaiseTpl(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    throw BoardFault("RaiseTPL to a level below the current one or above TPL_HIGH_LEVEL");
  }
  tpl_ = newTpl;
  return old;
}

void DxeCore::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    throw BoardFault("RestoreTPL to a level above the current one");
  }
  tpl_ = oldTpl;
  DispatchNotifications();
}

EFI_STATUS DxeCore::CreateEvent(uint32_t type, EFI_TPL notifyTpl, uint64_t notifyFunction, uint64_t context,
                                uint64_t group, uint64_t event) {
  if (event == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t notifyTypes = EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT;
  if ((type & notifyTypes) == notifyTypes) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & notifyTypes) != 0 && (notifyFunction == 0 || !IsNotifyTpl(notifyTpl))) {
    return EFI_INVALID_PARAMETER;
  }
  if (std::exchange(failEvent_, false)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Event created{memory_.Allocate(kTokenSize, 8),
                type,
                notifyTpl,
                notifyFunction,
                context,
                group != 0,
                group != 0 ? memory_.LoadGuid(group, "event group GUID") : EFI_GUID{},
                false,
                0};
  memory_.Store(event, created.handle, dxe::kPointer, "CreateEvent event");
  events_.push_back(created);
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::SignalEvent(uint64_t event) {
  auto it = std::find_if(events_.begin(), events_.end(), [&](const Event &e) { return e.handle == event; });
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Signal(*it);
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::CloseEvent(uint64_t event) {
  auto it = std::find_if(events_.begin(), events_.end(), [&](const Event &e) { return e.handle == event; });
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  events_.erase(it);
  return EFI_SUCCESS;
}

const DxeCore::Event *DxeCore::FindEvent(uint64_t event) const {
  for (const Event &owned : events_) {
    if (owned.handle == event) {
      return &owned;
    }
  }
  return nullptr;
}

std::vector<uint64_t> DxeCore::EventsInGroup(const EFI_GUID &group) const {
  std::vector<uint64_t> members;
  for (const Event &owned : events_) {
    if (owned.inGroup && SameGuid(owned.group, group)) {
      members.push_back(owned.handle);
    }
  }
  return members;
}

void DxeCore::Signal(Event &event) {
  if (event.inGroup) {
    // Signalling one member of a group signals them all.
    const EFI_GUID group = event.group;
    for (Event &owned : events_) {
      if (owned.inGroup && SameGuid(owned.group, group)) {
        owned.signaled = true;
      }
    }
  } else {
    event.signaled = true;
  }
  DispatchNotifications();
}

void DxeCore::SignalGroup(const EFI_GUID &group) {
  for (Event &owned : events_) {
    if (owned.inGroup && SameGuid(owned.group, group)) {
      owned.signaled = true;
    }
  }
  DispatchNotifications();
}

void DxeCore::DispatchNotifications() {
  if (dispatching_) {
    return; // the outer dispatch picks up what a notification signals
  }
  dispatching_ = true;
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }
  } reset{dispatching_};
  for (;;) {
    Event *next = nullptr;
    for (Event &owned : events_) {
      if (owned.signaled && (owned.type & EVT_NOTIFY_SIGNAL) != 0 && owned.notifyTpl > tpl_ &&
          (next == nullptr || owned.notifyTpl > next->notifyTpl)) {
        next = &owned;
      }
    }
    if (next == nullptr) {
      return;
    }
    next->signaled = false;
    next->notifications++;
    // The notification runs at its own level; the level in force before comes back
    // after. It may create or close events, so nothing of `next` is used after the call.
    const EFI_TPL previous = tpl_;
    tpl_ = next->notifyTpl;
    const uint64_t arguments[] = {next->handle, next->notifyContext};
    front_.Call(Callee::EventNotify, next->notifyFunction, arguments);
    tpl_ = previous;
  }
}

} // namespace board
