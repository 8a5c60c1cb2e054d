// The virtual board: the platform that module code runs on. It owns the buses and their
// devices, the access log, the PEI and DXE core models and the status-code listener,
// answers every service call through one dispatch, and decides how a halt ends: by
// ending the module's run, or by playing a debugger that releases the loop.
//
// Each phase's core keeps its tables in that phase's module memory and calls module
// functions through that phase's front. A board constructed without them runs module
// code linked into this process (the native backend): there a build of one width runs
// the phase of its width, the pre-memory phase in 32 bits and the boot-services phase
// in 64 bits.
//
// One board is current at a time (the last one constructed); the hardware seam and the
// native trampolines reach it through Board::Current().
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>
#include <tuple>
#include <utility>

#include "Devices/AccessLog.h"
#include "Devices/Bus.h"
#include "Devices/Clock.h"
#include "Cores/Dxe/DxeCore.h"
#include "Cores/Pei/PeiCore.h"
#include "Devices/Bmc.h"
#include "Devices/Console.h"
#include "Devices/PciConfigWindow.h"
#include "Devices/Port92.h"
#include "Devices/RtcCmos.h"
#include "Devices/SuperIo.h"
#include "GuestMemory.h"
#include "BoardConfig.h"
#include "Services.h"
#include "Trace/StatusCodeListener.h"
#include "Cores/VariableStore.h"

namespace board {

class FaultPlan;
class PowerCutPlan;

// What survives a reset: the battery-backed CMOS and real-time clock, and the flash
// variable store. Plain data, saved and restored as it is.
struct BoardState {
  std::array<uint8_t, 256> cmos{};
  VariableStore variables;
  EFI_TIME clock = kFreshClock;
  bool operator==(const BoardState &other) const {
    return cmos == other.cmos && variables == other.variables && SameTime(clock, other.clock);
  }
};

// Where one phase's module code lives and how the board reaches it.
struct PhaseBinding {
  ModuleMemory *memory;
  Front *front;
};

class Board final : public ServiceDispatch {
public:
  // Module code linked into this process.
  Board();
  // Module code reached through bindings made once the board's buses exist (the
  // emulator's engines take the buses): bind returns the pre-memory phase's binding,
  // then the boot-services phase's. The caller starts each core once its memory is
  // mapped.
  using Binder = std::function<std::pair<PhaseBinding, PhaseBinding>(Board &)>;
  explicit Board(const Binder &bind);
  ~Board() override;
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  static Board &Current();

  // The state that survives resets, and the devices over it.
  BoardState &State() { return state_; }
  const BoardState &State() const { return state_; }
  RtcCmos &Cmos() { return cmos_; }
  PciConfigWindow &PciConfig() { return pciConfig_; }
  SuperIo &Sio() { return superIo_; }
  Bmc &Baseboard() { return bmc_; }
  BoardConfig &Config() { return config_; }
  Console &Screen() { return console_; }
  // The real-time clock GetTime reads; tests and campaigns set it.
  EFI_TIME &Clock() { return state_.clock; }
  // Every variable write module code made, in order.
  std::vector<VariableWrite> &VariableWrites() { return variableWrites_; }
  // The HOB list the pre-memory phase starts with.
  std::vector<uint8_t> HobList() const;
  // A new boot: every device as at power-on; the state stays as it was.
  void PowerOnDevices();

  // The ordered record of everything module code did, boot by boot.
  BootRecord &Record() { return record_; }
  const BootRecord &Record() const { return record_; }
  AccessLog &Log() { return log_; }
  IoBus &Io() { return io_; }
  MmioBus &Mmio() { return mmio_; }
  StatusCodeListener &Listener() { return *listener_; }
  const StatusCodeListener &Listener() const { return *listener_; }
  PeiCore &Pei() { return *pei_; }
  DxeCore &Dxe() { return *dxe_; }
  ModuleMemory &PeiMemory() { return *peiBinding_.memory; }
  ModuleMemory &DxeMemory() { return *dxeBinding_.memory; }
  Front &PeiFront() { return *peiRecording_; }
  Front &DxeFront() { return *dxeRecording_; }

  uint64_t Dispatch(Service service, std::span<const uint64_t> arguments) override;

  // Failures planned on the board (Faults/): service calls that fail with a status, and
  // a power cut after a write that lasts. The plans are not owned; null (the default)
  // plans nothing, and then each costs the dispatch, the CMOS and the variable services
  // one test of a pointer.
  void PlanFaults(FaultPlan *plan) { faults_ = plan; }
  void PlanPowerCut(PowerCutPlan *plan);

  // The step of the boot under way as the sequencer names it ("power-on",
  // "ready-to-boot"), for what a plan notes of a call.
  void EnterStep(const char *step) { step_ = step; }
  const char *StepName() const { return step_; }
  // The module whose code runs now (the outermost call into module code under way),
  // empty between calls or when the backend names no modules.
  const std::string &ModuleRunning() const;

  // The module whose code the board called last from outside module code, in each
  // phase, by the name a backend gives the called function's address (a backend that
  // loads images names the image that holds it); empty when the backend names none.
  struct CalledModule {
    std::function<std::string(uint64_t)> nameOf;
    std::string module;
  };
  void NameModules(Phase phase, std::function<std::string(uint64_t)> nameOf);
  const std::string &ModuleCalled(Phase phase) const;

  // Halts. With release on, a halt is counted and the loop let go at once, as a
  // debugger would; otherwise a halt ends the module's run with ModuleHalted.
  void ReleaseHalts(bool release) { releaseHalts_ = release; }
  size_t HaltCount() const { return halts_; }
  // A halt loop was entered: counts it and tells whether it is released.
  bool HaltEntered() {
    halts_++;
    record_.Add(EventKind::Halt).numbers[0] = releaseHalts_ ? 1 : 0;
    return releaseHalts_;
  }
  // The native halt loop: released or ends the run.
  void Halt(volatile UINTN *released);
  // The processor waits for an INIT that nothing will send.
  [[noreturn]] void DeadLoop();

private:
  uint64_t FailPlanned(Service service, std::span<const uint64_t> arguments, uint64_t status);
  void AttachDevices();
  void MakeCores(unsigned listenerWidth, GuestMemory &listenerMemory);
  size_t callDepth_ = 0;
  CalledModule called_[2];
  // The phase's entry of called_ whose code runs now, null between calls.
  CalledModule *running_ = nullptr;
  FaultPlan *faults_ = nullptr;
  PowerCutPlan *cut_ = nullptr;
  const char *step_ = "";

  std::unique_ptr<NativeMemory> nativeMemory_;
  std::unique_ptr<Front> nativeFront_;
  // The fronts the board hands out: each phase's own, every call into module code and its
  // end on the record.
  std::unique_ptr<Front> peiRecording_;
  std::unique_ptr<Front> dxeRecording_;
  PhaseBinding peiBinding_;
  PhaseBinding dxeBinding_;
  BoardState state_;
  RtcCmos cmos_{state_.cmos};
  Port92 port92_;
  PciConfigWindow pciConfig_;
  SuperIo superIo_;
  Bmc bmc_;
  BoardConfig config_;
  Console console_;
  std::vector<VariableWrite> variableWrites_;
  BootRecord record_;
  AccessLog log_{&record_};
  IoBus io_{log_};
  MmioBus mmio_{log_};
  std::unique_ptr<StatusCodeListener> listener_;
  std::unique_ptr<PeiCore> pei_;
  std::unique_ptr<DxeCore> dxe_;
  bool releaseHalts_ = false;
  size_t halts_ = 0;
  Board *previous_;
};

} // namespace board
