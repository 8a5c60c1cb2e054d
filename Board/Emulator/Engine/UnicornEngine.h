// The engine behind Engine::Create: one Unicorn processor and what runs around it.
// Internal to the engine. Its parts are defined in the file of their job:
//
//   UnicornEngine.cpp   set-up (the engine's pages, the GDT, the hooks), memory, Describe
//   RunLoop.cpp         calls, the run between two stops, service traps, the code hook
//                       (with the pause watch it runs) and the hooks that end a run
//   BusHooks.cpp        port and MMIO accesses, forwarded to the board's buses
//   WaitClassifier.cpp  what a loop the pause watch stopped at is, and what follows: a
//                       failed check's halt or the wait for an INIT
//   Coverage.cpp        what ran of each image, when the process records it (Coverage.h),
//                       and the replay of a run that a bus access cut short
//   FaultReport.cpp     the report of code that misbehaves
//   Debugging.cpp       a debugger on the engine (Debugger.h): its stops and what it
//                       reads and writes of the stopped processor
//
// What can be done without the class has its own header: the memory map (MemoryMap.h),
// the calling conventions (CallingConvention.h), the loop classifier (WaitClassifier.h),
// the fault report's texts (FaultReport.h) and the stack peak (StackPeak.h).
//
// Unicorn runs module code in one of two modes.
//
// Fast (always, but for the two cases below): one block hook sees every translation
// block before it runs. It counts the step budget by the block's instructions (decoded
// once per block and kept), stops at a block in the trap page (a service call, or the
// return trap that ends a call: calls do not end at uc_emu_start's `until`, which
// would translate the block there again at every call) and watches the `pause` that
// ends a block (Unicorn ends a block after every `pause`). No hook runs per instruction,
// and the PC inside the memory and bus hooks is only the block's start.
//
// Precise: a code hook sees every instruction, as it counts, traps and watches, and the
// PC is exact everywhere. The engine switches to it (a flush of the translated code each
// way) for every call while a debugger is set (it is asked before each instruction),
// and otherwise only for two ends of a run, so that they are reported to the instruction:
//   - the step budget runs out inside the next block: that block and what follows run
//     precisely, and the budget ends the call at its exact instruction;
//   - the run stopped on a fault (a memory fault, a CPU exception, an invalid
//     instruction, `hlt`): the stretch of code since the run started is run again from
//     its start, precisely. The run's start keeps the registers; the stores module code
//     made since are undone from the memory's journal; port and MMIO reads give back what
//     they gave the first time and writes are not repeated, so that the board sees each
//     access once. The report is then that of the precise run.
// The `pause` watch of the fast mode works on the blocks Unicorn translates as they first
// run: a `pause` that module code writes over code that already ran may be missed.
//
// Everything that needs the host (service handlers, the halt handler, nested calls)
// runs between two runs of the emulator, never inside one. Hooks are C callbacks inside
// translated code: no C++ exception leaves one. A hook that fails keeps the exception,
// stops the run and lets no later hook of the same run reach the buses; the loop around
// the run rethrows it.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Coverage.h"
#include "Disassembler.h"
#include "Engine.h"
#include "MemoryMap.h"
#include "StackPeak.h"
#include "Values.h"
#include "WaitClassifier.h"

namespace board::emulator::engine {

// The first page of the engine's own: the trap slots, then the return trap that ends a
// Call when module code returns to it.
inline constexpr uint64_t kTrapPage = Engine::kEnginePages;
inline constexpr uint64_t kReturnTrap = kTrapPage + Engine::kTrapSlots;
// The `until` address of every run: never reached from a call, since calls end at the
// return trap's hook. Module code that jumps there is stopped there as a jump into the
// trap page outside its slots.
inline constexpr uint64_t kUntil = kTrapPage + kPageSize - 1;
// The second: the IA32 engine's GDT.
inline constexpr uint64_t kGdtPage = Engine::kEnginePages + kPageSize;

// The general registers the engine saves, compares and reports, at most.
inline constexpr size_t kMaxRegisters = 16;

// Why the last run stopped, as the hooks saw it.
enum class StopKind { None, Trap, Pause, Budget, BudgetNear, Interrupt, Memory, Debug };

struct StopState {
  StopKind kind = StopKind::None;
  uint64_t address = 0; // trap or pause address; the faulting data address for Memory
  uint32_t interrupt = 0;
  uc_mem_type memoryType = UC_MEM_READ;
  int size = 0;
  int64_t value = 0;
  uint64_t pc = kNoAddress; // the instruction that stopped, when known; where the run goes on
};

// A translation block as the fast mode's block hook knows it.
struct BlockInfo {
  uint64_t address = kNoAddress;
  uint32_t size = 0;
  uint32_t instructions = 0;
  uint64_t pause = kNoAddress; // the `pause` that ends the block, if one does
  uint32_t coverage = 0;       // its slot in the coverage recorder (0: not recording)
};

class UnicornEngine final : public Engine {
public:
  UnicornEngine(Width width, IoBus &io, MmioBus &mmio);
  ~UnicornEngine() override;
  UnicornEngine(const UnicornEngine &) = delete;
  UnicornEngine &operator=(const UnicornEngine &) = delete;

