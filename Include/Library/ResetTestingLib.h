// Code the two reset-cycling modules (RebootLoopPei, RebootLoopDxe) share. Implemented
// by Library/ResetTestingLib in both widths.
#ifndef RESET_TESTING_LIB_H_
#define RESET_TESTING_LIB_H_

#include "Base.h"

// The reset of kind V_RESET_CPU_INIT_RST. Reports the debug message
// "V_RESET_CPU_INIT_RST" (at DEBUG_ERROR, as the modules report each reset they issue;
// a debug record names no source file, so it reads the same from here), then sends the
// processor an INIT: reads port 0x92 and writes it back with bit 0 set, the other bits as
// read, and waits for the INIT to take the processor. Does not return. With bit 0
// already set the write is no rising edge, no INIT comes and the processor waits for
// good.
VOID EFIAPI CpuInitReset(VOID);

#endif // RESET_TESTING_LIB_H_
