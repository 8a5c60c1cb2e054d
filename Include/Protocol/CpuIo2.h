// The CPU I/O protocol: memory and I/O port accesses through the boot services.
#ifndef PROTOCOL_CPU_IO2_H_
#define PROTOCOL_CPU_IO2_H_

#include "Base.h"

inline constexpr EFI_GUID gEfiCpuIo2ProtocolGuid = {
    0xAD61F191, 0xAE5F, 0x4C0E, {0xB9, 0xFA, 0xE8, 0x69, 0xD2, 0x88, 0xC6, 0x4F}};

typedef enum {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
} EFI_CPU_IO_PROTOCOL_WIDTH;

typedef struct EFI_CPU_IO2_PROTOCOL EFI_CPU_IO2_PROTOCOL;

// Count accesses of Width at Address into or out of Buffer.
typedef EFI_STATUS(EFIAPI *EFI_CPU_IO_PROTOCOL_IO_MEM)(EFI_CPU_IO2_PROTOCOL *This,
                                                       EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                                       UINTN Count, VOID *Buffer);

typedef struct {
  EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  EFI_CPU_IO_PROTOCOL_IO_MEM Write;
} EFI_CPU_IO_PROTOCOL_ACCESS;

struct EFI_CPU_IO2_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};

#if defined(MDE_CPU_X64)
static_assert(offsetof(EFI_CPU_IO2_PROTOCOL, Io) == 16 && sizeof(EFI_CPU_IO2_PROTOCOL) == 32);
#endif

#endif // PROTOCOL_CPU_IO2_H_
