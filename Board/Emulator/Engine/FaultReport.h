// The texts of the report an EmulationFault carries: what went wrong, where, the
// registers and the code around it. Formatting only: the engine (FaultReport.cpp) gathers
// what goes in. Internal to the engine.
//
// A report reads:
//   <what>
//     at <place> (<address>)        "from" when the fault is where that instruction went
//   registers:
//     eax=00000000 ebx=... (four a line)
//     eip=... eflags=...
//   code:
//        <place>: <instruction>     up to three before
//     => <place>: <instruction>     the instruction at fault, then up to three after
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "Disassembler.h"
#include "Engine.h"

namespace board::emulator::engine {

// The general registers of each width, in the order the report shows them.
inline constexpr std::array<const char *, 8> kIa32RegisterNames = {"eax", "ebx", "ecx", "edx",
                                                                   "esi", "edi", "ebp", "esp"};
inline constexpr std::array<const char *, 16> kX64RegisterNames = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi",
                                                                   "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                                                                   "r12", "r13", "r14", "r15"};

// The name of a CPU exception vector, as "<name> (#<mnemonic>)"; null for a vector
// module code is not expected to raise.
const char *ExceptionName(uint32_t vector);

// The register lines of a report: `general` in the order of the width's names above,
// then the program counter and the flags.
std::string RegisterDumpText(Width width, std::span<const uint64_t> general, uint64_t pc, uint64_t flags);

// A data access or fetch that Unicorn refused, and what the memory map knows of its place.
struct BadAccess {
  uc_mem_type type = UC_MEM_READ;
  uint64_t address = 0;
  int size = 0;
  int64_t value = 0;                   // what a write would have stored
  std::string described;               // the engine's name of the address (Engine::Describe)
  const std::string *region = nullptr; // the name of the mapped region that holds it, if one does
  uint64_t regionBase = 0;             // and that region's base
  bool image = false;                  // that region is an image
};

// The first line of a memory fault's report.
std::string MemoryFaultText(const BadAccess &access);

// The listing around `at`: up to three instructions before it (x86 code cannot be read
// backwards, so the listing starts at the earliest address up to 24 bytes before that
// decodes instruction by instruction onto `at`), the instruction at `at` marked, and up
// to three after; bytes that are no instruction end it. `describe` names each address.
// No code (a null host) is a line that says so.
std::string CodeListing(Disassembler &disassembler, const CodeBytes &code, uint64_t at,
                        const std::function<std::string(uint64_t)> &describe);

// The whole report. `at` is the instruction at fault (kNoAddress when unknown, and then
// `described` and `code` are not shown); `from` says the fault is where it went.
std::string FaultReportText(const std::string &what, uint64_t at, bool from, const std::string &described,
                            const std::string &registers, const std::string &code);

} // namespace board::emulator::engine
