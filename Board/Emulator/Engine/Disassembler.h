// Capstone's reading of x86 code, for the wait classifier and the fault report.
// Internal to the engine.
#pragma once

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "Engine.h"

namespace board::emulator::engine {

// Code as the host holds it: the bytes of module addresses [base, end) start at host.
// A null host is no code.
struct CodeBytes {
  const uint8_t *host = nullptr;
  uint64_t base = 0;
  uint64_t end = 0;

  bool Contains(uint64_t address) const { return address - base < end - base; }
  const uint8_t *At(uint64_t address) const { return host + (address - base); }
};

// The disassembler of one width: Intel syntax with operand details for reading loops,
// AT&T syntax (as the project's listings are) for reports. Decode and Print reuse one
// instruction buffer each: what Decode returns is valid until its next call.
class Disassembler {
public:
  // Throws std::runtime_error when capstone cannot open a disassembler.
  explicit Disassembler(Width width);
  ~Disassembler();
  Disassembler(const Disassembler &) = delete;
  Disassembler &operator=(const Disassembler &) = delete;

  // Decodes the instruction at address; null when the address is outside the code or
  // its bytes are no instruction.
  const cs_insn *Decode(const CodeBytes &code, uint64_t address);
  bool InGroup(const cs_insn *insn, uint8_t group) const { return cs_insn_group(detail_, insn, group); }
  // "mnemonic operands" and the length, or an empty text and 0 when the address is
  // outside the code or its bytes are no instruction.
  std::pair<std::string, size_t> Print(const CodeBytes &code, uint64_t address);

private:
  csh detail_ = 0;
  csh print_ = 0;
  cs_insn *insn_ = nullptr;
  cs_insn *printInsn_ = nullptr;
};

} // namespace board::emulator::engine
