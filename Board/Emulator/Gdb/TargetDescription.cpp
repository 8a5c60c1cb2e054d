/*
 * Defines the register tables of both widths and the target.xml built from them. RegistersOf picks
 * the table whose order numbers the registers. TargetXml walks that same table, so each <reg> it
 * emits sits at the place `g` and `p N` use. Each register's gdb type comes from TypeOf. The x87
 * rows are shared by both tables through one macro and carry no engine register.
 */
#include "TargetDescription.h"

#include <array>

namespace board::emulator::gdb {
namespace {

using R = DebugRegister;

// Module code runs with no x87 state of its own: these registers are shown as zeros.
#define X87_REGISTERS                                                                                        \
  {"st0", 10, std::nullopt}, {"st1", 10, std::nullopt}, {"st2", 10, std::nullopt},                           \
      {"st3", 10, std::nullopt}, {"st4", 10, std::nullopt}, {"st5", 10, std::nullopt},                       \
      {"st6", 10, std::nullopt}, {"st7", 10, std::nullopt}, {"fctrl", 4, std::nullopt},                      \
      {"fstat", 4, std::nullopt}, {"ftag", 4, std::nullopt}, {"fiseg", 4, std::nullopt},                     \
      {"fioff", 4, std::nullopt}, {"foseg", 4, std::nullopt}, {"fooff", 4, std::nullopt}, {                  \
    "fop", 4, std::nullopt                                                                                   \
  }

// IA32 order: the eight general registers, eip, eflags, then the six segment registers as 4-byte
// values, then the 16 x87 rows, 32 in all; a row's index is its gdb number, so eip is register 8.
const RemoteRegister kIa32[] = {
    {"eax", 4, R::Ax}, {"ecx", 4, R::Cx}, {"edx", 4, R::Dx}, {"ebx", 4, R::Bx}, {"esp", 4, R::Sp},
    {"ebp", 4, R::Bp}, {"esi", 4, R::Si}, {"edi", 4, R::Di}, {"eip", 4, R::Ip}, {"eflags", 4, R::Flags},
    {"cs", 4, R::Cs},  {"ss", 4, R::Ss},  {"ds", 4, R::Ds},  {"es", 4, R::Es},  {"fs", 4, R::Fs},
    {"gs", 4, R::Gs},  X87_REGISTERS,
};

// X64 order differs from IA32: rbx precedes rcx, and r8 to r15 follow rsp. `g` therefore sends 17
// registers of 8 bytes, then 7 of 4 (eflags and the segment registers), then the x87 rows.
const RemoteRegister kX64[] = {
    {"rax", 8, R::Ax},  {"rbx", 8, R::Bx},  {"rcx", 8, R::Cx},       {"rdx", 8, R::Dx},  {"rsi", 8, R::Si},
    {"rdi", 8, R::Di},  {"rbp", 8, R::Bp},  {"rsp", 8, R::Sp},       {"r8", 8, R::R8},   {"r9", 8, R::R9},
    {"r10", 8, R::R10}, {"r11", 8, R::R11}, {"r12", 8, R::R12},      {"r13", 8, R::R13}, {"r14", 8, R::R14},
    {"r15", 8, R::R15}, {"rip", 8, R::Ip},  {"eflags", 4, R::Flags}, {"cs", 4, R::Cs},   {"ss", 4, R::Ss},
    {"ds", 4, R::Ds},   {"es", 4, R::Es},   {"fs", 4, R::Fs},        {"gs", 4, R::Gs},   X87_REGISTERS,
};

#undef X87_REGISTERS

// True only for fctrl through fop, the rows with no engine register and 4 bytes; st0 to st7 are 10
// bytes. Example: fstat gives true, st3 gives false, and eflags has a register so gives false.
bool IsX87Control(const RemoteRegister &reg) {
  return !reg.reg && reg.bytes == 4;
}

// gdb's type of each register, by name: the pointers as pointers, the flags as flags.
std::string TypeOf(const RemoteRegister &reg) {
  const std::string name = reg.name;
  if (name == "eip" || name == "rip") {
    return "code_ptr";
  }
  if (name == "esp" || name == "ebp" || name == "rsp" || name == "rbp") {
    return "data_ptr";
  }
  if (name == "eflags") {
    return "i386_eflags";
  }
  // Only x87 rows reach here without a register: the 4-byte control words as int, the 10-byte
  // stack registers as i387_ext.
  if (!reg.reg) {
    return IsX87Control(reg) ? "int" : "i387_ext";
  }
  // Every other mapped register, the segment registers included, is a plain integer of its width:
  // rax gives int64, cs gives int32.
  return reg.bytes == 8 ? "int64" : "int32";
}

} // namespace

// The span refers to a static table, so it stays valid for the program's whole run.
std::span<const RemoteRegister> RegistersOf(Width width) {
  return width == Width::Ia32 ? std::span<const RemoteRegister>(kIa32)
                              : std::span<const RemoteRegister>(kX64);
}

const char *ArchitectureName(Width width) {
  return width == Width::Ia32 ? "i386" : "i386:x86-64";
}

std::string TargetXml(Width width) {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                    "<target version=\"1.0\">\n<architecture>";
  xml += ArchitectureName(width);
  // The board runs firmware, not an operating system: gdb assumes none (and so takes the
  // modules' list from the board, qXfer:libraries).
  xml += "</architecture>\n<osabi>none</osabi>\n<feature name=\"org.gnu.gdb.i386.core\">\n";
  // The i386_eflags type that TypeOf names is defined here, before the registers that use it; each
  // field is one bit, its start equal to its end.
  xml += "<flags id=\"i386_eflags\" size=\"4\">\n";
  static const std::array<std::pair<const char *, int>, 16> kFlags = {{{"CF", 0},
                                                                       {"PF", 2},
                                                                       {"AF", 4},
                                                                       {"ZF", 6},
                                                                       {"SF", 7},
                                                                       {"TF", 8},
                                                                       {"IF", 9},
                                                                       {"DF", 10},
                                                                       {"OF", 11},
                                                                       {"NT", 14},
                                                                       {"RF", 16},
                                                                       {"VM", 17},
                                                                       {"AC", 18},
                                                                       {"VIF", 19},
                                                                       {"VIP", 20},
                                                                       {"ID", 21}}};
  for (const auto &[name, bit] : kFlags) {
    xml += "  <field name=\"" + std::string(name) + "\" start=\"" + std::to_string(bit) + "\" end=\"" +
           std::to_string(bit) + "\"/>\n";
  }
  xml += "</flags>\n";
  // Registers go out in RegistersOf order, which gives them their numbers. bitsize is bytes times
  // 8, so st0 gets 80. The x87 control words join the float group.
  for (const RemoteRegister &reg : RegistersOf(width)) {
    xml += "<reg name=\"" + std::string(reg.name) + "\" bitsize=\"" + std::to_string(reg.bytes * 8) +
           "\" type=\"" + TypeOf(reg) + "\"" + (IsX87Control(reg) ? " group=\"float\"" : "") + "/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

} // namespace board::emulator::gdb