  Width ProcessorWidth() const override { return width_; }

  uint8_t *MapRam(uint64_t base, uint64_t size, const std::string &name) override;
  uint8_t *MapImage(uint64_t base, uint64_t size, const std::string &name, bool writable) override;
  void MapMmio(uint64_t base, uint64_t size) override;
  void Unmap(uint64_t base) override;
  void SetStack(uint64_t base, uint64_t size) override;
  bool ReadMemory(uint64_t address, void *out, size_t size) const override;
  bool WriteMemory(uint64_t address, const void *in, size_t size) override;

  void SetIdtr(uint64_t base, uint16_t limit) override;

  uint64_t TrapAddress(uint32_t slot) const override;
  void SetServiceHandler(ServiceHandler handler) override { service_ = std::move(handler); }
  void SetHaltHandler(HaltHandler handler) override { halt_ = std::move(handler); }
  void SetStepBudget(uint64_t instructions) override { budget_ = instructions; }

  uint64_t Call(uint64_t function, std::span<const uint64_t> arguments) override;

  const std::vector<StackPeak> &StackPeaks() const override { return peaks_; }
  void ClearStackPeaks() override { peaks_.clear(); }

  uint64_t Starts() const override { return starts_; }

  void CountInstructions(bool on) override { counting_ = on; }
  uint64_t InstructionCount() const override { return counted_; }
  void ResetInstructionCount() override { counted_ = 0; }
  uint64_t StoreCount() const override { return memory_.Journal().Recorded(); }

  std::string Describe(uint64_t address) const override;

  void SetDebugger(Debugger *debugger) override;

private:
  class ServiceMemory;
  class StoppedTarget;

  // --- Set-up and memory (UnicornEngine.cpp) -------------------------------------------

  static uc_engine *Open(Width width);
  void SetUp();
  uint8_t *MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind, bool writable);
  // The bytes of the RAM or image that holds address; no code (a null host) elsewhere.
  CodeBytes ModuleCode(uint64_t address) const;
  // `bytes` of module memory at address for the engine's own use (`what` it is): an
  // address that is not mapped ends the run with an EmulationFault at the current PC.
  uint64_t Load(uint64_t address, unsigned bytes, const char *what);
  void Store(uint64_t address, uint64_t value, unsigned bytes, const char *what);

  // --- Registers -----------------------------------------------------------------------

  int PcId() const { return width_ == Width::Ia32 ? UC_X86_REG_EIP : UC_X86_REG_RIP; }
  int SpId() const { return width_ == Width::Ia32 ? UC_X86_REG_ESP : UC_X86_REG_RSP; }
  int FlagsId() const { return width_ == Width::Ia32 ? UC_X86_REG_EFLAGS : UC_X86_REG_RFLAGS; }
  int ResultId() const { return width_ == Width::Ia32 ? UC_X86_REG_EAX : UC_X86_REG_RAX; }

  uint64_t ReadRegister(int id) const {
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return width_ == Width::Ia32 ? value & 0xFFFFFFFF : value;
  }
  void WriteRegister(int id, uint64_t value) { uc_reg_write(uc_, id, &value); }
  uint64_t ReadPc() const { return ReadRegister(PcId()); }

  // The general registers, in registerIds_ order, into snapshot_.
  void Snapshot() {
    snapshot_.fill(0);
    uc_reg_read_batch(uc_, registerIds_.data(), registerPointers_.data(),
                      static_cast<int>(registerIds_.size()));
  }

