// The boot-services core's one dispatch: a service number and its arguments, unpacked
// by the service's own line of BOARD_SERVICES and handed to the member of its family.
#include "DxeCore.h"

#include <string>

#include "RunEnd.h"

namespace board {

// Each case unpacks the argument words by the service's own line, then hands them to a member; any
// service without a case falls to the default and ends the run with a BoardFault.
uint64_t DxeCore::Serve(Service service, std::span<const uint64_t> arguments) {
  switch (service) {
  case Service::BsRaiseTpl: {
    const auto [newTpl] = Unpack<Service::BsRaiseTpl>(arguments);
    return RaiseTpl(newTpl);
  }
  case Service::BsRestoreTpl: {
    const auto [oldTpl] = Unpack<Service::BsRestoreTpl>(arguments);
    RestoreTpl(oldTpl);
    // RestoreTpl returns nothing, so the call answers 0.
    return 0;
  }
  case Service::BsAllocatePool: {
    const auto [type, size, buffer] = Unpack<Service::BsAllocatePool>(arguments);
    // Only the low 32 bits of the first word are kept as the memory-type number; the block's
    // address goes to module memory at the address in buffer.
    return AllocatePool(static_cast<uint32_t>(type), size, buffer);
  }
  case Service::BsFreePool: {
    const auto [buffer] = Unpack<Service::BsFreePool>(arguments);
    return FreePool(buffer);
  }
  case Service::BsCreateEvent: {
    const auto [type, notifyTpl, notifyFunction, context, event] = Unpack<Service::BsCreateEvent>(arguments);
    // A group of 0 means the event joins no group; only CreateEventEx passes a group address.
    return CreateEvent(static_cast<uint32_t>(type), notifyTpl, notifyFunction, context, 0, event);
  }
  case Service::BsCreateEventEx: {
    const auto [type, notifyTpl, notifyFunction, context, group, event] =
        Unpack<Service::BsCreateEventEx>(arguments);
    return CreateEvent(static_cast<uint32_t>(type), notifyTpl, notifyFunction, context, group, event);
  }
  case Service::BsSignalEvent: {
    const auto [event] = Unpack<Service::BsSignalEvent>(arguments);
    return SignalEvent(event);
  }
  case Service::BsCloseEvent: {
    const auto [event] = Unpack<Service::BsCloseEvent>(arguments);
    return CloseEvent(event);
  }
  case Service::BsInstallProtocolInterface: {
    const auto [handleInOut, protocol, interfaceType, interface] =
        Unpack<Service::BsInstallProtocolInterface>(arguments);
    return InstallProtocolInterface(handleInOut, protocol, interfaceType, interface);
  }
  case Service::BsLocateProtocol: {
    const auto [protocol, registration, interfaceOut] = Unpack<Service::BsLocateProtocol>(arguments);
    (void)registration;
    // The registration word is taken but never used: the lookup goes by protocol GUID alone.
    return LocateProtocol(protocol, interfaceOut);
  }
  case Service::BsCopyMem: {
    const auto [destination, source, length] = Unpack<Service::BsCopyMem>(arguments);
    memory_.Copy(destination, source, static_cast<size_t>(length), "CopyMem");
    // CopyMem returns nothing, so the call answers 0.
    return 0;
  }
  case Service::BsSetMem: {
    const auto [buffer, size, value] = Unpack<Service::BsSetMem>(arguments);
    // Only the low byte of value is used, so a value of 0x1FF fills the buffer with 0xFF bytes.
    memory_.Fill(buffer, static_cast<uint8_t>(value), static_cast<size_t>(size), "SetMem");
    return 0;
  }
  case Service::CpuIoRead:
    return CpuIoRead(arguments);
  case Service::RtGetTime: {
    const auto [time, capabilities] = Unpack<Service::RtGetTime>(arguments);
    return GetTime(time, capabilities);
  }
  case Service::RtGetVariable: {
    const auto [name, guid, attributes, dataSize, data] = Unpack<Service::RtGetVariable>(arguments);
    return GetVariable(name, guid, attributes, dataSize, data);
  }
  case Service::RtSetVariable: {
    const auto [name, guid, attributes, dataSize, data] = Unpack<Service::RtSetVariable>(arguments);
    return SetVariable(name, guid, attributes, dataSize, data);
  }
  case Service::DxeChipsetReset: {
    const auto [self, resetType, reserved1, reserved2] = Unpack<Service::DxeChipsetReset>(arguments);
    (void)self, (void)reserved1, (void)reserved2;
    // The self pointer and both reserved words are ignored; only the reset type reaches
    // ResetSystem.
    return ResetSystem(resetType);
  }
  case Service::ConOutReset:
  case Service::ConOutOutputString:
  case Service::ConOutTestString:
  case Service::ConOutQueryMode:
  case Service::ConOutSetMode:
  case Service::ConOutSetAttribute:
  case Service::ConOutClearScreen:
  case Service::ConOutSetCursorPosition:
  case Service::ConOutEnableCursor:
  case Service::ConInReset:
  case Service::ConInReadKeyStroke:
    // Every console member goes through ServeConsole, which unpacks the arguments itself, per
    // service.
    return ServeConsole(service, arguments);
  case Service::StatusCodeReport: {
    const auto [type, value, instance, callerId, data] = Unpack<Service::StatusCodeReport>(arguments);
    return ReportStatusCode(type, value, instance, callerId, data);
  }
  default:
    // Table slots that hold no real service, such as the unused stubs, arrive here, so a module
    // calling one ends the run with the service's name.
    throw BoardFault(std::string("module called ") + InfoOf(service).name);
  }
}

} // namespace board
