/*
 * Links the one named module at its linked entry point onto the program's board, and lists the
 * listener's failed checks for reports.
 */
#include "ModuleProgram.h"

#include "Native/LinkedModule.h"

namespace fuzz {

ModuleProgram::ModuleProgram(const char *module) : modules_(board_, {{module, board::LinkedEntryPoint()}}) {}

std::string ModuleProgram::FailedChecks() const {
  std::string text;
  for (const board::DecodedAssertion &check : board_.Listener().Assertions()) {
    text +=
        (text.empty() ? "" : "; ") + check.file + "(" + std::to_string(check.line) + "): " + check.expression;
  }
  return text;
}

} // namespace fuzz
