// The one boot sequencer of the board, for both ways of running module code: power-on,
// the pre-memory modules dispatched in order, the before-memory-init and
// permanent-memory PPIs, the hand-off of the HOB list the pre-memory phase built, the
// boot-services phase with its drivers, ready-to-boot, OS hand-off. A reset ends the
// boot; CMOS and flash keep what they hold, nothing else does.
//
// What differs between the backends is how a module is started and what power-on and
// a driver's load mean for module memory: that is a backend's Modules. The native
// backend runs the phase of its build's width (a pre-memory boot in a 32-bit build, a
// boot-services boot in a 64-bit one, seeded with what the other phase would have
// left); the emulator runs both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "Boot/Handoff.h"
#include "RunEnd.h"

namespace board {

// The steps of a whole boot, in order.
enum class BootStep {
  PowerOn,
  PeimEntry,        // a pre-memory module's entry point
  BeforeMemoryInit, // the before-memory-init PPI installed: its notifications run
  PermanentMemory,  // the permanent-memory PPI installed: its notifications run
  DxeStart,
  DriverEntry, // a driver's entry point
  ReadyToBoot, // the ready-to-boot group signalled: its notify functions run
  OsHandoff,
};
const char *BootStepName(BootStep step);

// How a boot ended.
struct BootEnd {
  enum class Kind { OsHandoff, Reset, Halted, Stuck, Waiting, Fault, PowerCut };
  Kind kind = Kind::OsHandoff;
  BoardReset::Kind reset = BoardReset::Kind::Cold; // for Kind::Reset
  std::string detail; // the fault's report, the halt's message, what the power cut came after
  BootStep step = BootStep::OsHandoff; // the step the boot ended in
  std::string module;                  // the module whose code the board had called when the boot ended
                                       // (its entry point or a callback), empty when none
};

// The modules of a boot as one way of running module code has them.
class Modules {
public:
  virtual ~Modules() = default;
  // Whether this way of running module code runs the phase.
  virtual bool Runs(Phase phase) const = 0;
  // The pre-memory modules and the drivers, each in dispatch order.
  virtual std::vector<std::string> Peims() const = 0;
  virtual std::vector<std::string> Drivers() const = 0;
  // Power-on, before and after the pre-memory core starts: module memory as at
  // power-on; then what the processor needs of the core (the IDT register).
  virtual void PowerOn() = 0;
  virtual void PeiCoreStarted() = 0;
  // Starts a pre-memory module at its entry point with the core's services.
  virtual EFI_STATUS RunPeim(size_t index) = 0;
  // Every driver as loaded: its writable data as its image has it.
  virtual void LoadDrivers() = 0;
  // Starts a driver at its entry point with an image handle and the system table.
  virtual EFI_STATUS RunDriver(size_t index, uint64_t imageHandle, uint64_t systemTable) = 0;
  // The module of the phase whose code the board called last (its entry point or a
  // callback); empty when the backend cannot tell.
  virtual std::string LastCalled(Phase phase) const = 0;
  // A module's dependency expression, for modules from firmware files; nullopt for a
  // module that runs when its turn comes (a loose image).
  virtual std::optional<std::vector<uint8_t>> Dependencies(Phase, size_t) const { return std::nullopt; }
  // Modules this way of running module code found but will not run, and why (a firmware
  // file that is damaged or misplaced): told in every boot's record.
  virtual std::vector<std::pair<std::string, std::string>> Refused() const { return {}; }
};

class Sequencer {
public:
  Sequencer(Board &board, Modules &modules) : board_(board), modules_(modules) {}

  // A whole boot of the phases the modules run; the run's end is caught and told.
  BootEnd Boot();

  // The steps of a boot, for a caller that stops between them. Each may end the run
  // with one of the board's RunEnded exceptions.
  void PowerOn(const boot::PeiSetup &setup = {});
  EFI_STATUS RunPeim(size_t index);
  void InstallBeforeMemoryInitPpi();
  void InstallPermanentMemoryPpi();
  void InstallMemoryInitPpis();
  void StartDxe(const boot::DxeSetup &setup = {});
  // A driver started, with the board's system table or the one given.
  EFI_STATUS RunDriver(size_t index, std::optional<uint64_t> systemTable = std::nullopt);
  void SignalReadyToBoot();

private:
  // Runs every module of the phase whose dependencies hold, in order, again and again
  // while a pass runs one, as a core dispatches; records the ones never run.
  void Dispatch(Phase phase, const std::function<void()> &nextStep);

  Board &board_;
  Modules &modules_;
};

} // namespace board
