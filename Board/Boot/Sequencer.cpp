/*
 * Drives one boot of the board through its steps, calling the backend's Modules for module code
 * and the boot:: helpers for the cores' services. Boot() runs the steps in order through a step
 * lambda that sets the step the boot is in and the phase whose module code may run, so a
 * run-ending exception caught at the end can name both the step and the module last called.
 * Dispatch makes repeated passes over a phase's modules, starting each whose dependency expression
 * holds against the installed PPIs or protocols. The public step methods are the same steps for a
 * caller that drives them one at a time.
 */
#include "Sequencer.h"

#include "Flash/FirmwareVolume.h"
#include "Guid/EventGroup.h"

namespace board {

// Module memory is put back to power-on before the core starts; PeiCoreStarted comes only after
// StartPei, once the core has what the processor needs from it.
void Sequencer::PowerOn(const boot::PeiSetup &setup) {
  modules_.PowerOn();
  if (modules_.Runs(Phase::PreMemory)) {
    boot::StartPei(board_, setup);
    modules_.PeiCoreStarted();
  } else {
    // A build that runs no pre-memory code: a new boot is the devices at power-on.
    board_.PowerOnDevices();
  }
}

EFI_STATUS Sequencer::RunPeim(size_t index) {
  return modules_.RunPeim(index);
}

void Sequencer::InstallBeforeMemoryInitPpi() {
  boot::InstallBeforeMemoryInitPpi(board_);
}

void Sequencer::InstallPermanentMemoryPpi() {
  boot::InstallPermanentMemoryPpi(board_);
}

void Sequencer::InstallMemoryInitPpis() {
  boot::InstallMemoryInitPpis(board_);
}

void Sequencer::StartDxe(const boot::DxeSetup &setup) {
  modules_.LoadDrivers();
  boot::StartDxe(board_, setup);
}

EFI_STATUS Sequencer::RunDriver(size_t index, std::optional<uint64_t> systemTable) {
  // Every call takes a new image handle, whatever the driver then returns.
  const uint64_t imageHandle = board_.Dxe().NewImageHandle();
  return modules_.RunDriver(index, imageHandle, systemTable.value_or(board_.Dxe().SystemTable()));
}

void Sequencer::SignalReadyToBoot() {
  board_.Dxe().SignalGroup(gEfiEventReadyToBootGuid);
}

void Sequencer::Dispatch(Phase phase, const std::function<void()> &nextStep) {
  // Both the count and the installed test follow the phase: the PPI database before memory, the
  // protocol database for drivers.
  const size_t count = phase == Phase::PreMemory ? modules_.Peims().size() : modules_.Drivers().size();
  auto installed = [&](const EFI_GUID &guid) {
    return phase == Phase::PreMemory ? board_.Pei().HasPpi(guid) : board_.Dxe().HasProtocol(guid);
  };
  std::vector<bool> dispatched(count, false);
  // Passes repeat until one starts nothing. Example: A needs a PPI that B, listed after A,
  // installs: pass one skips A and runs B, pass two runs A, pass three runs nothing and ends the
  // loop.
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t index = 0; index < count; index++) {
      if (dispatched[index]) {
        continue;
      }
      // nullopt is a module without an expression, started on its first turn.
      const std::optional<std::vector<uint8_t>> program = modules_.Dependencies(phase, index);
      if (program && !flash::DependenciesMet(*program, installed)) {
        continue;
      }
      // Marked before it runs, so each module starts at most once per Dispatch; its returned
      // status is not looked at.
      dispatched[index] = true;
      progress = true;
      // The step comes first, so the record and a caught end show the entry before the module's
      // code runs.
      nextStep();
      if (phase == Phase::PreMemory) {
        RunPeim(index);
      } else {
        RunDriver(index);
      }
    }
  }
  // A module without an expression is always started in the first pass, so each one left here has
  // an expression and the dereference below holds.
  for (size_t index = 0; index < count; index++) {
    if (!dispatched[index]) {
      std::string why;
      // Evaluated again only to fill why with the unmet part.
      flash::DependenciesMet(*modules_.Dependencies(phase, index), installed, &why);
      Event &waiting = board_.Record().Add(EventKind::NotDispatched);
      waiting.text = phase == Phase::PreMemory ? modules_.Peims()[index] : modules_.Drivers()[index];
      waiting.detail = why;
    }
  }
}

