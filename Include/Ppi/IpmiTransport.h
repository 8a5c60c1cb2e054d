// The IPMI transport of another platform module: sends one request to the baseboard
// management controller. Only SendIpmiCommand, 8 bytes into the record, is used.
#ifndef PPI_IPMI_TRANSPORT_H_
#define PPI_IPMI_TRANSPORT_H_

#include "Base.h"

inline constexpr EFI_GUID gIpmiTransportPpiGuid = {
    0x7BF5FECC, 0xC5B5, 0x4B25, {0x81, 0x1B, 0xB4, 0xB5, 0x0B, 0x28, 0x79, 0xF7}};

typedef struct IPMI_TRANSPORT_PPI IPMI_TRANSPORT_PPI;

// 0 is success; any other status (warnings included) is a failure.
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IPMI_TRANSPORT_PPI *This, UINT8 NetFunction, UINT8 Lun,
                                              UINT8 Command, UINT8 *CommandData, UINT32 CommandDataSize,
                                              UINT8 *ResponseData, UINT8 *ResponseDataSize);

struct IPMI_TRANSPORT_PPI {
  UINT64 Revision;
  IPMI_SEND_COMMAND SendIpmiCommand;
};
static_assert(offsetof(IPMI_TRANSPORT_PPI, SendIpmiCommand) == 8);

#endif // PPI_IPMI_TRANSPORT_H_
