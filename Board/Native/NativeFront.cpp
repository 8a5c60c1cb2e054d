#include "NativeFront.h"

#include <type_traits>

#include "Board.h"
#include "PiPei.h"
#include "Ppi/ChipsetReset.h"
#include "Ppi/IpmiTransport.h"
#include "Protocol/CpuIo2.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Protocol/StatusCode.h"
#include "RunEnd.h"
#include "Uefi.h"

namespace board {

namespace {

template <class T>
uint64_t AsArgument(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// Hands one call to the board's dispatch, its arguments widened to 64 bits.
template <class Result, class... Args>
Result Forward(Service service, Args... args) {
  const uint64_t values[] = {AsArgument(args)..., 0};
  const uint64_t result =
      Board::Current().Dispatch(service, std::span<const uint64_t>(values, sizeof...(Args)));
  if constexpr (std::is_void_v<Result>) {
    (void)result;
  } else {
    return static_cast<Result>(result);
  }
}

//
// The trampolines: one per service, with the type the table member has.
//

EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **services, CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  return Forward<EFI_STATUS>(Service::PeiInstallPpi, services, list);
}
EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **services, CONST EFI_GUID *guid, UINTN instance,
                               EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
  return Forward<EFI_STATUS>(Service::PeiLocatePpi, services, guid, instance, descriptor, ppi);
}
EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **services, CONST EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  return Forward<EFI_STATUS>(Service::PeiNotifyPpi, services, list);
}
EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                                      EFI_STATUS_CODE_VALUE value, UINT32 instance, CONST EFI_GUID *callerId,
                                      CONST EFI_STATUS_CODE_DATA *data) {
  return Forward<EFI_STATUS>(Service::PeiReportStatusCode, services, type, value, instance, callerId, data);
}
VOID EFIAPI PeiUnused() {
  Forward<void>(Service::PeiUnused);
}
EFI_STATUS EFIAPI PeiGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *Name,
                                 CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return Forward<EFI_STATUS>(Service::PeiGetVariable, This, Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI PeiChipsetReset(CHIPSET_RESET_PPI *This, UINT32 ResetType) {
  return Forward<EFI_STATUS>(Service::PeiChipsetReset, This, ResetType);
}
EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **Services, VOID **HobList) {
  return Forward<EFI_STATUS>(Service::PeiGetHobList, Services, HobList);
}
EFI_STATUS EFIAPI PeiIpmiSend(IPMI_TRANSPORT_PPI *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                              UINT8 *CommandData, UINT32 CommandDataSize, UINT8 *ResponseData,
                              UINT8 *ResponseDataSize) {
  return Forward<EFI_STATUS>(Service::PeiIpmiSend, This, NetFunction, Lun, Command, CommandData,
                             CommandDataSize, ResponseData, ResponseDataSize);
}
EFI_STATUS EFIAPI CpuIoRead(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                            UINTN Count, VOID *Buffer) {
  return Forward<EFI_STATUS>(Service::CpuIoRead, This, static_cast<uint32_t>(Width), Address, Count, Buffer);
}
VOID EFIAPI CpuIoUnused() {
  Forward<void>(Service::CpuIoUnused);
}
EFI_TPL EFIAPI BsRaiseTpl(EFI_TPL newTpl) {
  return Forward<EFI_TPL>(Service::BsRaiseTpl, newTpl);
}
VOID EFIAPI BsRestoreTpl(EFI_TPL oldTpl) {
  Forward<void>(Service::BsRestoreTpl, oldTpl);
}
EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return Forward<EFI_STATUS>(Service::BsAllocatePool, static_cast<uint32_t>(type), size, buffer);
}
EFI_STATUS EFIAPI BsFreePool(VOID *buffer) {
  return Forward<EFI_STATUS>(Service::BsFreePool, buffer);
}
EFI_STATUS EFIAPI BsCreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                VOID *context, EFI_EVENT *event) {
  return Forward<EFI_STATUS>(Service::BsCreateEvent, type, notifyTpl, notifyFunction, context, event);
}
EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT event) {
  return Forward<EFI_STATUS>(Service::BsSignalEvent, event);
}
EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT event) {
  return Forward<EFI_STATUS>(Service::BsCloseEvent, event);
}
EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE *handle, EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                             VOID *interface) {
  return Forward<EFI_STATUS>(Service::BsInstallProtocolInterface, handle, protocol,
                             static_cast<uint32_t>(type), interface);
}
EFI_STATUS EFIAPI BsLocateProtocol(EFI_GUID *protocol, VOID *registration, VOID **interface) {
  return Forward<EFI_STATUS>(Service::BsLocateProtocol, protocol, registration, interface);
}
VOID EFIAPI BsCopyMem(VOID *destination, VOID *source, UINTN length) {
  Forward<void>(Service::BsCopyMem, destination, source, length);
}
VOID EFIAPI BsSetMem(VOID *buffer, UINTN size, UINT8 value) {
  Forward<void>(Service::BsSetMem, buffer, size, value);
}
EFI_STATUS EFIAPI BsCreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                  CONST VOID *context, CONST EFI_GUID *group, EFI_EVENT *event) {
  return Forward<EFI_STATUS>(Service::BsCreateEventEx, type, notifyTpl, notifyFunction, context, group,
                             event);
}
VOID EFIAPI BsUnused() {
  Forward<void>(Service::BsUnused);
}
EFI_STATUS EFIAPI RtGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return Forward<EFI_STATUS>(Service::RtGetTime, Time, Capabilities);
}
EFI_STATUS EFIAPI RtGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                VOID *Data) {
  return Forward<EFI_STATUS>(Service::RtGetVariable, Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI RtSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  return Forward<EFI_STATUS>(Service::RtSetVariable, Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  return Forward<EFI_STATUS>(Service::ConOutReset, This, Extended);
}
EFI_STATUS EFIAPI ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return Forward<EFI_STATUS>(Service::ConOutOutputString, This, String);
}
EFI_STATUS EFIAPI ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return Forward<EFI_STATUS>(Service::ConOutTestString, This, String);
}
EFI_STATUS EFIAPI ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                  UINTN *Rows) {
  return Forward<EFI_STATUS>(Service::ConOutQueryMode, This, Mode, Columns, Rows);
}
EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  return Forward<EFI_STATUS>(Service::ConOutSetMode, This, Mode);
}
EFI_STATUS EFIAPI ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  return Forward<EFI_STATUS>(Service::ConOutSetAttribute, This, Attribute);
}
EFI_STATUS EFIAPI ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return Forward<EFI_STATUS>(Service::ConOutClearScreen, This);
}
EFI_STATUS EFIAPI ConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  return Forward<EFI_STATUS>(Service::ConOutSetCursorPosition, This, Column, Row);
}
EFI_STATUS EFIAPI ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  return Forward<EFI_STATUS>(Service::ConOutEnableCursor, This, Visible);
}
EFI_STATUS EFIAPI ConInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) {
  return Forward<EFI_STATUS>(Service::ConInReset, This, Extended);
}
EFI_STATUS EFIAPI ConInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  return Forward<EFI_STATUS>(Service::ConInReadKeyStroke, This, Key);
}
EFI_STATUS EFIAPI DxeChipsetReset(CHIPSET_RESET_PROTOCOL *This, UINT32 Type, UINTN Reserved1,
                                  VOID *Reserved2) {
  return Forward<EFI_STATUS>(Service::DxeChipsetReset, This, Type, Reserved1, Reserved2);
}
VOID EFIAPI RtUnused() {
  Forward<void>(Service::RtUnused);
}
EFI_STATUS EFIAPI StatusCodeReport(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   CONST EFI_GUID *callerId, CONST EFI_STATUS_CODE_DATA *data) {
  return Forward<EFI_STATUS>(Service::StatusCodeReport, type, value, instance, callerId, data);
}

