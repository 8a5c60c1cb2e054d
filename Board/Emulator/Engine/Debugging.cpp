// A debugger on the engine (Debugger.h): setting it, the stops the run makes for it and
// the stopped processor it reads and writes. The code hook asks it before each
// instruction (RunLoop.cpp); the pause watch asks it to release a halt
// (WaitClassifier.cpp).
#include <array>

#include "UnicornEngine.h"
#include "UnicornCheck.h"

namespace board::emulator::engine {
namespace {

constexpr size_t kDebugRegisters = static_cast<size_t>(DebugRegister::Gs) + 1;

// Unicorn's register of each DebugRegister, by width (UC_X86_REG_INVALID: none).
constexpr std::array<int, kDebugRegisters> kIa32Ids = {
    UC_X86_REG_EAX,     UC_X86_REG_EBX,     UC_X86_REG_ECX,     UC_X86_REG_EDX,     UC_X86_REG_ESI,
    UC_X86_REG_EDI,     UC_X86_REG_EBP,     UC_X86_REG_ESP,     UC_X86_REG_INVALID, UC_X86_REG_INVALID,
    UC_X86_REG_INVALID, UC_X86_REG_INVALID, UC_X86_REG_INVALID, UC_X86_REG_INVALID, UC_X86_REG_INVALID,
    UC_X86_REG_INVALID, UC_X86_REG_EIP,     UC_X86_REG_EFLAGS,  UC_X86_REG_CS,      UC_X86_REG_SS,
    UC_X86_REG_DS,      UC_X86_REG_ES,      UC_X86_REG_FS,      UC_X86_REG_GS};
constexpr std::array<int, kDebugRegisters> kX64Ids = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_RFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};

bool IsSegment(DebugRegister reg) {
  return reg >= DebugRegister::Cs;
}

} // namespace

class UnicornEngine::StoppedTarget final : public DebugTarget {
public:
  explicit StoppedTarget(UnicornEngine &engine) : engine_(engine) {}

  Width ProcessorWidth() const override { return engine_.width_; }

  uint64_t ReadRegister(DebugRegister reg) const override {
    const int id = Id(reg);
    if (id == UC_X86_REG_INVALID) {
      return 0;
    }
    uint64_t value = engine_.ReadRegister(id);
    return IsSegment(reg) ? value & 0xFFFF : value;
  }

  bool WriteRegister(DebugRegister reg, uint64_t value) override {
    const int id = Id(reg);
    if (id == UC_X86_REG_INVALID) {
      return false;
    }
    if (IsSegment(reg)) {
      // The engines run flat: the selectors they hold are the only ones there are.
      return value == ReadRegister(reg);
    }
    if (engine_.width_ == Width::Ia32 && value > 0xFFFFFFFF) {
      return false;
    }
    engine_.WriteRegister(id, value);
    return true;
  }

  bool ReadMemory(uint64_t address, void *out, size_t size) const override {
    if (engine_.memory_.Read(address, out, size)) {
      return true;
    }
    // The engine's own pages (the trap slots' `ret`s, the GDT) are plain memory too.
    if (address - kEnginePages < kEnginePagesSize && size <= kEnginePagesSize - (address - kEnginePages)) {
      return uc_mem_read(engine_.uc_, address, out, size) == UC_ERR_OK;
    }
    return false;
  }

  bool WriteMemory(uint64_t address, const void *in, size_t size) override {
    const uint64_t end = address + size;
    if (end < address) {
      return false;
    }
    for (uint64_t at = address; at < end;) {
      const Region *region = engine_.memory_.Find(at);
      if (region == nullptr || region->Host() == nullptr || !region->writable) {
        return false;
      }
      at = region->End();
    }
    return engine_.memory_.Write(address, in, size);
  }

  std::string Describe(uint64_t address) const override { return engine_.Describe(address); }

private:
  int Id(DebugRegister reg) const {
    const auto index = static_cast<size_t>(reg);
    if (index >= kDebugRegisters) {
      return UC_X86_REG_INVALID;
    }
    return engine_.width_ == Width::Ia32 ? kIa32Ids[index] : kX64Ids[index];
  }

  UnicornEngine &engine_;
};

void UnicornEngine::SetDebugger(Debugger *debugger) {
  debugger_ = debugger;
  debugSkip_ = kNoAddress;
  if (debugger != nullptr && depth_ > 0) {
    EnterPrecise(); // set from inside a call: the rest of it runs precisely
  }
}

void UnicornEngine::StopForDebugger(const DebugStop &stop) {
  Debugger *debugger = debugger_;
  if (debugger == nullptr) {
    return;
  }
  WriteRegister(PcId(), stop.pc);
  StoppedTarget target(*this);
  try {
    debugger->Stopped(target, stop);
  } catch (...) {
    endShown_ = true; // the debugger ended the run itself
    throw;
  }
  debugSkip_ = ReadPc();
}

bool UnicornEngine::DebuggerReleases(uint64_t pause, uint64_t flag, unsigned bytes) {
  DebugStop stop;
  stop.kind = DebugStop::Kind::Halt;
  stop.pc = pause;
  stop.reason = "the halt loop of a failed check at " + Describe(pause) + " (its flag at " + Hex(flag) + ")";
  stop.flag = flag;
  stop.flagBytes = bytes;
  StopForDebugger(stop);
  uint64_t value = 0;
  if (memory_.Read(flag, &value, bytes) && value != 0) {
    return true;
  }
  endShown_ = true;
  return false;
}

void UnicornEngine::ShowEnd(const RunEnded &end) {
  if (debugger_ == nullptr || endShown_) {
    return;
  }
  endShown_ = true;
  // The ends that are no fault of module code's: the board reset, the power went, the
  // operator is waited for. A halt was shown at its loop.
  if (dynamic_cast<const BoardReset *>(&end) != nullptr || dynamic_cast<const PowerCut *>(&end) != nullptr ||
      dynamic_cast<const WaitingForOperator *>(&end) != nullptr ||
      dynamic_cast<const ModuleHalted *>(&end) != nullptr) {
    return;
  }
  DebugStop stop;
  stop.kind =
      dynamic_cast<const ProcessorStuck *>(&end) != nullptr ? DebugStop::Kind::Stuck : DebugStop::Kind::Fault;
  stop.pc = ReadPc();
  stop.reason = end.what();
  StopForDebugger(stop);
}

} // namespace board::emulator::engine
