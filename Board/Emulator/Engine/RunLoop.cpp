// Calls into module code and the run loop around Unicorn: a call's frame and registers,
// nested calls from inside a service, the step budget, the return trap, service traps,
// and the hooks that stop a run (the code hook with its pause watch, memory faults, CPU
// exceptions).
#include "UnicornEngine.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "CallingConvention.h"
#include "FaultReport.h"
#include "UnicornCheck.h"

namespace board::emulator::engine {

// The argument readers' view of module memory: the engine's Load, whose failure is a
// fault of the module's call.
class UnicornEngine::ServiceMemory final : public ArgumentMemory {
public:
  explicit ServiceMemory(UnicornEngine &engine) : engine_(engine) {}
  uint64_t Load(uint64_t address, unsigned bytes) override {
    return engine_.Load(address, bytes, "a service call's argument");
  }

private:
  UnicornEngine &engine_;
};

uint64_t UnicornEngine::Call(uint64_t function, std::span<const uint64_t> arguments) {
  const bool top = depth_ == 0;
  if (top && !stack_.Present()) {
    throw std::logic_error("Engine::Call: no stack (SetStack first)");
  }
  uint64_t start;
  if (top) {
    start = stack_.Top();
    limit_ = executed_ + budget_;
    pauseArmed_ = false;
    polls_.clear();
    stack_.Fill();
  } else {
    if (contexts_.size() < depth_) {
      uc_context *context = nullptr;
      CheckUnicorn(uc_context_alloc(uc_, &context), "allocate a register context", depth_);
      contexts_.push_back(context);
    }
    CheckUnicorn(uc_context_save(uc_, contexts_[depth_ - 1]), "save the registers at depth", depth_);
    start = ReadRegister(SpId());
  }

  // The frame: arguments from `sp` up, the return trap below them.
  const unsigned slot = SlotBytes(width_);
  const CallFrame frame = LayOutCall(width_, start, arguments.size());

  // Leaving: the interrupted call gets its registers back; a top-level call's peak is
  // recorded however it ended.
  struct Leave {
    UnicornEngine &engine;
    bool top;
    uint64_t function;
    uint64_t entry;
    ~Leave() {
      engine.depth_--;
      if (!top) {
        uc_context_restore(engine.uc_, engine.contexts_[engine.depth_ - 1]);
        return;
      }
      const uint64_t bytes = engine.stack_.DepthBelow(entry);
      engine.peaks_.push_back({function, engine.Describe(function), bytes});
    }
  } leave{*this, top, function, frame.entry};
  depth_++;

  for (size_t i = 0; i < arguments.size(); i++) {
    Store(frame.arguments + slot * i, arguments[i], slot, "the argument area of a call");
  }
  Store(frame.entry, kReturnTrap, slot, "the return address of a call");
  ResetRegisters(frame.entry);
  if (width_ == Width::X64) {
    const int registers[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    for (size_t i = 0; i < arguments.size() && i < 4; i++) {
      WriteRegister(registers[i], arguments[i]);
    }
  }
  Run(function);
  return ReadRegister(ResultId());
}

void UnicornEngine::Run(uint64_t pc) {
  for (;;) {
    stop_ = StopState();
    ended_ = false;
    pc_ = kNoAddress;
    const uint64_t before = executed_;
    const uc_err error = uc_emu_start(uc_, pc, kReturnTrap, 0, 0);
    if (counting_) {
      counted_ += executed_ - before;
    }
    if (pending_) {
      std::exception_ptr pending = std::exchange(pending_, nullptr);
      std::rethrow_exception(pending);
    }
    const StopState stop = stop_;
    switch (stop.kind) {
    case StopKind::Trap:
      if (stop.address == kReturnTrap) {
        return;
      }
      ServeTrap(stop.address);
      pc = ReadPc();
      continue;
    case StopKind::Pause:
      HandlePause(stop.address);
      pc = stop.address;
      continue;
    case StopKind::Budget:
      Fault("the step budget of " + std::to_string(budget_) +
                " instructions ran out before the call returned",
            stop.pc);
    case StopKind::Interrupt:
      if (const char *name = ExceptionName(stop.interrupt)) {
        Fault(std::string("CPU exception: ") + name, stop.pc);
      }
      Fault("interrupt " + std::to_string(stop.interrupt), stop.pc);
    case StopKind::Memory:
      MemoryFault(stop);
    case StopKind::None:
      break;
    }
    if (error != UC_ERR_OK) {
      Fault(error == UC_ERR_INSN_INVALID ? std::string("invalid instruction")
                                         : std::string("the emulator stopped: ") + uc_strerror(error),
            pc_ != kNoAddress ? pc_ : ReadPc());
    }
    pc = ReadPc();
    if (pc == kReturnTrap) {
      return;
    }
    Fault("the processor stopped (hlt) with no interrupt to wake it", pc_ != kNoAddress ? pc_ : pc);
  }
}

void UnicornEngine::ServeTrap(uint64_t address) {
  const uint64_t slot = address - kTrapPage;
  if (slot >= kTrapSlots) {
    Fault("jump into the engine's trap page outside its slots, at " + Hex(address), address);
  }
  if (!service_) {
    Fault("module code called service trap " + std::to_string(slot) + " and the board answers no services",
          address);
  }
  ServiceMemory memory(*this);
  uint64_t result;
  if (width_ == Width::Ia32) {
    Ia32Arguments arguments(memory, ReadRegister(UC_X86_REG_ESP) + 4);
    result = service_(static_cast<uint32_t>(slot), arguments);
    WriteRegister(UC_X86_REG_EAX, result & 0xFFFFFFFF);
    WriteRegister(UC_X86_REG_EDX, result >> 32);
  } else {
    X64Arguments arguments(memory,
                           {ReadRegister(UC_X86_REG_RCX), ReadRegister(UC_X86_REG_RDX),
                            ReadRegister(UC_X86_REG_R8), ReadRegister(UC_X86_REG_R9)},
                           ReadRegister(UC_X86_REG_RSP));
    result = service_(static_cast<uint32_t>(slot), arguments);
    WriteRegister(UC_X86_REG_RAX, result);
  }
  const unsigned bytes = SlotBytes(width_);
  const uint64_t sp = ReadRegister(SpId());
  const uint64_t back = Load(sp, bytes, "the return address of a service call");
  WriteRegister(SpId(), sp + bytes);
  WriteRegister(PcId(), back);
}

// --- The code hook ---------------------------------------------------------------------
//
// OnCode runs before every instruction. What it runs on every instruction (Step, IsPause,
// the pause watch, Stop) is declared inline and defined here, in the hook's own file, so
// that it compiles into the hook: the host builds compile the engine at -O1, where GCC
// inlines only what is declared inline.

inline void UnicornEngine::Stop(StopKind kind, uint64_t address) {
  stop_.kind = kind;
  stop_.address = address;
  stop_.pc = address;
  ended_ = true;
  uc_emu_stop(uc_);
}

inline bool UnicornEngine::IsPause(uint64_t address) {
  const Region *region = codeRegion_;
  if (region == nullptr || address - region->base > region->size - 2) {
    region = memory_.Find(address);
    if (region == nullptr || region->Host() == nullptr || address - region->base > region->size - 2) {
      return false;
    }
    codeRegion_ = region;
  }
  const uint8_t *bytes = region->Host() + (address - region->base);
  return bytes[0] == 0xF3 && bytes[1] == 0x90;
}

inline void UnicornEngine::WatchPause(uint64_t address) {
  auto known = loops_.find(address);
  if ((known != loops_.end() && known->second.kind == LoopKind::Runs) || polls_.count(address) != 0) {
    return;
  }
  Snapshot();
  if (pauseArmed_ && pauseAt_ == address && snapshot_ == pauseRegisters_) {
    executed_--;
    Stop(StopKind::Pause, address);
  } else {
    pauseArmed_ = true;
    pauseAt_ = address;
    pauseRegisters_ = snapshot_;
  }
}

inline void UnicornEngine::Step(uint64_t address, uint32_t size) {
  if (ended_) {
    return;
  }
  if (executed_ == limit_) {
    Stop(StopKind::Budget, address);
    return;
  }
  executed_++;
  pc_ = address;
  if (address - kTrapPage < kPageSize) {
    executed_--; // the trap's `ret` is the host's to play
    Stop(StopKind::Trap, address);
    return;
  }
  if (size == 2 && IsPause(address)) {
    WatchPause(address);
  }
}

void UnicornEngine::OnCode(uc_engine *, uint64_t address, uint32_t size, void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  try {
    self->Step(address, size);
  } catch (...) {
    self->EndWith(std::current_exception());
  }
}

void UnicornEngine::EndWith(std::exception_ptr exception) {
  if (!pending_) {
    pending_ = std::move(exception);
  }
  ended_ = true;
  uc_emu_stop(uc_);
}

// --- Hooks that end a run --------------------------------------------------------------

bool UnicornEngine::OnInvalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
                                    void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  if (!self->ended_) {
    self->stop_.kind = StopKind::Memory;
    self->stop_.memoryType = type;
    self->stop_.address = address;
    self->stop_.size = size;
    self->stop_.value = value;
    self->stop_.pc = self->pc_;
    self->ended_ = true;
  }
  return false;
}

void UnicornEngine::OnInterrupt(uc_engine *, uint32_t vector, void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  if (!self->ended_) {
    self->stop_.kind = StopKind::Interrupt;
    self->stop_.interrupt = vector;
    self->stop_.pc = self->pc_;
    self->ended_ = true;
  }
  uc_emu_stop(self->uc_);
}

} // namespace board::emulator::engine
