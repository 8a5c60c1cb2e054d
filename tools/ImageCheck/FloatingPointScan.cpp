#include "FloatingPointScan.h"

#include "Formatting.h"
#include "Text.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace imagecheck {

using board::Hex;

namespace {

// Instructions that touch the x87, MMX or SSE/AVX state without naming one of its registers.
bool isStateMnemonic(std::string_view mnemonic) {
  static const std::set<std::string, std::less<>> kStateMnemonics = {
      "wait", "emms", "ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "vzeroupper", "vzeroall"};
  return kStateMnemonics.contains(mnemonic);
}

// Registers of that state, by capstone's names: st and st(0)-st(7), fp0-fp7, the x87
// status and control words (fpsw, fpcw), mm0-mm7, xmmN, ymmN, zmmN and the AVX-512
// mask registers k0-k7.
bool isStateRegisterName(std::string_view name) {
  auto oneOctalDigit = [](std::string_view rest) {
    return rest.size() == 1 && rest[0] >= '0' && rest[0] <= '7';
  };
  auto number = [](std::string_view rest) {
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (name == "st" || name == "fpsw" || name == "fpcw") {
    return true;
  }
  if (name.starts_with("st(") && name.ends_with(")")) {
    return oneOctalDigit(name.substr(3, name.size() - 4));
  }
  if (name.starts_with("fp") || name.starts_with("mm")) {
    return oneOctalDigit(name.substr(2));
  }
  if (name.size() > 3 && (name[0] == 'x' || name[0] == 'y' || name[0] == 'z') && name.substr(1, 2) == "mm") {
    return number(name.substr(3));
  }
  return name.starts_with("k") && oneOctalDigit(name.substr(1));
}

bool isStateRegister(csh handle, unsigned reg) {
  const char *name = cs_reg_name(handle, reg);
  return name != nullptr && isStateRegisterName(name);
}

} // namespace

Disassembler::Disassembler(uint16_t machine) {
  cs_mode mode = machine == pecoff::kMachineAmd64 ? CS_MODE_64 : CS_MODE_32;
  if (cs_err error = cs_open(CS_ARCH_X86, mode, &handle_); error != CS_ERR_OK) {
    throw std::runtime_error(std::string("cannot start the disassembler: ") + cs_strerror(error));
  }
  cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
  cs_option(handle_, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
  instruction_ = cs_malloc(handle_);
}

Disassembler::~Disassembler() {
  cs_free(instruction_, 1);
  cs_close(&handle_);
}

bool Disassembler::Next(const uint8_t *&code, size_t &size, uint64_t &address) {
  return cs_disasm_iter(handle_, &code, &size, &address, instruction_);
}

// Capstone's instruction groups are no guide: they put instructions that leave that
// state alone (pause, the fences, prefetches) in the SSE groups.
std::optional<std::string> FloatingPointUse(csh handle, const cs_insn &instruction) {
  // The mnemonic after any prefixes ("rep stosl", "lock xaddl").
  std::string_view mnemonic = instruction.mnemonic;
  mnemonic = mnemonic.substr(mnemonic.rfind(' ') == std::string_view::npos ? 0 : mnemonic.rfind(' ') + 1);
  // Every x87 instruction, and only those (with FXSAVE/FXRSTOR and FEMMS that save or
  // leave that state), has a mnemonic beginning with 'f'.
  if (mnemonic.starts_with('f')) {
    return "x87 instruction";
  }
  if (isStateMnemonic(mnemonic)) {
    return "x87/MMX/SSE state instruction";
  }
  const cs_detail &detail = *instruction.detail;
  std::vector<unsigned> registers(detail.regs_read, detail.regs_read + detail.regs_read_count);
  registers.insert(registers.end(), detail.regs_write, detail.regs_write + detail.regs_write_count);
  for (uint8_t index = 0; index < detail.x86.op_count; ++index) {
    const cs_x86_op &operand = detail.x86.operands[index];
    if (operand.type == X86_OP_REG) {
      registers.push_back(operand.reg);
    } else if (operand.type == X86_OP_MEM) {
      registers.push_back(operand.mem.base);
      registers.push_back(operand.mem.index);
    }
  }
  if (std::any_of(registers.begin(), registers.end(),
                  [&](unsigned reg) { return isStateRegister(handle, reg); })) {
    return "x87/MMX/SSE register";
  }
  return std::nullopt;
}

size_t ScanForFloatingPoint(Disassembler &disassembler, const uint8_t *code, size_t size, uint64_t address,
                            std::vector<std::string> &offenders) {
  size_t instructions = 0;
  while (size > 0) {
    if (!disassembler.Next(code, size, address)) {
      ++code;
      --size;
      ++address;
      continue;
    }
    ++instructions;
    const cs_insn &instruction = disassembler.Instruction();
    if (std::optional<std::string> use = FloatingPointUse(disassembler.Handle(), instruction)) {
      std::string text = instruction.mnemonic;
      if (instruction.op_str[0] != '\0') {
        text += std::string(" ") + instruction.op_str;
      }
      offenders.push_back(Hex(instruction.address) + " '" + text + "' (" + *use + ")");
    }
  }
  return instructions;
}

void CheckNoFloatingPoint(const std::string &name, const pecoff::PeImage &image, Report &report) {
  Disassembler disassembler(image.Machine());
  size_t instructions = 0;
  std::vector<std::string> offenders;
  // The code's bytes as the file holds them, not a layout of the whole image: a
  // SizeOfImage of gigabytes (a section claiming that much memory) allocates nothing here.
  for (const pecoff::Section &section : image.Sections()) {
    if (section.IsCode()) {
      instructions += ScanForFloatingPoint(disassembler, image.Bytes().data() + section.pointerToRawData,
                                           section.FileBackedSize(),
                                           image.ImageBase() + section.virtualAddress, offenders);
    }
  }
  if (instructions == 0) {
    report.Fail(name, "has no instructions in a code section to check for x87/MMX/SSE use");
  } else if (!offenders.empty()) {
    report.Fail(name, "code uses x87/MMX/SSE, which pre-memory code may not: " +
                          std::to_string(offenders.size()) + " instruction(s): " + ListPlaces(offenders));
  }
}

} // namespace imagecheck
