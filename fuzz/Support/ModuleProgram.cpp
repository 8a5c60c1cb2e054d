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

std::string ModuleProgram::FailedChecks() const {
  std::string text;
  for (const board::DecodedAssertion &check : board_.Listener().Assertions()) {
    text +=
        (text.empty() ? "" : "; ") + check.file + "(" + std::to_string(check.line) + "): " + check.expression;
  }
  return text;
}

} // namespace fuzz
