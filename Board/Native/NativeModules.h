// Module code linked into this process, as the board's sequencer starts it. A native
// program links the modules of one phase, that of its build's width (the pre-memory
// phase in 32 bits, the boot-services phase in 64 bits), each given by its name and its
// entry point.
//
// A driver loaded again starts with all of its writable data as linked: the program's
// firmware-tree data lies in one section (cmake/ModuleData.ld, through
// fw_native_module_program), of which a snapshot is taken when the program starts,
// before any module code runs, and restored at each load of the drivers. A program
// linked without that section has nothing to restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Boot/Sequencer.h"

namespace board {

struct LinkedModule {
  std::string name;
  uint64_t entryPoint; // the module's entry function in this process
};

class NativeModules final : public Modules {
public:
  NativeModules(Board &board, std::vector<LinkedModule> modules);

  // The phase of this build's width.
  static constexpr Phase kPhase = sizeof(void *) == 4 ? Phase::PreMemory : Phase::BootServices;

  bool Runs(Phase phase) const override { return phase == kPhase; }
  std::vector<std::string> Peims() const override;
  std::vector<std::string> Drivers() const override;
  void PowerOn() override {}
  void PeiCoreStarted() override {}
  EFI_STATUS RunPeim(size_t index) override;
  void LoadDrivers() override;
  EFI_STATUS RunDriver(size_t index, uint64_t imageHandle, uint64_t systemTable) override;
  std::string LastCalled(Phase phase) const override;

  // The bytes of writable data restored at each load (0 without the section).
  static size_t WritableDataSize();

private:
  std::vector<std::string> Names() const;
  Board &board_;
  std::vector<LinkedModule> modules_;
  std::string lastCalled_;
};

} // namespace board