BootEnd Sequencer::Boot() {
  BootEnd end;
  // The module the boot ended in is the last one of the step's phase called, when the
  // step calls module code.
  std::optional<Phase> calls;
  // Setting calls to nullopt marks a step that runs core code only, so an end caught in it names
  // no module.
  auto step = [&](BootStep next, std::optional<Phase> phase) {
    end.step = next;
    calls = phase;
    board_.EnterStep(BootStepName(next));
    // Power-on is the record's own first event of a boot.
    if (next != BootStep::PowerOn) {
      board_.Record().Add(EventKind::Step).text = BootStepName(next);
    }
  };
  try {
    step(BootStep::PowerOn, std::nullopt);
    // The reset services other platform modules provide, as the board is made.
    boot::PeiSetup pei;
    pei.chipsetResetPpi = board_.Config().resetPpi != ResetService::Absent;
    boot::DxeSetup dxe;
    dxe.chipsetResetProtocol = board_.Config().resetProtocol != ResetService::Absent;
    PowerOn(pei);
    // Refused modules go into every boot's record, after power-on.
    for (const auto &[module, why] : modules_.Refused()) {
      Event &refused = board_.Record().Add(EventKind::ModuleRefused);
      refused.text = module;
      refused.detail = why;
    }
    if (modules_.Runs(Phase::PreMemory)) {
      Dispatch(Phase::PreMemory, [&] { step(BootStep::PeimEntry, Phase::PreMemory); });
      step(BootStep::BeforeMemoryInit, Phase::PreMemory);
      InstallBeforeMemoryInitPpi();
      step(BootStep::PermanentMemory, Phase::PreMemory);
      InstallPermanentMemoryPpi();
    }
    if (modules_.Runs(Phase::BootServices)) {
      step(BootStep::DxeStart, std::nullopt);
      StartDxe(dxe);
      Dispatch(Phase::BootServices, [&] { step(BootStep::DriverEntry, Phase::BootServices); });
      step(BootStep::ReadyToBoot, Phase::BootServices);
      // Signalled as many times as the board's config asks; zero signals none.
      for (unsigned signal = 0; signal < board_.Config().readyToBootSignals; signal++) {
        SignalReadyToBoot();
      }
    }
    step(BootStep::OsHandoff, std::nullopt);
    // A boot that reaches OS hand-off returns with no module named.
    return end;
  } catch (const BoardReset &reset) {
    end.kind = BootEnd::Kind::Reset;
    end.reset = reset.kind();
    end.detail = reset.what();
  } catch (const ModuleHalted &halted) {
    end.kind = BootEnd::Kind::Halted;
    end.detail = halted.what();
  } catch (const ProcessorStuck &stuck) {
    end.kind = BootEnd::Kind::Stuck;
    end.detail = stuck.what();
  } catch (const PowerCut &cut) {
    end.kind = BootEnd::Kind::PowerCut;
    end.detail = cut.what();
  } catch (const WaitingForOperator &waiting) {
    end.kind = BootEnd::Kind::Waiting;
    end.detail = waiting.what();
  } catch (const RunEnded &fault) {
    end.kind = BootEnd::Kind::Fault;
    end.detail = fault.what();
  } catch (const std::exception &failure) {
    // Whatever else fails inside a boot (the host out of memory in a service, a library
    // that throws) ends the boot as a fault of the board, never the program.
    end.kind = BootEnd::Kind::Fault;
    end.detail = std::string("the board failed inside the boot: ") + failure.what();
  }
  if (calls) {
    end.module = modules_.LastCalled(*calls);
  }
  return end;
}

const char *BootStepName(BootStep step) {
  switch (step) {
  case BootStep::PowerOn:
    return "power-on";
  case BootStep::PeimEntry:
    return "pre-memory entry";
  case BootStep::BeforeMemoryInit:
    return "before-memory";
  case BootStep::PermanentMemory:
    return "after-memory";
  case BootStep::DxeStart:
    return "boot-services start";
  case BootStep::DriverEntry:
    return "driver entry";
  case BootStep::ReadyToBoot:
    return "ready-to-boot";
  case BootStep::OsHandoff:
    return "OS hand-off";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

} // namespace board
