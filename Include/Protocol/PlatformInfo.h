// The platform-information record of another platform module, as a protocol in the
// boot-services phase and as a GUID-extension HOB in the pre-memory phase. Only the
// board identifier is read.
#ifndef PROTOCOL_PLATFORM_INFO_H_
#define PROTOCOL_PLATFORM_INFO_H_

#include "Base.h"

inline constexpr EFI_GUID gPlatformInfoProtocolGuid = {
    0x171E9398, 0x269C, 0x4081, {0x90, 0x99, 0x38, 0x44, 0xE2, 0x60, 0x46, 0x6C}};
inline constexpr EFI_GUID gPlatformInfoHobGuid = {
    0x9F504A57, 0x06C2, 0x472D, {0x9B, 0x5F, 0xC1, 0xA7, 0x0D, 0xEE, 0x1C, 0x77}};

// Where BoardId (UINT32, little-endian) lies: in the protocol's record and in the HOB's
// data (unaligned there).
#define PLATFORM_INFO_PROTOCOL_BOARD_ID_OFFSET 284
#define PLATFORM_INFO_HOB_BOARD_ID_OFFSET 127

// The reference board, and the other board with a third serial port.
#define BOARD_ID_REFERENCE 81
#define BOARD_ID_THIRD_SERIAL_PORT 83

#endif // PROTOCOL_PLATFORM_INFO_H_
