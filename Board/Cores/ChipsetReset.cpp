/*
 * Answers a chipset reset called through either its PPI or its protocol: when the board makes the
 * service return, the type and the status in the caller's width go into the record and
 * EFI_DEVICE_ERROR comes back; otherwise the type becomes a BoardReset ending the boot, or a
 * BoardFault.
 */
#include "Cores/ChipsetReset.h"

#include <string>

#include "Ppi/ChipsetReset.h"
#include "RunEnd.h"
#include "Services.h"

namespace board {

EFI_STATUS ChipsetReset(uint32_t resetType, ResetService service, BootRecord &record, size_t pointerSize) {
  if (service == ResetService::Returns) {
    Event &returned = record.Add(EventKind::ResetReturned);
    returned.numbers[0] = resetType;
    returned.numbers[1] = StatusInWidth(EFI_DEVICE_ERROR, pointerSize);
    return EFI_DEVICE_ERROR;
  }
  switch (resetType) {
  case CHIPSET_RESET_COLD:
    throw BoardReset(BoardReset::Kind::Cold);
  case CHIPSET_RESET_WARM:
    throw BoardReset(BoardReset::Kind::Warm);
  case CHIPSET_RESET_POWER_CYCLE:
    throw BoardReset(BoardReset::Kind::PowerCycle);
  default:
    throw BoardFault("chipset reset of type " + std::to_string(resetType) +
                     ", which names no reset of the board");
  }
}

} // namespace board
