// One processor of the virtual board, emulated: a 32-bit engine in flat protected mode
// for the pre-memory phase or a 64-bit engine in long mode for the boot-services phase.
// The engine runs the real firmware images instruction by instruction. It knows nothing
// of firmware tables: the board maps memory, places images and builds its tables in
// that memory, and answers service calls that module code makes through trap slots.
//
// Ends of a run come out of Call() as the board's RunEnded exceptions: ModuleHalted (a
// failed check's halt loop), ProcessorStuck (a wait for a CPU INIT), whatever a service
// handler throws (BoardReset, BoardFault), and EmulationFault for code that misbehaves
// (runs away, faults on memory, fetches outside every image). After any of them the
// engine is ready for the next Call: engines and the code they translated are meant to
// be kept across calls and boots.
//
// The engine's own pages sit at [kEnginePages, kEnginePages + kEnginePagesSize), the same
// in both widths: 0xFEF00000, above the PCI window (0xE0000000-0xEFFFFFFF) and the local
// APIC's 1 MiB at 0xFEE00000, below the flash (0xFF000000 and up, where the pre-memory
// images sit at their flash bases, Platform/Modules.cmake). The board maps nothing there. The first page
// holds the trap slots (one `ret` per service, slot n at kEnginePages + n) and, after the last slot, the
// return trap that ends a Call; the second holds the IA32 engine's GDT (flat code selector 0x08, flat data
// selector 0x10).
//
// How waits are recognised. Every `pause` that module code executes is watched: when
// the processor comes back to the same `pause` with every general register
// unchanged, the loop around it is read (a `pause` that module code writes over its own
// code after that code first ran may be missed). A loop that only compares one memory
// location outside the MMIO windows (and writes nothing) is a failed check's halt loop:
// the halt handler decides. A loop that reads no memory at all (`pause; jmp` back to
// itself, the wait for an INIT) ends the run with ProcessorStuck. Anything else (a
// counting loop, a poll of a device) runs on, within the step budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Debugger.h"
#include "Devices/Bus.h"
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
  uint64_t function; // the address called
  std::string where; // "<image>+0x<offset>" of that address
  uint64_t bytes;    // deepest use of the stack below the stack pointer at the function's
                     // first instruction (where the return address was just pushed)
};

class Engine {
public:
  static constexpr uint64_t kEnginePages = 0xFEF00000;
  static constexpr uint64_t kEnginePagesSize = 0x2000;
  static constexpr uint64_t kDefaultStepBudget = 50'000'000;

  // io and mmio are the board's buses; port I/O and the MMIO windows mapped with
  // MapMmio reach the same device models as module code linked natively does.
  static std::unique_ptr<Engine> Create(Width width, IoBus &io, MmioBus &mmio);
  virtual ~Engine() = default;

  virtual Width ProcessorWidth() const = 0;

  // Memory. Bases and sizes are multiples of 4 KiB; a range that overlaps a mapped one
  // (or the engine's pages) is a std::invalid_argument. The returned host pointer reads
  // and writes the same bytes module code sees (the board builds its tables through it).
  // Mapping the same base and size again (a reused engine on the next boot) returns the
  // same memory, contents kept, under the new name and permissions.
  // RAM is readable and writable, never executable; it starts zero-filled.
  virtual uint8_t *MapRam(uint64_t base, uint64_t size, const std::string &name) = 0;
  // An image: executable; writable only when `writable` (a driver loaded into RAM),
  // otherwise read and execute only (an image executing in place from flash, whose
  // bytes the host still loads through the returned pointer). The name is what fault
  // reports and stack peaks call the image. The host loads the image's bytes before the
  // next Call; to put different code at a mapped image's place later, map it again,
  // which drops the code translated from the old bytes.
  virtual uint8_t *MapImage(uint64_t base, uint64_t size, const std::string &name, bool writable) = 0;
  // Accesses in [base, base + size) go to the MMIO bus with absolute addresses.
  virtual void MapMmio(uint64_t base, uint64_t size) = 0;
  // Removes the mapping (RAM, image or MMIO window) that starts at base.
  virtual void Unmap(uint64_t base) = 0;
  // The stack that top-level calls start on: [base, base + size), mapped as RAM. Between
  // top-level calls the engine fills its unused part with a pattern to find each call's
  // peak, so the board keeps nothing of its own there.
  virtual void SetStack(uint64_t base, uint64_t size) = 0;

  // Any mapped RAM or image, across regions; false when a byte of the range is not
  // mapped memory (MMIO windows included: the board never reads devices this way).
  virtual bool ReadMemory(uint64_t address, void *out, size_t size) const = 0;
  virtual bool WriteMemory(uint64_t address, const void *in, size_t size) = 0;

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
  // goes on after its check); false ends the run with ModuleHalted. Without a handler a
  // halt ends the run.
  using HaltHandler = std::function<bool()>;
  virtual void SetHaltHandler(HaltHandler handler) = 0;

  // Calls module code at `function` with the given arguments (each one natural-width
  // slot: 4 bytes on IA32, 8 on X64) and returns its result register (EAX or RAX).
  // Callable from inside a service handler or the halt handler (a notification that
  // runs while module code is inside a service call): the interrupted call's registers
  // are kept and restored, and the nested call's stack starts below the interrupted
  // code's stack pointer. At most the step budget of instructions runs in one top-level
  // call, the nested calls included.
  virtual uint64_t Call(uint64_t function, std::span<const uint64_t> arguments) = 0;
  virtual void SetStepBudget(uint64_t instructions) = 0;

  // Stack peaks of the top-level calls since the last ClearStackPeaks, in order (however
  // the call ended).
  virtual const std::vector<StackPeak> &StackPeaks() const = 0;
  virtual void ClearStackPeaks() = 0;

  // How many times the engine has started its emulator (a call, and every return to
  // module code after a service or a stop), since it was created.
  virtual uint64_t Starts() const = 0;

  // Instructions executed by calls while counting is on, since the last reset. The step
  // budget already counts every instruction, so turning this on costs nothing more;
  // it stays off until asked for so that a total means what its reader switched on.
  virtual void CountInstructions(bool on) = 0;
  virtual uint64_t InstructionCount() const = 0;
  virtual void ResetInstructionCount() = 0;
  // Stores module code has made into RAM and writable images since the engine was made.
  virtual uint64_t StoreCount() const = 0;

  // "<image>+0x<offset>" for an address inside a mapped image, otherwise the address.
  virtual std::string Describe(uint64_t address) const = 0;

  // A debugger (Debugger.h) from now on, or none (nullptr). While one is set, calls run
  // precisely and stop where it asks; without one the engine runs as if none existed.
  // The debugger outlives its setting; it may set another or none from inside Stopped.
  virtual void SetDebugger(Debugger *debugger) = 0;
};

} // namespace board::emulator
