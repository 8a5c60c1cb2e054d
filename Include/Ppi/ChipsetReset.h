// The chipset reset service of another platform module, pre-memory and boot-services
// flavour: a record whose first member resets the platform by type and does not return
// when it succeeds.
#ifndef PPI_CHIPSET_RESET_H_
#define PPI_CHIPSET_RESET_H_

#include "Base.h"

// Reset types the callers pass: cold, warm, power cycle. Type 2 is never passed.
#define CHIPSET_RESET_COLD 0
#define CHIPSET_RESET_WARM 1
#define CHIPSET_RESET_POWER_CYCLE 3

typedef struct CHIPSET_RESET_PPI CHIPSET_RESET_PPI;
typedef EFI_STATUS(EFIAPI *CHIPSET_RESET_PPI_RESET)(CHIPSET_RESET_PPI *This, UINT32 ResetType);
struct CHIPSET_RESET_PPI {
  CHIPSET_RESET_PPI_RESET Reset;
};

typedef struct CHIPSET_RESET_PROTOCOL CHIPSET_RESET_PROTOCOL;
typedef EFI_STATUS(EFIAPI *CHIPSET_RESET_PROTOCOL_RESET)(CHIPSET_RESET_PROTOCOL *This, UINT32 ResetType,
                                                         UINTN Reserved1, VOID *Reserved2);
struct CHIPSET_RESET_PROTOCOL {
  CHIPSET_RESET_PROTOCOL_RESET Reset;
};

inline constexpr EFI_GUID gChipsetResetPpiGuid = {
    0x433E0F9F, 0x05AE, 0x410A, {0xA0, 0xC3, 0xBF, 0x29, 0x8E, 0xCB, 0x25, 0xAC}};
inline constexpr EFI_GUID gChipsetResetProtocolGuid = {
    0xDB63592C, 0xB8CC, 0x44C8, {0x91, 0x8C, 0x51, 0xF5, 0x34, 0x59, 0x8A, 0x5A}};

#endif // PPI_CHIPSET_RESET_H_
