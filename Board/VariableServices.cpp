/*
 * Firmware variable services for module code: names and GUIDs are read from module memory, then
 * looked up in or written to the VariableStore. Every successful SetVariable write or removal is
 * also appended to the log, in call order. GetVariable writes the stored size back through
 * dataSize even when the buffer is too small, so the caller can retry with enough room.
 */
#include "VariableServices.h"

#include "RunEnd.h"

namespace board {

namespace {

// A SetVariable with neither of these bits set deletes the variable, just as a zero size does.
constexpr uint32_t kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_GUID ReadGuid(const ModuleMemory &memory, uint64_t address) {
  EFI_GUID guid;
  memory.ReadBytes(address, &guid, sizeof(guid), "variable GUID");
  return guid;
}

} // namespace

// Reads UTF-16 units two bytes apart up to a zero unit, which is not kept; kMaxVariableName units
// with no zero among them is a BoardFault, not a status.
std::u16string ReadVariableName(const ModuleMemory &memory, uint64_t address) {
  std::u16string text;
  for (size_t index = 0;; index++) {
    if (index == kMaxVariableName) {
      throw BoardFault("a variable name of no end");
    }
    const char16_t character = static_cast<char16_t>(memory.Load(address + 2 * index, 2, "variable name"));
    if (character == 0) {
      return text;
    }
    text += character;
  }
}

EFI_STATUS GetVariable(ModuleMemory &memory, const VariableStore &store, size_t pointerSize, uint64_t name,
                       uint64_t guid, uint64_t attributes, uint64_t dataSize, uint64_t data) {
  if (name == 0 || guid == 0 || dataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const std::optional<Variable> variable = store.Get(ReadVariableName(memory, name), ReadGuid(memory, guid));
  if (!variable) {
    return EFI_NOT_FOUND;
  }
  // The caller's room must be read before the next line overwrites it; e.g. room 4 for a 10-byte
  // variable leaves *dataSize at 10 and returns EFI_BUFFER_TOO_SMALL.
  const uint64_t room = memory.Load(dataSize, pointerSize, "GetVariable data size");
  memory.Store(dataSize, variable->data.size(), pointerSize, "GetVariable data size");
  if (room < variable->data.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null buffer passes only for an empty variable, where WriteBytes then copies zero bytes.
  if (data == 0 && !variable->data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  memory.WriteBytes(data, variable->data.data(), variable->data.size(), "GetVariable data");
  if (attributes != 0) {
    memory.Store(attributes, variable->attributes, 4, "GetVariable attributes");
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetVariable(ModuleMemory &memory, VariableStore &store, std::vector<VariableWrite> &log,
                       uint64_t name, uint64_t guid, uint32_t attributes, uint64_t dataSize, uint64_t data) {
  if (name == 0 || guid == 0 || (dataSize != 0 && data == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = ReadVariableName(memory, name);
  if (text.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID vendor = ReadGuid(memory, guid);
  const std::optional<Variable> existing = store.Get(text, vendor);
  // A missing variable gives EFI_NOT_FOUND; a removal is logged with empty data.
  if (dataSize == 0 || (attributes & kAccess) == 0) {
    if (!existing) {
      return EFI_NOT_FOUND;
    }
    store.Remove(text, vendor);
    log.push_back({text, vendor, attributes, {}});
    return EFI_SUCCESS;
  }
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // An existing variable keeps its attributes: rewriting it with different ones fails.
  if (existing && existing->attributes != attributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (dataSize > kMaxVariableSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(dataSize));
  memory.ReadBytes(data, bytes.data(), bytes.size(), "SetVariable data");
  // The log entry copies bytes before the next line moves them into the store.
  log.push_back({text, vendor, attributes, bytes});
  store.Set(text, vendor, attributes, std::move(bytes));
  return EFI_SUCCESS;
}

} // namespace board
