// The module a native program links: its entry function, as its build's width names it.
// Header-only: the board's library links without a module, and each program that links
// one includes this where it starts it.
#pragma once

#include <cstdint>

#include "GuestMemory.h"
#include "Library/ModuleEntryPoint.h"

namespace board {

// The entry point of the linked module: a build of one width links modules of its phase.
inline uint64_t LinkedEntryPoint() {
#if defined(MDE_CPU_IA32)
  return AddressOf(reinterpret_cast<void *>(_ModulePeiEntryPoint));
#else
  return AddressOf(reinterpret_cast<void *>(_ModuleEntryPoint));
#endif
}

} // namespace board
