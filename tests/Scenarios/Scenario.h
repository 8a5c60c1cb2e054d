// Scenarios: module behaviour written once against the board, run over every way of
// running module code that a build has (module code linked natively, the real images in
// the emulator), each run leaving a trace that must be the same for both.
//
// A scenario drives the platform through the steps of a boot and states what the
// board saw. SCENARIO(Module, Phase, Name) { ... } defines one; `platform` is its
// platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "Boot/Handoff.h"
#include "ResetTesting.h"

namespace scenario {

enum class Phase { Pei, Dxe };

// How a call into module code ended.
struct Run {
  Outcome outcome = Outcome::Returned;
  uint64_t status = 0;  // what the module returned, for Outcome::Returned
  std::string detail;   // the reset's kind or the fault's report
  bool faulted = false; // the run was a fault of the module or the board
  board::BoardReset::Kind reset = board::BoardReset::Kind::Cold; // for Outcome::Reset
};

const char *ResetName(board::BoardReset::Kind kind);

class Platform {
public:
  virtual ~Platform() = default;
  // "native" or "emulated".
  virtual const char *Backend() const = 0;
  virtual board::Board &GetBoard() = 0;

  // Power-on: the pre-memory phase starts; the CMOS and the flash keep what they hold.
  virtual void PowerOn(const board::boot::PeiSetup &setup = {}) = 0;
  // A pre-memory module's entry point.
  virtual Run RunPeim(const std::string &module) = 0;
  // The memory-initialisation PPIs, whose callbacks may reset the board.
  virtual Run InstallMemoryInitPpis() = 0;
  // The boot-services phase starts; every driver is as loaded.
  virtual void StartDxe(const board::boot::DxeSetup &setup = {}) = 0;
  // A driver's entry point, with the board's system table or the one given (0 plays a
  // core that passes none).
  virtual Run RunDriver(const std::string &module, std::optional<uint64_t> systemTable = std::nullopt) = 0;
  // The boot manager signals ready-to-boot; the notifications may reset the board or
  // stop at a prompt.
  virtual Run SignalReadyToBoot() = 0;

  // Every run so far, in order: part of the trace.
  const std::vector<Run> &Runs() const { return runs_; }

protected:
  // Calls module code and tells how its run ended.
  template <class Code>
  Run Capture(Code &&code) {
    Run run;
    try {
      run.status = code();
    } catch (const board::ModuleHalted &) {
      run.outcome = Outcome::Halted;
    } catch (const board::BoardReset &reset) {
      run.outcome = Outcome::Reset;
      run.reset = reset.kind();
      run.detail = ResetName(reset.kind());
    } catch (const board::ProcessorStuck &) {
      run.outcome = Outcome::Stuck;
    } catch (const board::WaitingForOperator &) {
      run.outcome = Outcome::Waiting;
    } catch (const board::RunEnded &fault) {
      run.outcome = Outcome::Halted;
      run.faulted = true;
      run.detail = fault.what();
    }
    runs_.push_back(run);
    return run;
  }

private:
  std::vector<Run> runs_;
};

struct Scenario {
  const char *module;
  Phase phase;
  const char *name;
  void (*body)(Platform &platform);
};

int Register(const Scenario &scenario);
const std::vector<Scenario> &Registered();

// What the listener decoded from the records after the first `from`: the assertions,
// and the text of the debug messages.
std::vector<board::DecodedAssertion> AssertionsSince(const board::StatusCodeListener &listener, size_t from);
std::string DebugTextSince(const board::StatusCodeListener &listener, size_t from);

// Stores the setup record with the three reset-test fields (the rest 0xA5, as another
// platform module would have it), `size` bytes of it.
void StoreSetup(board::Board &board, uint8_t kind, uint8_t point, uint16_t count,
                size_t size = SYSTEM_CONFIGURATION_SIZE);

// The trace of a finished scenario: its runs, every status-code record (the bytes that
// hold addresses named, not compared), every port and MMIO access in order.
std::string TraceOf(Platform &platform);

} // namespace scenario

#define SCENARIO(Module, PhaseName, Name)                                                                    \
  static void Module##_##Name(scenario::Platform &platform);                                                 \
  [[maybe_unused]] static const int Module##_##Name##_registered =                                           \
      scenario::Register({#Module, scenario::Phase::PhaseName, #Name, Module##_##Name});                     \
  static void Module##_##Name(scenario::Platform &platform)
