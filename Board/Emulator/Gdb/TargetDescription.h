// What gdb is told about each engine's processor: the target description (the
// architecture and the registers of the feature org.gnu.gdb.i386.core, in gdb's names
// and order) and how each register of it maps to the engine's. The registers are
// numbered by their place in the description: `g` sends them in that order and `p N`
// names the Nth.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "Debugger.h"
#include "Engine.h"

namespace board::emulator::gdb {

struct RemoteRegister {
  const char *name;
  unsigned bytes;
  // The engine's register; none for the x87 registers, which module code does not use
  // and the engines do not model: they read as zeros and writes to them are ignored.
  std::optional<DebugRegister> reg;
};

std::span<const RemoteRegister> RegistersOf(Width width);
// The target.xml of the width: i386 or i386:x86-64, no operating system.
std::string TargetXml(Width width);
// "i386", "i386:x86-64".
const char *ArchitectureName(Width width);

} // namespace board::emulator::gdb
