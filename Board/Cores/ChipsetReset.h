// The chipset reset service of another platform module, as both its PPI and its
// protocol answer a call: a reset of the type asked for ends the boot (cold 0, warm 1,
// power cycle 3, as Ppi/ChipsetReset.h names them); a service the board makes fail
// returns EFI_DEVICE_ERROR to its caller, and the boot's record says the reset came
// back; any other type is a BoardFault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BoardConfig.h"
#include "Trace/BootRecord.h"
#include "Uefi.h"

namespace board {

// pointerSize: the width of the calling phase's pointers, in which the record keeps the
// status returned (4 for the pre-memory phase, 8 for boot services).
EFI_STATUS ChipsetReset(uint32_t resetType, ResetService service, BootRecord &record, size_t pointerSize);

} // namespace board
