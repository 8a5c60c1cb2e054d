// GetVariable and SetVariable over the flash variable store, with the UEFI semantics,
// for module memory of either width: the pre-memory read-only variable PPI and the
// boot-services runtime services both serve through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GuestMemory.h"
#include "Trace/BootRecord.h"
#include "Uefi.h"
#include "Cores/VariableStore.h"

namespace board {

// What the store holds at most: a name of 1024 characters, 64 KiB of data.
inline constexpr size_t kMaxVariableName = 1024;
inline constexpr uint64_t kMaxVariableSize = 0x10000;

// One variable write as module code made it (deletions have no data).
struct VariableWrite {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// A NUL-terminated UTF-16 name in module memory (at most 1024 characters, else a
// BoardFault).
std::u16string ReadVariableName(const ModuleMemory &memory, uint64_t address);

// Reads a variable: *dataSize (pointerSize bytes) in, the variable's size out.
// EFI_INVALID_PARAMETER for a null name, GUID or size (or a null buffer that would be
// written), EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL (nothing copied), EFI_SUCCESS.
// Every read that found a name goes to record.
EFI_STATUS GetVariable(ModuleMemory &memory, const VariableStore &store, BootRecord &record,
                       size_t pointerSize, uint64_t name, uint64_t guid, uint64_t attributes,
                       uint64_t dataSize, uint64_t data);

// Writes, or with a size of 0 or no access attributes deletes, a variable.
// EFI_INVALID_PARAMETER for a null or empty name, a null GUID, a null buffer with a
// size, runtime access without boot-services access, or a write that changes the
// attributes of a variable that exists; EFI_NOT_FOUND for the deletion of a variable
// that does not exist; EFI_OUT_OF_RESOURCES past 64 KiB. Successful writes go to log and
// to record.
EFI_STATUS SetVariable(ModuleMemory &memory, VariableStore &store, std::vector<VariableWrite> &log,
                       BootRecord &record, uint64_t name, uint64_t guid, uint32_t attributes,
                       uint64_t dataSize, uint64_t data);

} // namespace board
