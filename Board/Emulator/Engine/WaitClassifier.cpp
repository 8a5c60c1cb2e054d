// Waits: which loops around a `pause` are a failed check's halt loop or the wait for an
// INIT (read from the code), and what the engine does when its pause watch (in the code
// hook, RunLoop.cpp) stops at one.
#include "WaitClassifier.h"

#include <utility>

#include "UnicornEngine.h"
#include "Values.h"

namespace board::emulator::engine {
namespace {

// Capstone's names of the address registers, in Unicorn's.
int UnicornRegister(x86_reg reg) {
  static const std::pair<x86_reg, int> kMap[] = {
      {X86_REG_EAX, UC_X86_REG_EAX}, {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ECX, UC_X86_REG_ECX},
      {X86_REG_EDX, UC_X86_REG_EDX}, {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI},
      {X86_REG_EBP, UC_X86_REG_EBP}, {X86_REG_ESP, UC_X86_REG_ESP}, {X86_REG_RAX, UC_X86_REG_RAX},
      {X86_REG_RBX, UC_X86_REG_RBX}, {X86_REG_RCX, UC_X86_REG_RCX}, {X86_REG_RDX, UC_X86_REG_RDX},
      {X86_REG_RSI, UC_X86_REG_RSI}, {X86_REG_RDI, UC_X86_REG_RDI}, {X86_REG_RBP, UC_X86_REG_RBP},
      {X86_REG_RSP, UC_X86_REG_RSP}, {X86_REG_R8, UC_X86_REG_R8},   {X86_REG_R9, UC_X86_REG_R9},
      {X86_REG_R10, UC_X86_REG_R10}, {X86_REG_R11, UC_X86_REG_R11}, {X86_REG_R12, UC_X86_REG_R12},
      {X86_REG_R13, UC_X86_REG_R13}, {X86_REG_R14, UC_X86_REG_R14}, {X86_REG_R15, UC_X86_REG_R15},
  };
  for (const auto &[from, to] : kMap) {
    if (from == reg) {
      return to;
    }
  }
  return UC_X86_REG_INVALID;
}

// The instructions a waiting loop may hold.
bool Allowed(const Disassembler &disassembler, const cs_insn *insn) {
  switch (insn->id) {
  case X86_INS_PAUSE:
  case X86_INS_NOP:
  case X86_INS_CMP:
  case X86_INS_TEST:
    return true;
  case X86_INS_MOV:
  case X86_INS_MOVZX:
  case X86_INS_MOVSX:
  case X86_INS_MOVSXD:
    return insn->detail->x86.op_count == 2 && insn->detail->x86.operands[0].type == X86_OP_REG;
  default:
    return disassembler.InGroup(insn, X86_GRP_JUMP);
  }
}

} // namespace

LoopInfo ClassifyLoop(Disassembler &disassembler, const CodeBytes &code, uint64_t pause) {
  LoopInfo runs;

  // The loop's top: the target of the first backward jump after the `pause`.
  uint64_t top = kNoAddress;
  uint64_t end = 0;
  uint64_t at = pause;
  for (int i = 0; i < 8 && top == kNoAddress; i++) {
    const cs_insn *insn = disassembler.Decode(code, at);
    if (insn == nullptr || !Allowed(disassembler, insn)) {
      return runs;
    }
    if (disassembler.InGroup(insn, X86_GRP_JUMP)) {
      const cs_x86 &x86 = insn->detail->x86;
      if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) {
        return runs;
      }
      const auto target = static_cast<uint64_t>(x86.operands[0].imm);
      if (target <= pause && pause - target <= 256) {
        top = target;
        end = insn->address + insn->size;
      } else if (insn->id == X86_INS_JMP) {
        return runs;
      }
    }
    at = insn->address + insn->size;
  }
  if (top == kNoAddress) {
    return runs;
  }

  // The loop's memory operands, from its top through that jump.
  LoopInfo loop;
  unsigned reads = 0;
  bool throughPause = false;
  for (at = top; at < end;) {
    const cs_insn *insn = disassembler.Decode(code, at);
    if (insn == nullptr || !Allowed(disassembler, insn)) {
      return runs;
    }
    throughPause = throughPause || insn->address == pause;
    const cs_x86 &x86 = insn->detail->x86;
    for (uint8_t i = 0; i < x86.op_count && insn->id != X86_INS_NOP; i++) {
      const cs_x86_op &op = x86.operands[i];
      if (op.type != X86_OP_MEM) {
        continue;
      }
      reads++;
      if (op.mem.segment != X86_REG_INVALID) {
        return runs;
      }
      loop.size = op.size;
      loop.displacement = op.mem.disp;
      loop.scale = op.mem.scale;
      loop.base = UnicornRegister(op.mem.base);
      loop.index = UnicornRegister(op.mem.index);
      if (op.mem.base == X86_REG_RIP) {
        loop.ripNext = insn->address + insn->size;
      } else if ((op.mem.base != X86_REG_INVALID && loop.base == UC_X86_REG_INVALID) ||
                 (op.mem.index != X86_REG_INVALID && loop.index == UC_X86_REG_INVALID)) {
        return runs;
      }
    }
    at = insn->address + insn->size;
  }
  if (at != end || !throughPause || reads > 1) {
    return runs;
  }
  loop.kind = reads == 0 ? LoopKind::Dead : LoopKind::Halt;
  return loop;
}

// --- What the engine does with a loop it stopped at ------------------------------------

void UnicornEngine::HandlePause(uint64_t address) {
  LoopInfo &loop = ReadLoop(address);
  switch (loop.kind) {
  case LoopKind::Runs:
    return;
  case LoopKind::Dead:
    throw ProcessorStuck();
  case LoopKind::Halt:
    break;
  }
  const uint64_t flag = FlagAddress(loop);
  const Region *region = memory_.Find(flag);
  if (region == nullptr || region->Host() == nullptr) {
    // A poll of a device: it may change; let the loop run for the rest of this call
    // (the same loop may wait on memory when its registers differ).
    polls_.insert(address);
    return;
  }
  pauseArmed_ = false;
  if (!halt_ || !halt_()) {
    if (debugger_ != nullptr && DebuggerReleases(address, flag, loop.size)) {
      return; // the loop reads its flag and goes on
    }
    throw ModuleHalted();
  }
  Store(flag, 1, loop.size, "the flag of a released halt loop");
}

uint64_t UnicornEngine::FlagAddress(const LoopInfo &loop) const {
  uint64_t address = static_cast<uint64_t>(loop.displacement);
  if (loop.ripNext != 0) {
    address += loop.ripNext;
  } else if (loop.base != UC_X86_REG_INVALID) {
    address += ReadRegister(loop.base);
  }
  if (loop.index != UC_X86_REG_INVALID) {
    address += ReadRegister(loop.index) * static_cast<uint64_t>(loop.scale);
  }
  return width_ == Width::Ia32 ? address & 0xFFFFFFFF : address;
}

LoopInfo &UnicornEngine::ReadLoop(uint64_t address) {
  auto it = loops_.find(address);
  if (it == loops_.end()) {
    it = loops_.emplace(address, ClassifyLoop(disassembler_, ModuleCode(address), address)).first;
  }
  return it->second;
}

} // namespace board::emulator::engine
