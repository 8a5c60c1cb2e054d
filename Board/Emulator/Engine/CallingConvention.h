// The calling conventions of the two widths: how a service call's arguments are read
// and where a call into module code puts its arguments and its return address. IA32 is
// cdecl (4-byte stack slots after the return address; a 64-bit argument takes two);
// X64 is Microsoft x64 (RCX, RDX, R8, R9, then 8-byte stack slots above the return
// address and the 32-byte shadow space). Works over a memory reader alone. Internal to
// the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Engine.h"

namespace board::emulator::engine {

// Where the argument readers find the stack slots: `bytes` (4 or 8) of module memory at
// `address`, zero-extended. A read of memory that is not there throws (the engine throws
// its EmulationFault).
class ArgumentMemory {
public:
  virtual uint64_t Load(uint64_t address, unsigned bytes) = 0;

protected:
  ~ArgumentMemory() = default;
};

// cdecl: 4-byte stack slots from `first`, the one after the return address. Next()
// throws std::invalid_argument for a width other than 1, 2, 4 or 8.
class Ia32Arguments final : public Arguments {
public:
  Ia32Arguments(ArgumentMemory &memory, uint64_t first) : memory_(memory), next_(first) {}
  uint64_t Next(unsigned bytes) override;

private:
  ArgumentMemory &memory_;
  uint64_t next_;
};

// Microsoft x64: `registers` are RCX, RDX, R8 and R9 at the call, `sp` the stack
// pointer at the call (at the return address). Next() throws std::invalid_argument for
// a width other than 1, 2, 4 or 8.
class X64Arguments final : public Arguments {
public:
  X64Arguments(ArgumentMemory &memory, const std::array<uint64_t, 4> &registers, uint64_t sp)
      : memory_(memory), registers_(registers), sp_(sp) {}
  uint64_t Next(unsigned bytes) override;

private:
  ArgumentMemory &memory_;
  std::array<uint64_t, 4> registers_;
  uint64_t sp_;
  unsigned index_ = 0;
};

// The bytes of one argument slot and of a return address: 4 on IA32, 8 on X64.
inline unsigned SlotBytes(Width width) {
  return width == Width::Ia32 ? 4 : 8;
}

// Where a call into module code goes on the stack below `start`.
struct CallFrame {
  uint64_t arguments; // argument i goes at arguments + SlotBytes * i; 16-byte aligned
  uint64_t entry;     // the return address goes here: the stack pointer at the entry
};

// The frame of a call with `count` arguments. X64 keeps 32 bytes of home space for the
// register arguments however few there are, and so enters with RSP = 8 (mod 16).
CallFrame LayOutCall(Width width, uint64_t start, size_t count);

} // namespace board::emulator::engine
