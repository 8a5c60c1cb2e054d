// The loop classifier over hand-encoded loops: which loops around a `pause` are a halt
// (and which memory operand is its flag), which are the wait for an INIT, and which are
// left to run.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <vector>

#include "Disassembler.h"
#include "WaitClassifier.h"

namespace {

using board::emulator::Width;
using board::emulator::engine::ClassifyLoop;
using board::emulator::engine::CodeBytes;
using board::emulator::engine::Disassembler;
using board::emulator::engine::LoopInfo;
using board::emulator::engine::LoopKind;

constexpr uint64_t kBase = 0x1000;

struct LoopCase {
  const char *name;
  Width width;
  std::vector<uint8_t> code; // at kBase
  uint64_t pause;            // offset of the `pause`
  LoopInfo expected;         // ripNext as an offset from kBase
};

LoopInfo Halt(int base, int64_t displacement, unsigned size, uint64_t ripNext = 0) {
  LoopInfo loop;
  loop.kind = LoopKind::Halt;
  loop.base = base;
  loop.displacement = displacement;
  loop.size = size;
  loop.ripNext = ripNext;
  return loop;
}

LoopInfo Kind(LoopKind kind) {
  LoopInfo loop;
  loop.kind = kind;
  return loop;
}

TEST(WaitClassifier, ReadsHaltsWaitsAndLoopsThatRun) {
  const std::vector<LoopCase> cases = {
      {"a failed check's halt loop on the stack",
       Width::Ia32,
       {
           0x83, 0x7C, 0x24, 0x0C, 0x00, // back: cmp dword [esp+12], 0
           0x75, 0x04,                   // jne out
           0xF3, 0x90,                   // pause
           0xEB, 0xF5,                   // jmp back
           0xC3,                         // out: ret
       },
       7,
       Halt(UC_X86_REG_ESP, 12, 4)},
      {"a halt loop on a 64-bit register",
       Width::X64,
       {
           0x48, 0x83, 0x7B, 0x28, 0x00, // back: cmp qword [rbx+0x28], 0
           0x75, 0x04,                   // jne out
           0xF3, 0x90,                   // pause
           0xEB, 0xF5,                   // jmp back
           0xC3,                         // out: ret
       },
       7,
       Halt(UC_X86_REG_RBX, 0x28, 8)},
      {"a halt loop on a RIP-relative flag",
       Width::X64,
       {
           0x80, 0x3D, 0x00, 0x01, 0x00, 0x00, 0x00, // back: cmp byte [rip+0x100], 0
           0x75, 0x04,                               // jne out
           0xF3, 0x90,                               // pause
           0xEB, 0xF3,                               // jmp back
           0xC3,                                     // out: ret
       },
       9,
       Halt(UC_X86_REG_INVALID, 0x100, 1, 7)},
      {"a flag loaded into a register first",
       Width::Ia32,
       {
           0x0F, 0xB6, 0x05, 0x00, 0x20, 0x00, 0x00, // back: movzx eax, byte [0x2000]
           0x85, 0xC0,                               // test eax, eax
           0x75, 0x05,                               // jne out
           0xF3, 0x90,                               // pause
           0x90,                                     // nop
           0xEB, 0xF0,                               // jmp back
           0xC3,                                     // out: ret
       },
       11,
       Halt(UC_X86_REG_INVALID, 0x2000, 1)},
      {"the wait for an INIT", Width::Ia32, {0xF3, 0x90, 0xEB, 0xFC}, 0, Kind(LoopKind::Dead)},
      {"a loop that counts in a register",
       Width::Ia32,
       {
           0x83, 0x7C, 0x24, 0x04, 0x00, // back: cmp dword [esp+4], 0
           0x75, 0x05,                   // jne out
           0xF3, 0x90,                   // pause
           0x49,                         // dec ecx
           0x75, 0xF4,                   // jnz back
           0xC3,                         // out: ret
       },
       7,
       Kind(LoopKind::Runs)},
      {"a loop that stores",
       Width::Ia32,
       {
           0xF3, 0x90,                         // back: pause
           0xC7, 0x00, 0x01, 0x00, 0x00, 0x00, // mov dword [eax], 1
           0xEB, 0xF6,                         // jmp back
       },
       0,
       Kind(LoopKind::Runs)},
      {"a loop that compares two places",
       Width::Ia32,
       {
           0x83, 0x38, 0x00, // back: cmp dword [eax], 0
           0x75, 0x09,       // jne out
           0x83, 0x3B, 0x00, // cmp dword [ebx], 0
           0x75, 0x04,       // jne out
           0xF3, 0x90,       // pause
           0xEB, 0xF2,       // jmp back
           0xC3,             // out: ret
       },
       10,
       Kind(LoopKind::Runs)},
      {"a flag behind a segment override",
       Width::Ia32,
       {
           0x64, 0x83, 0x3D, 0x00, 0x00, 0x00, 0x00, 0x00, // back: cmp dword fs:[0], 0
           0x75, 0x04,                                     // jne out
           0xF3, 0x90,                                     // pause
           0xEB, 0xF2,                                     // jmp back
           0xC3,                                           // out: ret
       },
       10,
       Kind(LoopKind::Runs)},
      {"a jump back further than 256 bytes",
       Width::Ia32,
       {0xF3, 0x90, 0xE9, 0x00, 0xFE, 0xFF, 0xFF}, // pause; jmp to 0x1F9 bytes before the pause
       0,
       Kind(LoopKind::Runs)},
      {"a jump forward out of the loop", Width::Ia32, {0xF3, 0x90, 0xEB, 0x10}, 0, Kind(LoopKind::Runs)},
      {"code that ends after the pause", Width::Ia32, {0xF3, 0x90}, 0, Kind(LoopKind::Runs)},
  };
  for (const LoopCase &test : cases) {
    SCOPED_TRACE(test.name);
    Disassembler disassembler(test.width);
    const CodeBytes code{test.code.data(), kBase, kBase + test.code.size()};
    const LoopInfo loop = ClassifyLoop(disassembler, code, kBase + test.pause);
    EXPECT_EQ(loop.kind, test.expected.kind);
    if (test.expected.kind == LoopKind::Halt) {
      EXPECT_EQ(loop.base, test.expected.base);
      EXPECT_EQ(loop.index, UC_X86_REG_INVALID);
      EXPECT_EQ(loop.displacement, test.expected.displacement);
      EXPECT_EQ(loop.size, test.expected.size);
      EXPECT_EQ(loop.ripNext, test.expected.ripNext == 0 ? 0 : kBase + test.expected.ripNext);
    }
  }
}

} // namespace
