// Calls into module code and the run loop around Unicorn: a call's frame and registers,
// nested calls from inside a service, the step budget, the return trap, service traps,
// the two modes (UnicornEngine.h) with the replay of a run that faulted, and the hooks
// that stop a run (the block hook and the code hook with their pause watch, memory
// faults, CPU exceptions).
#include "UnicornEngine.h"

#include <cstring>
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
    endShown_ = false;
    if (debugger_ != nullptr) {
      EnterPrecise(); // left when the call ends, as any precise stretch is
    }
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
      engine.LeavePrecise();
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

uc_err UnicornEngine::Start(uint64_t pc) {
  stop_ = StopState();
  ended_ = false;
  pc_ = kNoAddress;
  accesses_ = 0;
  cutAccess_ = 0;
  if (coverage_ != nullptr) {
    coverage_->RunStarts();
  }
  starts_++;
  const uint64_t before = executed_;
  const uc_err error = uc_emu_start(uc_, pc, kUntil, 0, 0);
  if (counting_ && executed_ > before) {
    counted_ += executed_ - before;
  }
  return error;
}

void UnicornEngine::Run(uint64_t pc) {
  if (debugger_ == nullptr) {
    RunOn(pc);
    return;
  }
  try {
    RunOn(pc);
  } catch (const RunEnded &end) {
    ShowEnd(end);
    throw;
  }
}

void UnicornEngine::RunOn(uint64_t pc) {
  if (runStart_ == nullptr) {
    CheckUnicorn(uc_context_alloc(uc_, &runStart_), "allocate a register context", 0);
  }
  for (;;) {
    if (!replaying_) {
      // The run's start, for a replay: every store from here on is journaled.
      CheckUnicorn(uc_context_save(uc_, runStart_), "save the registers at", pc);
      runPc_ = pc;
      runExecuted_ = executed_;
      memory_.Journal().Clear();
      reads_.clear();
    }
    const uc_err error = Start(pc);
    if (pending_) {
      std::exception_ptr pending = std::exchange(pending_, nullptr);
      RecordCut();
      std::rethrow_exception(pending);
    }
    const StopState stop = stop_;
    const bool faulted = stop.kind == StopKind::Interrupt || stop.kind == StopKind::Memory ||
                         (stop.kind == StopKind::None &&
                          (error != UC_ERR_OK || (ReadPc() != kReturnTrap && ReadPc() != kUntil)));
    if (faulted && PrepareReplay()) {
      pc = runPc_;
      continue;
    }
    if (replaying_ && !faulted) {
      // The replay stopped elsewhere than the first run: the run is not what it was.
      Fault("the replay of a run that stopped on a fault took another way", stop.pc);
    }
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
      // A debugger that stopped the run there may have moved the PC.
      pc = debugger_ != nullptr ? ReadPc() : stop.pc;
      continue;
    case StopKind::Debug:
      StopForDebugger(DebugStop{DebugStop::Kind::Asked, stop.address, {}, 0, 0});
      pc = ReadPc();
      continue;
    case StopKind::BudgetNear:
      // The budget runs out inside the next block: run on precisely, to its instruction.
      EnterPrecise();
      pc = stop.pc;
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
    if (pc == kUntil) {
      // Module code jumped to the run's `until`: the trap page outside its slots.
      ServeTrap(pc);
    }
    Fault("the processor stopped (hlt) with no interrupt to wake it", pc_ != kNoAddress ? pc_ : pc);
  }
}

void UnicornEngine::EnterPrecise() {
  if (precise_) {
    return;
  }
  CheckUnicorn(uc_hook_add(uc_, &preciseHook_, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode), this, 1, 0),
               "add the code hook", 0);
  memory_.DropTranslations(kTrapPage, kTrapPage + kPageSize);
  precise_ = true;
  pauseArmed_ = false;
}

void UnicornEngine::LeavePrecise() {
  replaying_ = false;
  if (!precise_) {
    return;
  }
  uc_hook_del(uc_, preciseHook_);
  memory_.DropTranslations(kTrapPage, kTrapPage + kPageSize);
  precise_ = false;
  pauseArmed_ = false;
}

