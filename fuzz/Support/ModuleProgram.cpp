#include "ModuleProgram.h"

#include "Library/ModuleEntryPoint.h"

namespace fuzz {

namespace {

// The entry point of the linked module: a build of one width links a module of its phase.
uint64_t EntryPoint() {
#if defined(MDE_CPU_IA32)
  return board::AddressOf(reinterpret_cast<void *>(_ModulePeiEntryPoint));
#else
  return board::AddressOf(reinterpret_cast<void *>(_ModuleEntryPoint));
#endif
}

} // namespace

ModuleProgram::ModuleProgram(const char *module) : modules_(board_, {{module, EntryPoint()}}) {}

} // namespace fuzz
