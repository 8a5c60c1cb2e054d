// Byte access to RTC CMOS that keeps the platform's 16-bit CMOS checksum right. Two
// variants with this one interface: the pre-memory one (indexes 0x28-0xFF, every data
// byte through ports 0x70/0x71) and the boot-services one (indexes 0x00-0xFD, the upper
// half through ports 0x72/0x73). Neither calls a firmware service.
#ifndef CMOS_ACCESS_LIB_H_
#define CMOS_ACCESS_LIB_H_

#include "Base.h"

// Reads the CMOS byte at Index into *Value. EFI_NOT_FOUND for an index the variant does
// not accept; *Value is then left as it was.
EFI_STATUS EFIAPI ReadCmos(UINT8 Index, UINT8 *Value);

// Writes *Value to the CMOS byte at Index and, when the checksum covers that byte,
// moves the checksum by the change. EFI_NOT_FOUND for an index the variant does not
// accept (nothing is written then).
EFI_STATUS EFIAPI WriteCmos(UINT8 Index, UINT8 *Value);

#endif // CMOS_ACCESS_LIB_H_
