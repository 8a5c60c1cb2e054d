// The boot-services core's pool: blocks of module memory handed out and given back, the
// allocations counted, and the failures a test plans (after some successes, of a size).
#include "DxeCore.h"

#include "Layouts.h"

namespace board {

namespace {

namespace dxe = layout::dxe;

} // namespace

// The record gets an entry for every call, including ones refused or failed. In those, the block
// stays 0 because AllocateBlock sets it only on success.
EFI_STATUS DxeCore::AllocatePool(uint32_t type, uint64_t size, uint64_t buffer) {
  uint64_t block = 0;
  const EFI_STATUS status = AllocateBlock(type, size, buffer, block);
  board::Event &event = platform_.record.Add(EventKind::PoolAllocate);
  event.numbers[0] = size;
  event.numbers[1] = status;
  event.numbers[2] = block;
  return status;
}

EFI_STATUS DxeCore::FreePool(uint64_t buffer) {
  const EFI_STATUS status = FreeBlock(buffer);
  board::Event &event = platform_.record.Add(EventKind::PoolFree);
  event.numbers[0] = buffer;
  event.numbers[1] = status;
  return status;
}

// A refused type or a null buffer returns before the count goes up, so AllocationCount counts only
// the calls that got as far as the failure plan.
EFI_STATUS DxeCore::AllocateBlock(uint32_t type, uint64_t size, uint64_t buffer, uint64_t &allocated) {
  if (buffer == 0 || type >= EfiMaxMemoryType || type == EfiConventionalMemory ||
      type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  pool_.allocations++;
  // A size failure is checked first and takes the call without using up any skip or count. With
  // FailAllocations(2, 1), the next call succeeds, the two after it fail, and the rest succeed.
  if (pool_.failSize == size) {
    pool_.failSize.reset();
    return EFI_OUT_OF_RESOURCES;
  }
  if (pool_.failSkip > 0) {
    pool_.failSkip--;
  } else if (pool_.failCount > 0) {
    pool_.failCount--;
    return EFI_OUT_OF_RESOURCES;
  }
  const uint64_t block = memory_.Allocate(static_cast<size_t>(size), 8);
  if (block == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  pool_.blocks[block] = size;
  allocated = block;
  memory_.Store(buffer, block, dxe::kPointer, "AllocatePool buffer");
  return EFI_SUCCESS;
}

// Only blocks this pool handed out are accepted. A second free of the same address finds nothing
// and returns EFI_INVALID_PARAMETER.
EFI_STATUS DxeCore::FreeBlock(uint64_t block) {
  auto it = pool_.blocks.find(block);
  if (it == pool_.blocks.end()) {
    return EFI_INVALID_PARAMETER;
  }
  memory_.Free(block);
  pool_.blocks.erase(it);
  return EFI_SUCCESS;
}

} // namespace board
