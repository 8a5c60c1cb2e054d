// The x87/MMX/SSE scan of pre-memory code: which instructions it flags, each decoded from
// its bytes as the scan decodes an image's code, and how a scan walks a run of code.
#include "FloatingPointScan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using imagecheck::Disassembler;

constexpr uint16_t kIa32 = pecoff::kMachineI386;
constexpr uint16_t kX64 = pecoff::kMachineAmd64;

constexpr const char *kX87 = "x87 instruction";
constexpr const char *kState = "x87/MMX/SSE state instruction";
constexpr const char *kRegister = "x87/MMX/SSE register";

struct Case {
  uint16_t machine;
  std::vector<uint8_t> bytes;
  const char *instruction; // as capstone writes it: the bytes must decode to exactly this
  const char *use;         // why it is flagged, or nullptr for code that leaves that state alone
};

TEST(FloatingPointScan, FlagsExactlyTheInstructionsThatUseTheFloatingPointState) {
  const std::vector<Case> cases = {
      // Capstone's SSE groups hold these, yet none of them touches that state.
      {kIa32, {0xF3, 0x90}, "pause", nullptr},
      {kIa32, {0x0F, 0xAE, 0xE8}, "lfence", nullptr},
      {kIa32, {0x0F, 0xAE, 0xF0}, "mfence", nullptr},
      {kIa32, {0x0F, 0xAE, 0xF8}, "sfence", nullptr},
      {kIa32, {0x0F, 0x18, 0x08}, "prefetcht0 (%eax)", nullptr},
      {kIa32, {0x0F, 0x18, 0x00}, "prefetchnta (%eax)", nullptr},
      {kIa32, {0x0F, 0x0D, 0x08}, "prefetchw (%eax)", nullptr},
      {kIa32, {0x0F, 0xAE, 0x38}, "clflush (%eax)", nullptr},
      // Ordinary code: prefixed mnemonics, and the segment register fs, whose name starts
      // with 'f' as the x87 mnemonics do.
      {kIa32, {0xF3, 0xAB}, "rep stosl %eax, %es:(%edi)", nullptr},
      {kIa32, {0xF0, 0x0F, 0xC1, 0x01}, "lock xaddl %eax, (%ecx)", nullptr},
      {kIa32, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, "movl %fs:0, %eax", nullptr},
      {kIa32, {0x0F, 0xA0}, "pushl %fs", nullptr},
      {kIa32, {0x0F, 0xA2}, "cpuid", nullptr},
      {kIa32, {0xE6, 0x80}, "outb %al, $0x80", nullptr},
      {kX64, {0x0F, 0xAE, 0xE8}, "lfence", nullptr},
      {kX64, {0x4C, 0x89, 0xC0}, "movq %r8, %rax", nullptr},
      // x87, and the instructions that save or leave its state.
      {kIa32, {0xD9, 0xE8}, "fld1", kX87},
      {kIa32, {0xD9, 0x00}, "flds (%eax)", kX87},
      {kIa32, {0xDB, 0xE3}, "fninit", kX87},
      {kIa32, {0xD9, 0x38}, "fnstcw (%eax)", kX87},
      {kIa32, {0x0F, 0xAE, 0x00}, "fxsave (%eax)", kX87},
      {kIa32, {0x0F, 0x0E}, "femms", kX87},
      // The state without one of its registers named.
      {kIa32, {0x9B}, "wait", kState},
      {kIa32, {0x0F, 0x77}, "emms", kState},
      {kIa32, {0x0F, 0xAE, 0x10}, "ldmxcsr (%eax)", kState},
      {kIa32, {0x0F, 0xAE, 0x18}, "stmxcsr (%eax)", kState},
      {kIa32, {0xC5, 0xF8, 0x77}, "vzeroupper", kState},
      {kIa32, {0xC5, 0xFC, 0x77}, "vzeroall", kState},
      // MMX, SSE, AVX and AVX-512 registers, as a source, a destination or both.
      {kIa32, {0x0F, 0x6E, 0xC0}, "movd %eax, %mm0", kRegister},
      {kIa32, {0x0F, 0x7F, 0x00}, "movq %mm0, (%eax)", kRegister},
      {kIa32, {0x0F, 0x28, 0xC1}, "movaps %xmm1, %xmm0", kRegister},
      {kIa32, {0x66, 0x0F, 0xEF, 0xC0}, "pxor %xmm0, %xmm0", kRegister},
      {kIa32, {0xC5, 0xFC, 0x28, 0xC1}, "vmovaps %ymm1, %ymm0", kRegister},
      {kIa32, {0x62, 0xF1, 0x7C, 0x48, 0x28, 0xC1}, "vmovaps %zmm1, %zmm0", kRegister},
      {kIa32, {0xC5, 0xF8, 0x90, 0xC1}, "kmovw %k1, %k0", kRegister},
      {kX64, {0x66, 0x48, 0x0F, 0x7E, 0xC0}, "movd %xmm0, %rax", kRegister},
      {kX64, {0x45, 0x0F, 0x28, 0xC8}, "movaps %xmm8, %xmm9", kRegister},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.instruction);
    Disassembler disassembler(test.machine);
    const uint8_t *code = test.bytes.data();
    size_t size = test.bytes.size();
    uint64_t address = 0;
    ASSERT_TRUE(disassembler.Next(code, size, address));
    const cs_insn &instruction = disassembler.Instruction();
    std::string text = instruction.mnemonic;
    if (instruction.op_str[0] != '\0') {
      text += std::string(" ") + instruction.op_str;
    }
    ASSERT_EQ(text, test.instruction);
    ASSERT_EQ(size, 0u) << "the bytes hold more than the one instruction";

    std::optional<std::string> use = imagecheck::FloatingPointUse(disassembler.Handle(), instruction);
    if (test.use == nullptr) {
      EXPECT_EQ(use, std::nullopt);
    } else {
      EXPECT_EQ(use, test.use);
    }
  }
}

// A scan goes through code to its last byte: bytes that start no instruction are stepped
// over one at a time and the instructions after them still found, at their addresses.
TEST(FloatingPointScan, WalksPastBytesThatStartNoInstruction) {
  const std::vector<uint8_t> code = {
      0x90,             // 0x1000 nop
      0x06,             // 0x1001 no instruction in 64-bit code
      0xD9, 0xE8,       // 0x1002 fld1
      0x0F, 0x28, 0xC1, // 0x1004 movaps %xmm1, %xmm0
      0xC3,             // 0x1007 ret
      0x0F, 0x28,       // 0x1008 a movaps cut short by the end of the code
  };
  Disassembler disassembler(kX64);
  std::vector<std::string> offenders;
  EXPECT_EQ(imagecheck::ScanForFloatingPoint(disassembler, code.data(), code.size(), 0x1000, offenders), 4u);
  EXPECT_EQ(offenders, (std::vector<std::string>{"0x1002 'fld1' (x87 instruction)",
                                                 "0x1004 'movaps %xmm1, %xmm0' (x87/MMX/SSE register)"}));
}

} // namespace
