// Zero fill with the processor's repeated string stores: natural-width units, then the
// bytes that are left.
#include "MemLibInternal.h"

VOID *EFIAPI InternalMemZeroMem(VOID *Buffer, UINTN Length) {
  UINTN Destination = (UINTN)Buffer;
  UINTN Units = Length / sizeof(UINTN);
  UINTN Bytes = Length % sizeof(UINTN);
#if defined(MDE_CPU_X64)
  __asm__ __volatile__("rep stosq" : "+D"(Destination), "+c"(Units) : "a"((UINTN)0) : "memory");
#else
  __asm__ __volatile__("rep stosl" : "+D"(Destination), "+c"(Units) : "a"((UINTN)0) : "memory");
#endif
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Bytes) : "a"((UINTN)0) : "memory");
  return Buffer;
}
