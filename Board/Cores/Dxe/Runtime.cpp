// The boot-services core's runtime services: GetTime from the board's clock, and the
// variables of the board's flash store.
#include "DxeCore.h"

#include "Layouts.h"
#include "Cores/VariableServices.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

EFI_STATUS DxeCore::GetTime(uint64_t time, uint64_t capabilities) {
  // capabilities is optional: 0 skips it, but time is required.
  if (time == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The host's EFI_TIME bytes are copied as they are, so the guest sees the board's clock with no
  // conversion.
  memory_.WriteBytes(time, &platform_.clock, sizeof(EFI_TIME), "GetTime");
  if (capabilities != 0) {
    const uint8_t answer[12] = {1, 0, 0, 0, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}; // 1 Hz, 1 second in 10^6
    memory_.WriteBytes(capabilities, answer, sizeof(answer), "GetTime capabilities");
  }
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::GetVariable(uint64_t name, uint64_t guid, uint64_t attributes, uint64_t dataSize,
                                uint64_t data) {
  // The variable's attributes are written back through a pointer, and the pointer width lets the
  // shared helper read and write dataSize at the X64 size.
  return board::GetVariable(memory_, platform_.variables, platform_.record, dxe::kPointer, name, guid,
                            attributes, dataSize, data);
}

EFI_STATUS DxeCore::SetVariable(uint64_t name, uint64_t guid, uint64_t attributes, uint64_t dataSize,
                                uint64_t data) {
  // Attributes are cut to 32 bits. Each accepted write also goes into the board's log of module
  // writes.
  return board::SetVariable(memory_, platform_.variables, platform_.variableWrites, platform_.record, name,
                            guid, static_cast<uint32_t>(attributes), dataSize, data);
}

} // namespace board