template <class Function>
uint64_t AddressOfFunction(Function *function) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(function));
}

template <class Function>
Function *FunctionAt(uint64_t address) {
  return reinterpret_cast<Function *>(static_cast<uintptr_t>(address));
}

} // namespace

uint64_t NativeFront::ServiceAddress(Service service) {
  switch (service) {
  case Service::PeiInstallPpi:
    return AddressOfFunction(PeiInstallPpi);
  case Service::PeiLocatePpi:
    return AddressOfFunction(PeiLocatePpi);
  case Service::PeiNotifyPpi:
    return AddressOfFunction(PeiNotifyPpi);
  case Service::PeiReportStatusCode:
    return AddressOfFunction(PeiReportStatusCode);
  case Service::PeiUnused:
    return AddressOfFunction(PeiUnused);
  case Service::PeiGetVariable:
    return AddressOfFunction(PeiGetVariable);
  case Service::PeiChipsetReset:
    return AddressOfFunction(PeiChipsetReset);
  case Service::PeiGetHobList:
    return AddressOfFunction(PeiGetHobList);
  case Service::PeiIpmiSend:
    return AddressOfFunction(PeiIpmiSend);
  case Service::CpuIoRead:
    return AddressOfFunction(CpuIoRead);
  case Service::CpuIoUnused:
    return AddressOfFunction(CpuIoUnused);
  case Service::BsRaiseTpl:
    return AddressOfFunction(BsRaiseTpl);
  case Service::BsRestoreTpl:
    return AddressOfFunction(BsRestoreTpl);
  case Service::BsAllocatePool:
    return AddressOfFunction(BsAllocatePool);
  case Service::BsFreePool:
    return AddressOfFunction(BsFreePool);
  case Service::BsCreateEvent:
    return AddressOfFunction(BsCreateEvent);
  case Service::BsSignalEvent:
    return AddressOfFunction(BsSignalEvent);
  case Service::BsCloseEvent:
    return AddressOfFunction(BsCloseEvent);
  case Service::BsInstallProtocolInterface:
    return AddressOfFunction(BsInstallProtocolInterface);
  case Service::BsLocateProtocol:
    return AddressOfFunction(BsLocateProtocol);
  case Service::BsCopyMem:
    return AddressOfFunction(BsCopyMem);
  case Service::BsSetMem:
    return AddressOfFunction(BsSetMem);
  case Service::BsCreateEventEx:
    return AddressOfFunction(BsCreateEventEx);
  case Service::BsUnused:
    return AddressOfFunction(BsUnused);
  case Service::RtGetTime:
    return AddressOfFunction(RtGetTime);
  case Service::RtGetVariable:
    return AddressOfFunction(RtGetVariable);
  case Service::RtSetVariable:
    return AddressOfFunction(RtSetVariable);
  case Service::ConOutReset:
    return AddressOfFunction(ConOutReset);
  case Service::ConOutOutputString:
    return AddressOfFunction(ConOutOutputString);
  case Service::ConOutTestString:
    return AddressOfFunction(ConOutTestString);
  case Service::ConOutQueryMode:
    return AddressOfFunction(ConOutQueryMode);
  case Service::ConOutSetMode:
    return AddressOfFunction(ConOutSetMode);
  case Service::ConOutSetAttribute:
    return AddressOfFunction(ConOutSetAttribute);
  case Service::ConOutClearScreen:
    return AddressOfFunction(ConOutClearScreen);
  case Service::ConOutSetCursorPosition:
    return AddressOfFunction(ConOutSetCursorPosition);
  case Service::ConOutEnableCursor:
    return AddressOfFunction(ConOutEnableCursor);
  case Service::ConInReset:
    return AddressOfFunction(ConInReset);
  case Service::ConInReadKeyStroke:
    return AddressOfFunction(ConInReadKeyStroke);
  case Service::DxeChipsetReset:
    return AddressOfFunction(DxeChipsetReset);
  case Service::RtUnused:
    return AddressOfFunction(RtUnused);
  case Service::StatusCodeReport:
    return AddressOfFunction(StatusCodeReport);
  case Service::Count:
    break;
  }
  throw BoardFault("no such service");
}

uint64_t NativeFront::Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) {
  switch (callee) {
  case Callee::PeimEntry:
    return FunctionAt<EFI_STATUS EFIAPI(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **)>(function)(
        NativePointer<VOID>(arguments[0]), NativePointer<CONST EFI_PEI_SERVICES *>(arguments[1]));
  case Callee::PeiNotify:
    return FunctionAt<EFI_STATUS EFIAPI(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *)>(function)(
        NativePointer<EFI_PEI_SERVICES *>(arguments[0]),
        NativePointer<EFI_PEI_NOTIFY_DESCRIPTOR>(arguments[1]), NativePointer<VOID>(arguments[2]));
  case Callee::DriverEntry:
    return FunctionAt<EFI_STATUS EFIAPI(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(function)(
        NativePointer<VOID>(arguments[0]), NativePointer<EFI_SYSTEM_TABLE>(arguments[1]));
  case Callee::EventNotify:
    FunctionAt<VOID EFIAPI(EFI_EVENT, VOID *)>(function)(NativePointer<VOID>(arguments[0]),
                                                         NativePointer<VOID>(arguments[1]));
    return 0;
  }
  throw BoardFault("no such kind of module function");
}

} // namespace board
