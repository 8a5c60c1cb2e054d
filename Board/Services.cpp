/*
 * Gives each service its report name, its argument count and the width of each argument. The
 * entries follow the order of BOARD_SERVICES, and InfoOf looks a service up by its number. The
 * entries for services the board does not provide take no arguments.
 */
#include "Services.h"

namespace board {

namespace {

// A natural argument is the module's pointer width: 4 bytes for the IA32 pre-memory modules and 8
// for the X64 drivers.
constexpr Arg N = Arg::Natural;

// For example, PEI ReportStatusCode takes six arguments: the services pointer, then type, value
// and instance as 32-bit values, then the caller's GUID pointer and the data pointer. In IA32 each
// of the six fills one 4-byte stack slot.
constexpr ServiceInfo kServices[kServiceCount] = {
    {"PEI InstallPpi", 2, {N, N}},
    {"PEI LocatePpi", 5, {N, N, N, N, N}},
    {"PEI NotifyPpi", 2, {N, N}},
    {"PEI ReportStatusCode", 6, {N, Arg::U32, Arg::U32, Arg::U32, N, N}},
    {"a PEI service the board does not provide", 0, {}},
    {"read-only variable PPI GetVariable", 6, {N, N, N, N, N, N}},
    {"chipset reset PPI Reset", 2, {N, Arg::U32}},
    {"PEI GetHobList", 2, {N, N}},
    {"IPMI transport PPI SendIpmiCommand", 8, {N, Arg::U8, Arg::U8, Arg::U8, N, Arg::U32, N, N}},
    {"RaiseTPL", 1, {N}},
    {"RestoreTPL", 1, {N}},
    {"AllocatePool", 3, {Arg::U32, N, N}},
    {"FreePool", 1, {N}},
    {"CreateEvent", 5, {Arg::U32, N, N, N, N}},
    {"SignalEvent", 1, {N}},
    {"CloseEvent", 1, {N}},
    {"InstallProtocolInterface", 4, {N, N, Arg::U32, N}},
    {"LocateProtocol", 3, {N, N, N}},
    {"CopyMem", 3, {N, N, N}},
    {"SetMem", 3, {N, N, Arg::U8}},
    {"CreateEventEx", 6, {Arg::U32, N, N, N, N, N}},
    {"a boot service the board does not provide", 0, {}},
    {"GetTime", 2, {N, N}},
    {"GetVariable", 5, {N, N, N, N, N}},
    {"SetVariable", 5, {N, N, Arg::U32, N, N}},
    {"a runtime service the board does not provide", 0, {}},
    {"ConOut Reset", 2, {N, Arg::U8}},
    {"ConOut OutputString", 2, {N, N}},
    {"ConOut TestString", 2, {N, N}},
    {"ConOut QueryMode", 4, {N, N, N, N}},
    {"ConOut SetMode", 2, {N, N}},
    {"ConOut SetAttribute", 2, {N, N}},
    {"ConOut ClearScreen", 1, {N}},
    {"ConOut SetCursorPosition", 3, {N, N, N}},
    {"ConOut EnableCursor", 2, {N, Arg::U8}},
    {"ConIn Reset", 2, {N, Arg::U8}},
    {"ConIn ReadKeyStroke", 2, {N, N}},
    {"chipset reset protocol Reset", 4, {N, Arg::U32, N, N}},
    {"status-code protocol ReportStatusCode", 5, {Arg::U32, Arg::U32, Arg::U32, N, N}},
    {"CPU I/O protocol Io.Read", 5, {N, Arg::U32, Arg::U64, N, N}},
    {"a CPU I/O protocol member the board does not provide", 0, {}},
};

} // namespace

const ServiceInfo &InfoOf(Service service) {
  // Nothing here checks the range; the caller must pass a service below kServiceCount.
  return kServices[static_cast<size_t>(service)];
}

} // namespace board