bool UnicornEngine::PrepareReplay() {
  if (replaying_ || precise_) {
    return false;
  }
  if (coverage_ != nullptr) {
    coverage_->TakeBackRun();
  }
  memory_.Journal().Undo();
  CheckUnicorn(uc_context_restore(uc_, runStart_), "restore the registers at", runPc_);
  executed_ = runExecuted_;
  replayed_ = 0;
  replaying_ = true;
  EnterPrecise();
  return true;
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

// --- The block hook and the code hook --------------------------------------------------
//
// OnBlock runs before every block, OnCode (in the precise mode) before every instruction.
// What they run (EnterBlock, Block, Step, IsPause, the pause watch, Stop) is declared
// inline and defined here, in the hooks' own file, so that it compiles into the hooks:
// the host builds may compile the engine at -O1, where GCC inlines only what is declared
// inline.

inline void UnicornEngine::Stop(StopKind kind, uint64_t address, uint64_t resume) {
  stop_.kind = kind;
  stop_.address = address;
  stop_.pc = resume != kNoAddress ? resume : address;
  ended_ = true;
  uc_emu_stop(uc_);
}

inline bool UnicornEngine::WatchPause(uint64_t address) {
  if (replaying_) {
    return false; // the replay looks for its fault, which came before any stop here
  }
  auto known = loops_.find(address);
  if ((known != loops_.end() && known->second.kind == LoopKind::Runs) || polls_.count(address) != 0) {
    return false;
  }
  Snapshot();
  if (pauseArmed_ && pauseAt_ == address && snapshot_ == pauseRegisters_) {
    return true;
  }
  pauseArmed_ = true;
  pauseAt_ = address;
  pauseRegisters_ = snapshot_;
  return false;
}

BlockInfo UnicornEngine::ReadBlock(uint64_t address, uint32_t size) {
  BlockInfo block;
  block.address = address;
  block.size = size;
  const CodeBytes code = ModuleCode(address);
  uint64_t at = address;
  uint64_t last = kNoAddress;
  while (at < address + size) {
    const cs_insn *insn = code.host != nullptr ? disassembler_.Decode(code, at) : nullptr;
    if (insn == nullptr) {
      // Bytes capstone does not read as Unicorn did: count the rest as one.
      block.instructions++;
      last = kNoAddress;
      break;
    }
    block.instructions++;
    last = at;
    at += insn->size;
  }
  if (last != kNoAddress && last + 2 == address + size && code.At(last)[0] == 0xF3 &&
      code.At(last)[1] == 0x90) {
    block.pause = last;
  }
  return block;
}

void UnicornEngine::ForgetBlocks() {
  std::fill(blockCache_.begin(), blockCache_.end(), BlockInfo());
  blocks_.clear();
  if (coverage_ != nullptr) {
    coverage_->ForgetBlocks();
  }
}

const BlockInfo &UnicornEngine::MissedBlock(BlockInfo &cached, uint64_t address, uint32_t size) {
  auto it = blocks_.find(address);
  if (it == blocks_.end() || it->second.size != size) {
    it = blocks_.insert_or_assign(address, ReadBlock(address, size)).first;
    if (coverage_ != nullptr) {
      it->second.coverage = coverage_->Slot(address, size);
    }
  }
  cached = it->second;
  return cached;
}

inline const BlockInfo &UnicornEngine::Block(uint64_t address, uint32_t size) {
  BlockInfo &cached = blockCache_[(address ^ (address >> 13)) & (kBlockCacheSize - 1)];
  if (cached.address == address && cached.size == size) [[likely]] {
    return cached;
  }
  return MissedBlock(cached, address, size); // out of line, so that the hit compiles into the hook
}

inline void UnicornEngine::EnterBlock(uint64_t address, uint32_t size) {
  if (ended_ || precise_) {
    return;
  }
  if (address - kTrapPage < kPageSize) {
    Stop(StopKind::Trap, address); // the host plays the slot's `ret`
    return;
  }
  const BlockInfo &block = Block(address, size);
  if (executed_ + block.instructions > limit_) {
    Stop(StopKind::BudgetNear, address);
    return;
  }
  if (block.pause != kNoAddress && WatchPause(block.pause)) {
    Stop(StopKind::Pause, block.pause, address); // goes on at the block's start
    return;
  }
  executed_ += block.instructions;
  if (coverage_ != nullptr) {
    coverage_->BlockRuns(block.coverage);
    blockPorts_ = ports_;
  }
}

void UnicornEngine::OnBlock(uc_engine *, uint64_t address, uint32_t size, void *user) {
  auto *self = static_cast<UnicornEngine *>(user);
  try {
    self->EnterBlock(address, size);
  } catch (...) {
    self->EndWith(std::current_exception());
  }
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
  if (debugger_ != nullptr) [[unlikely]] {
    // Asked before the trap page too: a step into a service stops at its slot, and a
    // call from the board can be finished at the return trap.
    const bool resumed = address == debugSkip_;
    debugSkip_ = kNoAddress;
    if (!resumed && debugger_->StopsAt(address)) {
      executed_--;
      Stop(StopKind::Debug, address);
      return;
    }
  }
  if (address - kTrapPage < kPageSize) {
    executed_--; // the trap's `ret` is the host's to play
    Stop(StopKind::Trap, address);
    return;
  }
  if (size == 2 && IsPause(address) && WatchPause(address)) {
    executed_--;
    Stop(StopKind::Pause, address);
    return;
  }
  if (coverage_ != nullptr) {
    coverage_->InstructionRuns(address, size);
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
