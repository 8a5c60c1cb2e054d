// The CPU INIT of the reset-cycling modules: bit 0 of port 0x92 set from clear.
#include "Library/ResetTestingLib.h"
#include "Library/CpuPrimitives.h"
#include "Library/DebugLib.h"
#include "ResetTesting.h"

VOID EFIAPI CpuInitReset(VOID) {
  DebugMessage(DEBUG_ERROR, "V_RESET_CPU_INIT_RST\n");
  IoWrite8(PORT_92, (UINT8)(IoRead8(PORT_92) | PORT_92_INIT_BIT));
  CpuDeadLoop();
}
