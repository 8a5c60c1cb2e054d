// The module a fuzz program links, on a board of its own for each input, started by the
// board's sequencer as a whole boot starts it (fw_native_module_program: a driver's
// globals are as linked at each load). A step of the boot that ends the module's run
// other than by returning tells how; a board fault (module code that used the board as
// the firmware interfaces do not allow) and a failure of the board itself are findings.
#pragma once

#include <optional>
#include <string>

#include "Boot/Sequencer.h"
#include "FuzzInput.h"
#include "LibraryBoard.h"
#include "Native/NativeModules.h"

namespace fuzz {

class ModuleProgram {
public:
  explicit ModuleProgram(const char *module);

  board::Board &Board() { return board_; }
  // The failed checks on the listener's record, "file(line): expression" each, for a
  // finding's report.
  std::string FailedChecks() const;
  board::Sequencer &Sequencer() { return sequencer_; }

  // Runs one step; nullopt when it returned, else how the module's run ended ("reset
  // cold", "halted", "waiting for the operator", ...).
  template <class Step>
  std::optional<std::string> Run(Step &&step) {
    std::optional<std::string> ended;
    try {
      ended = RunLibraryCode(step, &fault_);
    } catch (const std::exception &failure) {
      Broken("the board failed inside the boot", __FILE__, __LINE__, failure.what());
    }
    if (ended && (*ended == "fault" || *ended == "stuck")) {
      Broken("the module's run ended in a fault", __FILE__, __LINE__, fault_);
    }
    return ended;
  }

private:
  board::Board board_;
  board::NativeModules modules_;
  board::Sequencer sequencer_{board_, modules_};
  std::string fault_;
};

} // namespace fuzz
