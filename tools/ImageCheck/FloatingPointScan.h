// Pre-memory code runs before anything enables SSE or sets up the FPU, so it may not
// contain a single instruction that uses the x87, MMX or SSE/AVX state. The code is
// disassembled with capstone and each instruction is judged on its own.
#pragma once

#include "PeImage.h"
#include "Report.h"

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagecheck {

// A capstone disassembler for the code of an image of `machine` (64-bit mode for X64,
// 32-bit for any other), in AT&T syntax and with the detail of each instruction (its
// operands and the registers it uses implicitly). Throws std::runtime_error when
// capstone cannot start.
class Disassembler {
public:
  explicit Disassembler(uint16_t machine);
  Disassembler(const Disassembler &) = delete;
  Disassembler &operator=(const Disassembler &) = delete;
  ~Disassembler();

  csh Handle() const { return handle_; }
  // Decodes the instruction at `code` and moves code, size and address past it; false,
  // with nothing moved, when the bytes there start no instruction.
  bool Next(const uint8_t *&code, size_t &size, uint64_t &address);
  // The instruction the last successful Next decoded.
  const cs_insn &Instruction() const { return *instruction_; }

private:
  csh handle_ = 0;
  cs_insn *instruction_ = nullptr;
};

// Why an instruction uses the x87, MMX or SSE/AVX state ("x87 instruction", "x87/MMX/SSE
// state instruction" or "x87/MMX/SSE register"), or nothing if it does not: by its
// mnemonic and the registers it names or uses implicitly. `handle` is the disassembler
// that decoded it, with detail on.
std::optional<std::string> FloatingPointUse(csh handle, const cs_insn &instruction);

// Disassembles code that runs at `address` from its first byte to its last. A byte that
// starts no instruction is stepped over, as a linear disassembly does. Returns the
// number of instructions; offenders get "<address> '<instruction>' (<why>)".
size_t ScanForFloatingPoint(Disassembler &disassembler, const uint8_t *code, size_t size, uint64_t address,
                            std::vector<std::string> &offenders);

// Fails the image if its code sections hold no instruction at all (nothing was checked)
// or any instruction that uses that state.
void CheckNoFloatingPoint(const std::string &name, const pecoff::PeImage &image, Report &report);

} // namespace imagecheck
