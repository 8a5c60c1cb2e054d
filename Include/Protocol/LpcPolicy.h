// The LPC policy: which legacy devices behind the LPC bus exist and their resources,
// published by SioPolicyDxe for the drivers that configure those devices. The byte
// layout of the record is the whole contract.
#ifndef PROTOCOL_LPC_POLICY_H_
#define PROTOCOL_LPC_POLICY_H_

#include "Base.h"

inline constexpr EFI_GUID gLpcPolicyProtocolGuid = {
    0x64021DFE, 0xA62C, 0x42A7, {0xBF, 0x46, 0x15, 0x07, 0x8C, 0xDF, 0x9F, 0x89}};

#define LPC_SERIAL_PORT_SLOTS 4

typedef struct {
  UINT8 SerialPortEnable[LPC_SERIAL_PORT_SLOTS];
  UINT16 SerialPortBase[LPC_SERIAL_PORT_SLOTS];
  UINT16 SerialPortIrq[LPC_SERIAL_PORT_SLOTS];
  UINT8 ParallelPortEnable;
  UINT8 Reserved21[3];
  UINT16 ParallelPortBase;
  UINT8 Reserved26[6];
  UINT16 ParallelPortIrq;
  UINT8 Reserved34[6];
  UINT16 Setting40;
  UINT8 Reserved42[6];
  UINT32 Setting48;
  UINT8 Reserved52[12];
  UINT8 SuperIoFlag64;
  UINT8 Reserved65[3];
  UINT32 Setting68;
  UINT8 Reserved72[12];
  UINT8 SuperIoFlag84;
  UINT8 SuperIoFlag85;
  UINT8 Reserved86[10];
} LPC_POLICY;

static_assert(sizeof(LPC_POLICY) == 96);
static_assert(offsetof(LPC_POLICY, SerialPortEnable) == 0 && offsetof(LPC_POLICY, SerialPortBase) == 4 &&
              offsetof(LPC_POLICY, SerialPortIrq) == 12 && offsetof(LPC_POLICY, ParallelPortEnable) == 20 &&
              offsetof(LPC_POLICY, ParallelPortBase) == 24 && offsetof(LPC_POLICY, ParallelPortIrq) == 32 &&
              offsetof(LPC_POLICY, Setting40) == 40 && offsetof(LPC_POLICY, Setting48) == 48 &&
              offsetof(LPC_POLICY, SuperIoFlag64) == 64 && offsetof(LPC_POLICY, Setting68) == 68 &&
              offsetof(LPC_POLICY, SuperIoFlag84) == 84 && offsetof(LPC_POLICY, SuperIoFlag85) == 85);

// "LPCP", L in the lowest byte.
#define LPC_POLICY_SIGNATURE 0x5043504CULL

// The driver's instance: the signature and the handle sit just before the record, so a
// holder of the interface can step back 16 bytes to them.
typedef struct {
  UINT64 Signature;
  EFI_HANDLE Handle;
  LPC_POLICY Policy;
} LPC_POLICY_INSTANCE;

#if defined(MDE_CPU_X64)
static_assert(sizeof(LPC_POLICY_INSTANCE) == 112 && offsetof(LPC_POLICY_INSTANCE, Handle) == 8 &&
              offsetof(LPC_POLICY_INSTANCE, Policy) == 16);
#endif

#endif // PROTOCOL_LPC_POLICY_H_
