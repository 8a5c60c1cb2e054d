// What the loop around a `pause` is, read from its instructions: a failed check's halt
// loop, the wait for an INIT, or a loop that is left to run. Works over code bytes
// alone; the engine's pause watch (WaitClassifier.cpp) decides when to ask and what a
// recognised loop does. Internal to the engine.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

#include "Disassembler.h"

namespace board::emulator::engine {

enum class LoopKind {
  Runs, // anything else: a counting loop, a loop with a store or a call, a poll of two places
  Halt, // compares one memory location and writes nothing: a failed check's halt loop
  Dead, // reads no memory at all: the wait for an INIT
};

struct LoopInfo {
  LoopKind kind = LoopKind::Runs;
  // Halt: the flag's memory operand, its registers in Unicorn's names.
  int base = UC_X86_REG_INVALID;
  int index = UC_X86_REG_INVALID;
  int scale = 1;
  int64_t displacement = 0;
  uint64_t ripNext = 0; // for a RIP-relative flag: the address after its instruction
  unsigned size = 0;
};

// Reads the loop around the `pause` at `pause` in `code`. The loop is the instructions
// from the target of the first backward jump (at most 256 bytes back, within 8
// instructions of the `pause`) through that jump, and must pass through the `pause`.
// Only comparisons, loads into registers, `pause`, `nop` and jumps may be in it, and at
// most one memory operand, with no segment override and with address registers the
// engine can read.
LoopInfo ClassifyLoop(Disassembler &disassembler, const CodeBytes &code, uint64_t pause);

} // namespace board::emulator::engine
