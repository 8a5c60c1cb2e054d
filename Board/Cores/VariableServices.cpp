/*
 * GetVariable and SetVariable check the call's pointers, read the UTF-16 name and GUID out of
 * module memory, then answer from or change the VariableStore. Every GetVariable call that passes
 * the null checks, found or not, adds a VariableRead event. Each successful SetVariable, deletions
 * included, goes through Written, which puts the write on both the caller's log and the boot
 * record.
 */
#include "Cores/VariableServices.h"

#include "RunEnd.h"
#include "Services.h"
#include "Utf.h"

namespace board {

namespace {

// Either access bit counts: a set with neither of them deletes the variable, as SetVariable's
// first branch checks.
constexpr uint32_t kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

} // namespace

std::u16string ReadVariableName(const ModuleMemory &memory, uint64_t address) {
  std::u16string text;
  for (size_t index = 0;; index++) {
    // This is checked before each load, so the terminator must lie among the first
    // kMaxVariableName units: a run of 1024 non-zero units throws.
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

namespace {

// A write that reached the store, on both records.
void Written(std::vector<VariableWrite> &log, BootRecord &record, VariableWrite write) {
  Event &event = record.Add(EventKind::VariableWrite, write.guid);
  event.text = Utf8(write.name);
  event.numbers[0] = write.attributes;
  event.data = write.data;
  log.push_back(std::move(write));
}

} // namespace

EFI_STATUS GetVariable(ModuleMemory &memory, const VariableStore &store, BootRecord &record,
                       size_t pointerSize, uint64_t name, uint64_t guid, uint64_t attributes,
                       uint64_t dataSize, uint64_t data) {
  if (name == 0 || guid == 0 || dataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = ReadVariableName(memory, name);
  const EFI_GUID vendor = memory.LoadGuid(guid, "variable GUID");
  const std::optional<Variable> variable = store.Get(text, vendor);
  uint64_t room = 0;
  // Records the outcome. Room is captured by reference, so the event holds the caller's buffer
  // size as it was loaded, or 0 for a name that was not found.
  auto read = [&](EFI_STATUS status) {
    Event &event = record.Add(EventKind::VariableRead, vendor);
    event.text = Utf8(text);
    event.numbers[0] = StatusInWidth(status, pointerSize);
    event.numbers[1] = room;
    event.numbers[2] = variable ? variable->data.size() : 0;
    return status;
  };
  if (!variable) {
    return read(EFI_NOT_FOUND);
  }
  room = memory.Load(dataSize, pointerSize, "GetVariable data size");
  // The real size is written back before the room check, so a caller told EFI_BUFFER_TOO_SMALL
  // learns how much to allocate. For example, room 4 and 10 data bytes stores 10 and copies
  // nothing.
  memory.Store(dataSize, variable->data.size(), pointerSize, "GetVariable data size");
  if (room < variable->data.size()) {
    return read(EFI_BUFFER_TOO_SMALL);
  }
  if (data == 0 && !variable->data.empty()) {
    return read(EFI_INVALID_PARAMETER);
  }
  memory.WriteBytes(data, variable->data.data(), variable->data.size(), "GetVariable data");
  if (attributes != 0) {
    memory.Store(attributes, variable->attributes, 4, "GetVariable attributes");
  }
  return read(EFI_SUCCESS);
}

EFI_STATUS SetVariable(ModuleMemory &memory, VariableStore &store, std::vector<VariableWrite> &log,
                       BootRecord &record, uint64_t name, uint64_t guid, uint32_t attributes,
                       uint64_t dataSize, uint64_t data) {
  if (name == 0 || guid == 0 || (dataSize != 0 && data == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = ReadVariableName(memory, name);
  if (text.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID vendor = memory.LoadGuid(guid, "variable GUID");
  const std::optional<Variable> existing = store.Get(text, vendor);
  // Deletion is decided before the attribute checks below, so a deletion never compares attributes
  // with the existing variable.
  if (dataSize == 0 || (attributes & kAccess) == 0) {
    if (!existing) {
      return EFI_NOT_FOUND;
    }
    store.Remove(text, vendor);
    Written(log, record, {text, vendor, attributes, {}});
    return EFI_SUCCESS;
  }
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (existing && existing->attributes != attributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (dataSize > kMaxVariableSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(dataSize));
  memory.ReadBytes(data, bytes.data(), bytes.size(), "SetVariable data");
  // This is logged before store.Set, because the record takes a copy of bytes that Set then moves
  // from.
  Written(log, record, {text, vendor, attributes, bytes});
  store.Set(text, vendor, attributes, std::move(bytes));
  return EFI_SUCCESS;
}

} // namespace board
