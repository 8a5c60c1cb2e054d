// How a module's run ends on the board other than by returning: a failed check that
// halts, a reset of the board, or a processor left waiting for an INIT. The board
// throws one of these from inside the module's call; whoever started the module (a
// test, the boot sequencer) catches it. Module code has no destructors to run, so
// unwinding through it leaves nothing behind.
#pragma once

#include <stdexcept>
#include <string>

namespace board {

class RunEnded : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A failed check halted the module in its dead loop.
class ModuleHalted : public RunEnded {
public:
  ModuleHalted() : RunEnded("module halted in the dead loop of a failed check") {}
};

// The board was reset; the boot ends here.
class BoardReset : public RunEnded {
public:
  enum class Kind { Cold, Warm, PowerCycle, CpuInit };
  explicit BoardReset(Kind kind) : RunEnded("board reset"), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

// A reset kind as reports name it: cold, warm, power-cycle, cpu-init.
inline const char *ResetKindName(BoardReset::Kind kind) {
  switch (kind) {
  case BoardReset::Kind::Cold:
    return "cold";
  case BoardReset::Kind::Warm:
    return "warm";
  case BoardReset::Kind::PowerCycle:
    return "power-cycle";
  case BoardReset::Kind::CpuInit:
    return "cpu-init";
  }
  return "?";
}

// The processor waits in a dead loop for something that never comes.
class ProcessorStuck : public RunEnded {
public:
  ProcessorStuck() : RunEnded("processor waits in a dead loop with nothing to end it") {}
};

// The boot stopped at a prompt, polling the console for a key nobody has pressed: the
// operator is waited for.
class WaitingForOperator : public RunEnded {
public:
  WaitingForOperator() : RunEnded("waiting for the operator: the console is polled and no key is pressed") {}
};

// Module code used the board in a way the firmware interfaces do not allow (a service
// this board does not provide, a pool block freed twice, a priority lowered by a raise).
class BoardFault : public RunEnded {
public:
  explicit BoardFault(const std::string &what) : RunEnded(what) {}
};

// The power went (a cut the board was asked to make): CMOS and flash keep what was
// written before it, nothing else does.
class PowerCut : public RunEnded {
public:
  explicit PowerCut(const std::string &what) : RunEnded(what) {}
};

// How a run ended, as the record of a boot names it: "reset <kind>", "halted", "stuck",
// "waiting for the operator", "power cut" or "fault".
inline std::string RunEndName(const RunEnded &end) {
  if (const auto *reset = dynamic_cast<const BoardReset *>(&end)) {
    return std::string("reset ") + ResetKindName(reset->kind());
  }
  if (dynamic_cast<const ModuleHalted *>(&end) != nullptr) {
    return "halted";
  }
  if (dynamic_cast<const ProcessorStuck *>(&end) != nullptr) {
    return "stuck";
  }
  if (dynamic_cast<const WaitingForOperator *>(&end) != nullptr) {
    return "waiting for the operator";
  }
  if (dynamic_cast<const PowerCut *>(&end) != nullptr) {
    return "power cut";
  }
  return "fault";
}

} // namespace board
