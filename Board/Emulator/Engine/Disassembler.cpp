// Capstone's reading of x86 code: one handle with operand details, one in AT&T syntax.
#include "Disassembler.h"

#include <stdexcept>

namespace board::emulator::engine {

Disassembler::Disassembler(Width width) {
  const cs_mode mode = width == Width::Ia32 ? CS_MODE_32 : CS_MODE_64;
  if (cs_open(CS_ARCH_X86, mode, &detail_) != CS_ERR_OK || cs_open(CS_ARCH_X86, mode, &print_) != CS_ERR_OK) {
    throw std::runtime_error("capstone: cannot open an x86 disassembler");
  }
  cs_option(detail_, CS_OPT_DETAIL, CS_OPT_ON);
  cs_option(print_, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
  // The detail option is switched on before cs_malloc, so insn_ gets the operand-detail buffer
  // that callers read through insn->detail.
  insn_ = cs_malloc(detail_);
  printInsn_ = cs_malloc(print_);
}

Disassembler::~Disassembler() {
  cs_free(insn_, 1);
  cs_free(printInsn_, 1);
  cs_close(&detail_);
  cs_close(&print_);
}

const cs_insn *Disassembler::Decode(const CodeBytes &code, uint64_t address) {
  // Contains compares with unsigned wraparound, so an address below base also fails. For example,
  // with base 0x1000 and end 0x2000, address 0xFFF wraps to a huge difference.
  if (!code.Contains(address)) {
    return nullptr;
  }
  const uint8_t *bytes = code.At(address);
  // Only the bytes up to end are offered, so an instruction is never read past the code.
  // cs_disasm_iter advances these locals, not the caller's values.
  size_t size = code.end - address;
  return cs_disasm_iter(detail_, &bytes, &size, &address, insn_) ? insn_ : nullptr;
}

std::pair<std::string, size_t> Disassembler::Print(const CodeBytes &code, uint64_t address) {
  if (!code.Contains(address)) {
    return {"", 0};
  }
  const uint8_t *bytes = code.At(address);
  size_t size = code.end - address;
  if (!cs_disasm_iter(print_, &bytes, &size, &address, printInsn_)) {
    return {"", 0};
  }
  std::string text = printInsn_->mnemonic;
  // An instruction with no operands, such as "ret", gets no trailing space.
  if (printInsn_->op_str[0] != '\0') {
    text += ' ';
    text += printInsn_->op_str;
  }
  return {text, printInsn_->size};
}

} // namespace board::emulator::engine