  // Every general register zero but the stack pointer, flags with only the reserved bit
  // (the direction flag clear, as the calling conventions require).
  void ResetRegisters(uint64_t sp) {
    snapshot_.fill(0);
    snapshot_[7] = sp; // ESP / RSP
    uc_reg_write_batch(uc_, registerIds_.data(), registerPointers_.data(),
                       static_cast<int>(registerIds_.size()));
    WriteRegister(FlagsId(), 0x2);
  }

  // --- Running (RunLoop.cpp) -----------------------------------------------------------

  // Runs module code from pc until it returns to the return trap, serving traps and
  // watching waits on the way. With a debugger set, an end of the run that is a fault
  // is shown to it first (Debugging.cpp).
  void Run(uint64_t pc);
  void RunOn(uint64_t pc);
  // A service call stopped at its trap slot, before the slot's `ret`: run the handler,
  // then return to module code as the `ret` would, with the result in place.
  void ServeTrap(uint64_t address);

  // One run of Unicorn from pc, counted.
  uc_err Start(uint64_t pc);
  // The precise mode on or off (a flush of the translated code each way).
  void EnterPrecise();
  void LeavePrecise();
  // A fast run stopped on a fault: sets the registers and memory back to the run's start
  // and turns on the precise mode and the replay of port and MMIO reads. False when the
  // run cannot be replayed (it was already precise).
  bool PrepareReplay();

  // The block hook of the fast mode and what it runs on every block: inline, and defined
  // in RunLoop.cpp, the one file that calls them, so that they compile into the hook.
  static void OnBlock(uc_engine *, uint64_t address, uint32_t size, void *user);
  inline void EnterBlock(uint64_t address, uint32_t size);
  inline const BlockInfo &Block(uint64_t address, uint32_t size);
  const BlockInfo &MissedBlock(BlockInfo &cached, uint64_t address, uint32_t size);
  BlockInfo ReadBlock(uint64_t address, uint32_t size);
  void ForgetBlocks();

