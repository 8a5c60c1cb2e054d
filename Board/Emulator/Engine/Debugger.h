// A debugger on an engine (Engine::SetDebugger): what the engine asks it while module
// code runs, and what it may do with the processor while the run is stopped for it.
//
// With a debugger set the engine runs precisely (a code hook on every instruction,
// UnicornEngine.h), so that a stop is exact to the instruction: before each instruction
// of module code it asks StopsAt, and when that says so, or when the run is about to
// end on a fault, a failed check's halt or a dead loop, it stops between two runs of the
// emulator and calls Stopped. Stopped may take as long as it likes (a person at a
// debugger): the board waits. Without a debugger none of this runs and nothing of it
// costs: the fast mode's block hook never asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace board::emulator {

enum class Width;

// The registers a debugger sees, in the engine's terms. R8-R15 exist on X64 only; on
// IA32 the general registers are the 32-bit ones (Ax is EAX).
enum class DebugRegister : uint8_t {
  Ax,
  Bx,
  Cx,
  Dx,
  Si,
  Di,
  Bp,
  Sp,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
  Ip,
  Flags,
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs,
};

// Why the engine stopped for its debugger.
struct DebugStop {
  enum class Kind {
    Asked, // StopsAt said so: a breakpoint, a step, an interrupt, or the first instruction
    Fault, // the run ends with an EmulationFault or a fault of the board (a service misused)
    Halt,  // a failed check's halt loop: released when the debugger leaves its flag non-zero
    Stuck, // a dead loop that waits for an INIT nothing sends
  };
  Kind kind = Kind::Asked;
  uint64_t pc = 0;
  // For a fault, the report (EmulationFault's what(): the fault, registers, code
  // around it); for a halt, the address of the loop's flag in `flag` and its width.
  std::string reason;
  uint64_t flag = 0;
  unsigned flagBytes = 0;
};

// The processor of a stopped engine. Reads and writes go to the engine's registers and
// memory as module code sees them; they are valid only inside Debugger::Stopped.
class DebugTarget {
public:
  virtual ~DebugTarget() = default;
  virtual Width ProcessorWidth() const = 0;
  // A register's value, zero-extended; R8-R15 read as 0 on IA32.
  virtual uint64_t ReadRegister(DebugRegister reg) const = 0;
  // False for a register the processor cannot take that value in: R8-R15 on IA32, and
  // a segment register set to other than what it holds (the engines run flat, with no
  // other descriptors to load).
  virtual bool WriteRegister(DebugRegister reg, uint64_t value) = 0;
  // RAM, images and the engine's trap page (read only); false when a byte of the range
  // is none of those (an MMIO window is never read or written here: a device read has
  // effects).
  virtual bool ReadMemory(uint64_t address, void *out, size_t size) const = 0;
  // RAM and writable images only: an image executing in place from flash is read-only,
  // as it is to module code. Code written over is translated again when it runs.
  virtual bool WriteMemory(uint64_t address, const void *in, size_t size) = 0;
  // "<image>+0x<offset>" for an address in an image, otherwise the address.
  virtual std::string Describe(uint64_t address) const = 0;
};

class Debugger {
public:
  virtual ~Debugger() = default;
  // Before each instruction of module code, and before a trap slot's (a service about
  // to be served) or the return trap's (a call from the board about to return): true to
  // stop there, before it runs. After a stop the run goes on from the PC the debugger
  // left, and the instruction there is not asked about again.
  virtual bool StopsAt(uint64_t pc) = 0;
  // The run is stopped at an instruction boundary; returns when it may go on. For a
  // Fault or Stuck stop the run ends after it whatever happens; for a Halt it ends
  // unless the flag was set. May throw a RunEnded to end the run (the debugger's kill).
  virtual void Stopped(DebugTarget &target, const DebugStop &stop) = 0;
};

} // namespace board::emulator
