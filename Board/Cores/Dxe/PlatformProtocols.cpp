// The protocols the board produces in place of other platform modules: status code
// (to the board's listener), CPU I/O (over the board's ports), platform information
// (the board identifier) and chipset reset.
#include "DxeCore.h"

#include "Cores/ChipsetReset.h"
#include "Layouts.h"
#include "Ppi/ChipsetReset.h"
#include "Protocol/CpuIo2.h"
#include "Protocol/PlatformInfo.h"
#include "Protocol/StatusCode.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

// The protocol block was built and its report member set by Start, so Start must come first; each
// call installs it on a new handle, so calling twice leaves the GUID on two handles, and
// FindProtocol returns the first.
void DxeCore::InstallStatusCodeProtocol() {
  uint64_t handle = 0;
  InstallProtocol(handle, gEfiStatusCodeRuntimeProtocolGuid, statusCodeProtocol_);
}

// The members are pointer-sized and in the order Mem.Read, Mem.Write, Io.Read, Io.Write, so only
// slot 2, the third, is served; the others lead to the board's stub.
void DxeCore::InstallCpuIo2Protocol() {
  // Mem.Read, Mem.Write, Io.Read, Io.Write.
  const uint64_t protocol = memory_.Allocate(4 * dxe::kPointer, 8);
  const Service members[] = {Service::CpuIoUnused, Service::CpuIoUnused, Service::CpuIoRead,
                             Service::CpuIoUnused};
  for (size_t index = 0; index < 4; index++) {
    memory_.Store(protocol + index * dxe::kPointer, front_.ServiceAddress(members[index]), dxe::kPointer,
                  "CPU I/O protocol");
  }
  uint64_t handle = 0;
  InstallProtocol(handle, gEfiCpuIo2ProtocolGuid, protocol);
}

void DxeCore::InstallPlatformInfoProtocol(uint32_t boardId) {
  constexpr size_t kRecordSize = 512;
  const uint64_t record = memory_.Allocate(kRecordSize, 8);
  memory_.Store(record + PLATFORM_INFO_PROTOCOL_BOARD_ID_OFFSET, boardId, 4, "platform-information record");
  uint64_t handle = 0;
  InstallProtocol(handle, gPlatformInfoProtocolGuid, record);
}

void DxeCore::InstallChipsetResetProtocol() {
  const uint64_t protocol = memory_.Allocate(dxe::kPointer, 8);
  memory_.Store(protocol, front_.ServiceAddress(Service::DxeChipsetReset), dxe::kPointer,
                "chipset reset protocol");
  uint64_t handle = 0;
  InstallProtocol(handle, gChipsetResetProtocolGuid, protocol);
}

EFI_STATUS DxeCore::CpuIoRead(std::span<const uint64_t> arguments) {
  // Count accesses at consecutive ports.
  const auto [self, width, address, count, buffer] = Unpack<Service::CpuIoRead>(arguments);
  (void)self;
  if (width > EfiCpuIoWidthUint32 || buffer == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The width enumerates powers of two: Uint8 (0) is 1 byte, Uint16 (1) is 2 bytes and Uint32 (2)
  // is 4 bytes.
  const unsigned bytes = 1u << width;
  // The whole run must stay within the 64 KiB port space. For example, width Uint16 at 0xFFFE with
  // count 1 ends at 0x10000 and passes, but count 2 ends at 0x10002 and is refused. The count cap
  // keeps the multiplication small.
  if (address > 0xFFFF || count > 0x10000 || address + count * bytes > 0x10000) {
    return EFI_UNSUPPORTED;
  }
  // Each element is read from the next port and stored at the matching offset in the buffer. An
  // access at a bad address in memory_ fails partway through, after the earlier elements are
  // written.
  for (uint64_t index = 0; index < count; index++) {
    const uint32_t value = io_.Read(static_cast<uint16_t>(address + index * bytes), bytes);
    memory_.Store(buffer + index * bytes, value, bytes, "CPU I/O read buffer");
  }
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::ReportStatusCode(uint64_t type, uint64_t value, uint64_t instance, uint64_t callerId,
                                     uint64_t data) {
  // Type, value and instance are cut to their low 32 bits; callerId and data go through whole. The
  // listener reads any data record out of module memory, and the call reports success whatever was
  // recorded.
  listener_.Record(64, memory_, static_cast<uint32_t>(type), static_cast<uint32_t>(value),
                   static_cast<uint32_t>(instance), callerId, data);
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::ResetSystem(uint64_t resetType) {
  // The reset type is cut to 32 bits. ChipsetReset decides, from the configured reset protocol and
  // the type, how the boot ends, and its status is what module code sees.
  return ChipsetReset(static_cast<uint32_t>(resetType), platform_.config.resetProtocol, platform_.record,
                      dxe::kPointer);
}

} // namespace board
