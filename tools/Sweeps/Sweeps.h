// Two sweeps of the real images on the emulated board, each over the campaign scenarios
// (campaigns at each reset point with the prompt answered ESC, G and D; a boot that
// reports the board's identity to the BMC; a boot whose LPC policy finds a SuperIO):
//
// - faults: each service call of a scenario's run, in turn, fails with each status that
//   service can return (the board's FaultPlan); a row tells where the call came (boot,
//   step, module, the n-th call of its service in that boot), the status, and what the
//   run did: the check that halted it, or how it went on, and the pool blocks still
//   held when a boot reached the OS.
// - power cuts: the power goes after each write that lasts (a CMOS byte, a variable) of
//   a scenario's run, in turn (the board's PowerCutPlan); the board powers on from what
//   CMOS and flash kept and the campaign runs on; a row tells what the cut did to the run
//   next to the uncut one.
//
// The runs are the campaign's own (campaign::Runner): the same boots, the same operator,
// the same boot lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Campaign.h"
#include "EmulatedBoard.h"
#include "Faults/FaultPlan.h"
#include "Faults/PowerCut.h"
#include "Report.h"

namespace sweeps {

// One run the sweeps repeat.
struct Scenario {
  std::string name;
  campaign::CampaignSettings settings;
};

// The campaigns at each reset point answered ESC, G and D, the board-identity boot and
// the LPC-policy boot.
std::vector<Scenario> Scenarios();

// What one run of a scenario did.
struct Run {
  std::vector<campaign::BootSummary> boots;
  std::vector<board::BootEnd> ends;
  // What the board kept after each boot: CMOS, the variable store and the clock.
  std::vector<board::BoardState> states;
  // How the campaign ended, as its last line says it, and its exit status.
  std::string ending;
  int status = 0;
  // Pool blocks still held when boots reached the OS (summed over them), and how many did.
  uint64_t poolHeld = 0;
  size_t handoffs = 0;
  // The board's stored state at the end: the run state (CMOS word or ResetTestingVar) and
  // the reset-test fields of Setup.
  std::string finalState;
  // Resets a module made (power cuts not counted), prompts shown (boots at the
  // end-of-run prompt), keys given at prompts and answers the modules took.
  size_t moduleResets = 0;
  size_t prompts = 0;
  size_t keysGiven = 0;
  size_t answersTaken = 0;
  // The board record's boot number before the run's first boot.
  uint32_t recordBase = 0;
  // What lasts as a power cut left it, and the index of the boot it ended.
  std::optional<board::BoardState> atCut;
  size_t cutBoot = 0;

  // A boot that ended, and the pool blocks held at its end when it reached the OS.
  void Add(const campaign::BootSummary &summary, const board::BootEnd &end, const board::BoardState &state,
           uint64_t poolBlocks);
};

// Where a run is taken up: at a boot of the scenario's uncut run (its index), from the
// state the boots before it left, with the answers they gave used up.
struct TakeUp {
  size_t boot = 0;
  board::BoardState state;
  size_t answersUsed = 0;
};

// Runs scenarios on one board of the images per scenario, with the plans given.
class Sweeper {
public:
  explicit Sweeper(board::emulator::ModuleImages images) : images_(std::move(images)) {}
  // A run of the scenario from a fresh board (or taken up as given), with the plans set
  // (null: none). boots: the limit of boots (the scenario's own when 0). stopAfter, when
  // given, is asked after each boot whether the run may stop there.
  Run RunScenario(const Scenario &scenario, board::FaultPlan *faults, board::PowerCutPlan *cut,
                  uint64_t boots = 0, const std::optional<TakeUp> &takeUp = std::nullopt,
                  const std::function<bool(const Run &)> &stopAfter = {});

private:
  board::emulator::EmulatedBoard &BoardFor(const Scenario &scenario);
  board::emulator::ModuleImages images_;
  std::string boardOf_;
  std::unique_ptr<board::emulator::EmulatedBoard> board_;
};

// ---- Faults ----

// The statuses a service is failed with in the sweep (empty: not swept).
const std::vector<uint64_t> &StatusesOf(board::Service service);
// "EFI_OUT_OF_RESOURCES".
std::string StatusName(uint64_t status);

enum class FaultOutcome {
  Halted,             // a module halted in a check of its own, decoded
  Unchanged,          // the run went on as without the failure
  WentOn,             // the failure was handled and the run went on otherwise (said how)
  HaltedWithoutCheck, // defects from here on: a halt that left no check
  Failed,             // a module failed (a fault of the board or the processor)
  NoEnd,              // the run went to the boot limit
  Leaked,             // went on with pool blocks held at the OS hand-off
  NotReached,         // the planned failure never came (the run is not the uncut one)
};
const char *FaultOutcomeName(FaultOutcome outcome);
bool IsDefect(FaultOutcome outcome);

struct FaultRow {
  std::string scenario;
  uint32_t boot = 0; // of the run, from 1
  std::string step;
  std::string module;
  board::Service service{};
  uint64_t callInBoot = 0; // the n-th call of the service in that boot
  uint64_t call = 0;       // the n-th call of the service in the run (what the plan fails)
  uint64_t status = 0;
  FaultOutcome outcome{};
  std::string detail; // the check, or how the run went on
  std::optional<uint64_t> poolHeld;
};

// The rows of one scenario: each swept call of its uncut run, with each status.
std::vector<FaultRow> SweepFaults(Sweeper &sweeper, const Scenario &scenario);
void PrintFaultTable(const std::vector<FaultRow> &rows, std::ostream &out);
void PrintFaultHeadline(const std::vector<FaultRow> &rows, size_t scenarios, std::ostream &out);

// ---- Power cuts ----

enum class CutOutcome {
  AsUncut,       // the cut came after the boot's last lasting write: nothing that lasts was lost
  BootRepeated,  // the cut left a write half done; the boot was done again, and the run went on as uncut
  ExtraResets,   // the run ended as the uncut one, with more resets (a count done again)
  FewerResets,   // the run ended as the uncut one, with resets missing (a count lost)
  EarlyPrompt,   // more prompts than the uncut run, with no answer cut short
  MissingPrompt, // a prompt the uncut run showed never came
  AnswerLost,    // the answer's writes were cut short and the run went another way than the answer's
  StateDiffers,  // the run ended as the uncut one, but the stored state is another
  RunLost,       // a module halted or failed, or the run never ended
};
const char *CutOutcomeName(CutOutcome outcome);

struct CutRow {
  std::string scenario;
  uint64_t write = 0; // the n-th write that lasts in the run
  uint32_t boot = 0;
  std::string step;
  std::string module;
  std::string what;
  std::optional<CutOutcome> outcome; // nullopt: no class explains it
  std::string detail;
};

// Classes a cut run against the uncut one; nullopt when no class explains it.
std::optional<CutOutcome> ClassifyCut(const Run &uncut, const Run &cut);
// The same CMOS bytes and variables (the clock aside).
bool SameLasting(const board::BoardState &left, const board::BoardState &right);
std::vector<CutRow> SweepPowerCuts(Sweeper &sweeper, const Scenario &scenario);
void PrintCutTable(const std::vector<CutRow> &rows, std::ostream &out);
void PrintCutHeadline(const std::vector<CutRow> &rows, size_t scenarios, std::ostream &out);

} // namespace sweeps