  // The code hook of the precise mode, and what it runs on every instruction.
  static void OnCode(uc_engine *, uint64_t address, uint32_t size, void *user);
  inline void Step(uint64_t address, uint32_t size);
  inline bool IsPause(uint64_t address);
  // Module code is at a `pause` (or at the start of the block that ends in it). Coming
  // back to the same `pause` with every general register unchanged is a loop that made
  // no progress in one turn: true to stop and read it.
  inline bool WatchPause(uint64_t address);
  inline void Stop(StopKind kind, uint64_t address, uint64_t resume = kNoAddress);
  void EndWith(std::exception_ptr exception);
  static bool OnInvalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
                              void *user);
  static void OnInterrupt(uc_engine *, uint32_t vector, void *user);

  // --- Port I/O and MMIO (BusHooks.cpp) ------------------------------------------------

  // Counts an access of module code that reaches a bus (a port access too); in a replay
  // to the access that ended the first run, that access ends the replay.
  inline void CountAccess(bool port);
  // A bus access threw: the run ends there (EndWith), at the access counted last.
  void EndAtAccess(std::exception_ptr exception, bool port);

  // A read of a device: what the bus gives, recorded; in a replay, what it gave.
  template <typename ReadBus>
  uint64_t DeviceRead(ReadBus read);
  static uint32_t OnIn(uc_engine *, uint32_t port, int size, void *user);
  static void OnOut(uc_engine *, uint32_t port, int size, uint32_t value, void *user);
  static uint64_t OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user);
  static void OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user);

  // --- Coverage (Coverage.cpp) ---------------------------------------------------------

  // A fast run that a bus access ended ran on to its block's end: when recording, cuts
  // the record of its last block after the access, from the block's bytes for a port
  // access, otherwise by running it again precisely to that access and then putting back
  // what the first run left.
  void RecordCut();
  bool CutAtPortInstruction();
  void ReplayToCut();

  // --- Waits (WaitClassifier.cpp) ------------------------------------------------------

  // The pause watch stopped at a `pause`: a halt goes to the halt handler, a wait for an
  // INIT ends the run, anything else runs on.
  void HandlePause(uint64_t address);
  uint64_t FlagAddress(const LoopInfo &loop) const;
  // The loop around the `pause` at address, read from its bytes once.
  LoopInfo &ReadLoop(uint64_t address);

  // --- The debugger (Debugging.cpp) ----------------------------------------------------

  // Stops for the debugger at stop.pc (the PC is set there) until it lets the run go on,
  // from the PC it leaves.
  void StopForDebugger(const DebugStop &stop);
  // A halt loop with its flag at `flag`: true when the debugger released it (left the
  // flag non-zero).
  bool DebuggerReleases(uint64_t pause, uint64_t flag, unsigned bytes);
  // The run ends with `end`: a fault, a dead loop or the board's refusal is shown to the
  // debugger once, before it leaves the engine.
  void ShowEnd(const RunEnded &end);

  // --- Reports (FaultReport.cpp) -------------------------------------------------------

  [[noreturn]] void MemoryFault(const StopState &stop);
  // Throws the report of a fault at the instruction `at` (kNoAddress when unknown).
  // `shown` is where the PC went when that is not `at`: for a fetch outside every
  // image, `at` is the instruction that went there.
  [[noreturn]] void Fault(const std::string &what, uint64_t at, uint64_t shown = kNoAddress);
  std::string RegisterDump(uint64_t pc) const;
  std::string DisassembleAround(uint64_t at);

  // --- State ---------------------------------------------------------------------------

  Width width_;
  IoBus &io_;
  MmioBus &mmio_;
  Disassembler disassembler_;
  uc_engine *uc_;
  std::unique_ptr<HostPages> trapPage_;
  std::unique_ptr<HostPages> gdtPage_;
  MemoryMap memory_;
  const Region *codeRegion_ = nullptr; // where the last `pause` check found code
  WatchedStack stack_;

  ServiceHandler service_;
  HaltHandler halt_;
  uint64_t budget_ = kDefaultStepBudget;
  uint64_t executed_ = 0; // every instruction run, ever
  uint64_t limit_ = 0;    // executed_ at which the current top-level call's budget is out
  bool counting_ = false;
  uint64_t counted_ = 0;
  uint64_t starts_ = 0; // runs of Unicorn, ever

  // The modes. The block cache is direct-mapped over every block seen (blocks_).
  bool precise_ = false;
  uc_hook preciseHook_ = 0;
  static constexpr size_t kBlockCacheSize = 8192;
  std::vector<BlockInfo> blockCache_ = std::vector<BlockInfo>(kBlockCacheSize);
  std::unordered_map<uint64_t, BlockInfo> blocks_;

  // The current run's start, for its replay: registers, instruction count, what port and
  // MMIO reads gave (in order) and how many of those the replay has given back.
  uc_context *runStart_ = nullptr;
  uint64_t runPc_ = 0;
  uint64_t runExecuted_ = 0;
  bool replaying_ = false;
  std::vector<uint64_t> reads_;
  size_t replayed_ = 0;
  unsigned depth_ = 0;                 // calls in progress, nested ones included
  std::vector<uc_context *> contexts_; // the interrupted registers of each nesting level
  std::vector<StackPeak> peaks_;

  // Coverage: the recorder when the process records (null otherwise), the bus accesses
  // of the current run, the one that ended it (and whether a port access did), the one a
  // replay stops after, and the port accesses ever and when the last block began.
  std::unique_ptr<CoverageRecorder> coverage_;
  uint64_t accesses_ = 0;
  uint64_t cutAccess_ = 0;
  bool cutByPort_ = false;
  uint64_t stopAtAccess_ = 0;
  uint64_t ports_ = 0;
  uint64_t blockPorts_ = 0;

  // The current run.
  StopState stop_;
  bool ended_ = false; // the run is over: no hook touches the buses any more
  std::exception_ptr pending_;
  uint64_t pc_ = kNoAddress; // the instruction the code hook saw last

  // Waits.
  std::vector<int> registerIds_;
  std::array<uint64_t, kMaxRegisters> snapshot_{};
  std::array<void *, kMaxRegisters> registerPointers_{};
  bool pauseArmed_ = false;
  uint64_t pauseAt_ = 0;
  std::array<uint64_t, kMaxRegisters> pauseRegisters_{};
  std::unordered_map<uint64_t, LoopInfo> loops_;
  std::unordered_set<uint64_t> polls_; // loops at these `pause`s poll a device in this call

  // The debugger, if one is set; the instruction a run goes on from after a stop for it
  // (not asked about again); whether this top-level call's end was shown to it.
  Debugger *debugger_ = nullptr;
  uint64_t debugSkip_ = kNoAddress;
  bool endShown_ = false;
};

} // namespace board::emulator::engine
