// The native backend of the scenarios: the one module this test program links, running
// in this process on the board's native memory and front. A build of one width runs the
// phase of that width.
#include "NativePlatform.h"

#include "Library/ModuleEntryPoint.h"
#include "Protocol/StatusCode.h"

// The module's service globals, where it has them: a fresh load of the module starts
// with them as linked (zero). A module that lacks one leaves its address null.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern VOID *gDS;
extern VOID *mHobList;
extern EFI_STATUS_CODE_PROTOCOL *mStatusCodeProtocol;
#pragma weak gImageHandle
#pragma weak gST
#pragma weak gBS
#pragma weak gRT
#pragma weak gDS
#pragma weak mHobList
#pragma weak mStatusCodeProtocol

namespace scenario {

namespace {

// The entry point of the linked module: a build of one width links modules of its phase.
uint64_t EntryPoint() {
#if defined(MDE_CPU_IA32)
  return board::AddressOf(reinterpret_cast<void *>(_ModulePeiEntryPoint));
#else
  return board::AddressOf(reinterpret_cast<void *>(_ModuleEntryPoint));
#endif
}

template <class T>
void Clear(T *global) {
  if (global != nullptr) {
    *global = nullptr;
  }
}

} // namespace

NativePlatform::NativePlatform(std::string module) : module_(std::move(module)) {}

void NativePlatform::Check(const std::string &module) const {
  if (module != module_) {
    throw std::invalid_argument("this program links " + module_ + ", not " + module);
  }
}

void NativePlatform::PowerOn(const board::boot::PeiSetup &setup) {
#if defined(MDE_CPU_IA32)
  board::boot::StartPei(board_, setup);
#else
  // A 64-bit build runs no pre-memory code: a new boot is the devices at power-on.
  (void)setup;
  board_.PowerOnDevices();
#endif
}

Run NativePlatform::RunPeim(const std::string &module) {
  Check(module);
  return Capture([&] {
    const uint64_t fileHandle = board_.PeiMemory().Allocate(8, 8);
    const uint64_t arguments[] = {fileHandle, board_.Pei().Services()};
    return board_.PeiFront().Call(board::Callee::PeimEntry, EntryPoint(), arguments);
  });
}

Run NativePlatform::InstallMemoryInitPpis() {
  return Capture([&] {
    board::boot::InstallMemoryInitPpis(board_);
    return uint64_t{0};
  });
}

void NativePlatform::StartDxe(const board::boot::DxeSetup &setup) {
  // The driver as loaded: its globals as linked.
  Clear(&gImageHandle);
  Clear(&gST);
  Clear(&gBS);
  Clear(&gRT);
  Clear(&gDS);
  Clear(&mHobList);
  Clear(&mStatusCodeProtocol);
  board::boot::StartDxe(board_, setup);
}

Run NativePlatform::RunDriver(const std::string &module, std::optional<uint64_t> systemTable) {
  Check(module);
  return Capture([&] {
    const uint64_t arguments[] = {board_.Dxe().NewImageHandle(),
                                  systemTable.value_or(board_.Dxe().SystemTable())};
    return board_.DxeFront().Call(board::Callee::DriverEntry, EntryPoint(), arguments);
  });
}

Run NativePlatform::SignalReadyToBoot() {
  return Capture([&] {
    board_.Dxe().SignalGroup(gEfiEventReadyToBootGuid);
    return uint64_t{0};
  });
}

} // namespace scenario
