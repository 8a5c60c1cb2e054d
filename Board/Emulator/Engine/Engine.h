// One processor of the virtual board, emulated: a 32-bit engine in flat protected mode
// for the pre-memory phase or a 64-bit engine in long mode for the boot-services phase.
// The engine runs the real firmware images instruction by instruction. It knows nothing
// of firmware tables: the board maps memory, places images and builds its tables in
// that memory, and answers service calls that module code makes through trap slots.
//
// Ends of a run come out of Call() as the board's RunEnded exceptions: ModuleHalted (a
// failed check's halt loop), ProcessorStuck (a wait for a CPU INIT), whatever a service
// handler throws (BoardReset, BoardFault), and EmulationFault for code that misbehaves
// (runs away, faults on memory, fetches outside every image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Bus.h"
#include "RunEnd.h"

namespace board::emulator {

enum class Width { Ia32, X64 };

// Module code misbehaved. what() is the whole report: the fault, the image and offset
// it happened at, the registers and the disassembled instructions around it.
class EmulationFault : public RunEnded {
public:
  using RunEnded::RunEnded;
};

// The arguments of one service call, read by the calling convention of the engine:
// IA32 cdecl (4-byte stack slots after the return address; a 64-bit argument takes two)
// or Microsoft x64 (RCX, RDX, R8, R9, then the stack above the 32-byte shadow space).
class Arguments {
public:
  virtual ~Arguments() = default;
  // The next argument, `bytes` wide (1, 2, 4 or 8), zero-extended.
  virtual uint64_t Next(unsigned bytes) = 0;
};

// One call into module code and how deep its stack went.
struct StackPeak {
  uint64_t function;  // the address called
  std::string where;  // "<image>+0x<offset>" of that address
  uint64_t bytes;     // deepest use of the stack below the stack pointer at the call
};

class Engine {
public:
  // io and mmio are the board's buses; port I/O and the MMIO windows mapped with
  // MapMmio reach the same device models as module code linked natively does.
  static std::unique_ptr<Engine> Create(Width width, IoBus &io, MmioBus &mmio);
  virtual ~Engine() = default;

  virtual Width ProcessorWidth() const = 0;

  // Memory. Bases and sizes are multiples of 4 KiB. The returned host pointer reads and
  // writes the same bytes module code sees (the board builds its tables through it).
  // RAM is readable and writable, never executable.
  virtual uint8_t *MapRam(uint64_t base, uint64_t size, const std::string &name) = 0;
  // An image: executable; writable only when `writable` (a driver loaded into RAM),
  // otherwise read and execute only (an image executing in place from flash, whose
  // bytes the host still loads through the returned pointer). The name is what fault
  // reports and stack peaks call the image.
  virtual uint8_t *MapImage(uint64_t base, uint64_t size, const std::string &name, bool writable) = 0;
  // Accesses in [base, base + size) go to the MMIO bus with absolute addresses.
  virtual void MapMmio(uint64_t base, uint64_t size) = 0;
  // The stack that top-level calls start on: [base, base + size), mapped as RAM.
  virtual void SetStack(uint64_t base, uint64_t size) = 0;

  // IA32 only: loads IDTR (module code reads it with sidt). Ignored by X64.
  virtual void SetIdtr(uint64_t base, uint16_t limit) = 0;

  // Traps. Slot n is an executable address that, when module code calls it, runs the
  // service handler with n and the call's arguments; the handler's result goes to
  // EAX (EDX:EAX for 8 bytes) or RAX, and the call returns to module code.
  static constexpr uint32_t kTrapSlots = 256;
  virtual uint64_t TrapAddress(uint32_t slot) const = 0;
  using ServiceHandler = std::function<uint64_t(uint32_t slot, Arguments &arguments)>;
  virtual void SetServiceHandler(ServiceHandler handler) = 0;

  // A halt loop of a failed check was entered. The handler returns true to play a
  // debugger that releases it (the engine writes 1 to the loop's flag and module code
  // goes on after its check); false ends the run with ModuleHalted.
  using HaltHandler = std::function<bool()>;
  virtual void SetHaltHandler(HaltHandler handler) = 0;

  // Calls module code at `function` with the given arguments (each one natural-width
  // slot: 4 bytes on IA32, 8 on X64) and returns its result register (EAX or RAX).
  // Callable from inside a service handler (a notification that runs while module code
  // is inside a service call): the interrupted call's registers are kept and restored.
  // At most `budget` instructions run in this call, the nested calls included.
  virtual uint64_t Call(uint64_t function, std::span<const uint64_t> arguments) = 0;
  virtual void SetStepBudget(uint64_t instructions) = 0;

  // Stack peaks of the top-level calls since the last ClearStackPeaks, in order.
  virtual const std::vector<StackPeak> &StackPeaks() const = 0;
  virtual void ClearStackPeaks() = 0;

  // Instructions executed by calls since the last reset of the count. Counting costs
  // speed, so it is off until asked for (benchmarks and tools turn it on).
  virtual void CountInstructions(bool on) = 0;
  virtual uint64_t InstructionCount() const = 0;
  virtual void ResetInstructionCount() = 0;

  // "<image>+0x<offset>" for an address inside a mapped image, otherwise the address.
  virtual std::string Describe(uint64_t address) const = 0;
};

} // namespace board::emulator
