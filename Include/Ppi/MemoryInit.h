// The PPIs that mark the two points of the pre-memory phase around memory
// initialisation. Only their installation matters: nobody reads their contents.
#ifndef PPI_MEMORY_INIT_H_
#define PPI_MEMORY_INIT_H_

#include "Base.h"

// Installed by a platform module before memory initialisation begins.
inline constexpr EFI_GUID gPeiBeforeMemoryInitPpiGuid = {
    0xC884CCCD, 0x2760, 0x400E, {0xAA, 0x9D, 0x6D, 0x1A, 0x92, 0x41, 0xD5, 0x39}};

// Installed by the PEI core once permanent memory is in use.
inline constexpr EFI_GUID gEfiPeiPermanentMemoryInstalledPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};

#endif // PPI_MEMORY_INIT_H_
