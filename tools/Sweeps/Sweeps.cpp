/*
 * Runs each scenario once on the emulated board with no failure, taking a census of its service
 * calls or lasting writes. It then reruns the scenario once per recorded call and error status, or
 * once per write, with that single failure or power cut planned, and classifies each rerun against
 * the uncut run. A Sweeper keeps one EmulatedBoard across consecutive runs of a scenario, and
 * RunScenario sets that board's state at the start of every run. RunScenario installs the plans
 * for one run only and gathers a Run of per-boot summaries, ends and states. A fault rerun starts
 * at the boot of the failed call, from the uncut run's state there, and stops once it rejoins the
 * uncut course; it is then spliced with the uncut boots into a whole run before tables and
 * headlines are printed.
 */
#include "Sweeps.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "BoardText.h"
#include "ResetTesting.h"
#include "Runner.h"
#include "Settings.h"
#include "Text.h"

namespace sweeps {

using board::Service;
using campaign::BootSummary;

namespace {

// A limit of boots no scenario needs: the uncut run's boots twice over, and some.
uint64_t LimitFor(const Run &uncut) {
  // For example, an uncut run of 6 boots gives a limit of 16.
  return uncut.boots.size() * 2 + 4;
}

// Pads to the width but never truncates, so a longer value pushes the following columns to the
// right.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) {
    text.resize(width, ' ');
  }
  return text;
}

// A run whose ending starts with "stopped after" reached no end of its own. ClassifyFault reports
// it as NoEnd and ClassifyCut as RunLost.
bool EndedWithoutEnd(const Run &run) {
  return run.ending.rfind("stopped after", 0) == 0;
}

} // namespace

// There are nine reset-testing scenarios, one per reset point and answer key, named like
// "after-memory G", each with that single key. Two scenarios with reset testing off follow.
std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;
  const std::pair<uint8_t, const char *> points[] = {{V_RESET_EVENT_BEFORE_MRC, "before-memory"},
                                                     {V_RESET_EVENT_AFTER_MRC, "after-memory"},
                                                     {V_RESET_EVENT_READY_TO_BOOT, "ready-to-boot"}};
  const std::pair<board::Key, const char *> answers[] = {
      {board::Key{SCAN_ESC, 0}, "ESC"}, {board::Key{0, u'G'}, "G"}, {board::Key{0, u'D'}, "D"}};
  for (const auto &[point, pointName] : points) {
    for (const auto &[key, keyName] : answers) {
      Scenario scenario;
      scenario.name = std::string(pointName) + " " + keyName;
      // The default campaign at this point: every reset kind in turn, four resets.
      scenario.settings.kind = V_RESET_RANDOM_RST;
      scenario.settings.point = point;
      scenario.settings.count = 4;
      scenario.settings.answers = {key};
      scenario.settings.maxBoots = 32;
      scenarios.push_back(std::move(scenario));
    }
  }
  // Reset testing off: one boot to the OS, in which BmcBoardTag reports the reference
  // board to the BMC, and one on another board whose LPC policy finds a SuperIO.
  Scenario identity;
  identity.name = "board identity";
  identity.settings.kind = V_RESET_OFF;
  identity.settings.maxBoots = 4;
  scenarios.push_back(identity);
  Scenario lpc;
  lpc.name = "LPC policy";
  lpc.settings.kind = V_RESET_OFF;
  lpc.settings.boardId = 83;
  lpc.settings.superIo = campaign::SuperIoPlace{true, 0x2E};
  lpc.settings.maxBoots = 4;
  scenarios.push_back(lpc);
  return scenarios;
}

board::emulator::EmulatedBoard &Sweeper::BoardFor(const Scenario &scenario) {
  // One board per scenario, made as its settings say; its runs start from fresh state.
  if (!board_ || boardOf_ != scenario.name) {
    // Boards are matched by scenario name alone, so two scenarios sharing a name would share the
    // board made from the first one's settings.
    board_.reset();
    board_ = std::make_unique<board::emulator::EmulatedBoard>(images_);
    campaign::MakeBoard(board_->GetBoard(), scenario.settings);
    boardOf_ = scenario.name;
  }
  return *board_;
}

// Pool blocks count only at an OS hand-off. A prompt is counted when the boot ended waiting or
// carried any answer. keysGiven counts every answer in the summary, and answersTaken counts only
// those taken.
void Run::Add(const BootSummary &summary, const board::BootEnd &end, const board::BoardState &state,
              uint64_t poolBlocks) {
  boots.push_back(summary);
  ends.push_back(end);
  states.push_back(state);
  if (end.kind == board::BootEnd::Kind::OsHandoff) {
    poolHeld += poolBlocks;
    handoffs++;
  }
  if (end.kind == board::BootEnd::Kind::Reset) {
    moduleResets++;
  }
  if (summary.ending == BootSummary::Ending::Waiting || !summary.answers.empty()) {
    prompts++;
  }
  keysGiven += summary.answers.size();
  for (const BootSummary::Answer &answer : summary.answers) {
    answersTaken += answer.taken ? 1 : 0;
  }
}

// A `boots` of 0 keeps the scenario's maxBoots. With takeUp, the run starts at boot takeUp->boot +
// 1 from the given state. Without it, the board starts from the scenario's fresh state.
Run Sweeper::RunScenario(const Scenario &scenario, board::FaultPlan *faults, board::PowerCutPlan *cut,
                         uint64_t boots, const std::optional<TakeUp> &takeUp,
                         const std::function<bool(const Run &)> &stopAfter) {
  board::emulator::EmulatedBoard &platform = BoardFor(scenario);
  board::Board &board = platform.GetBoard();
  campaign::CampaignSettings settings = scenario.settings;
  if (boots != 0) {
    settings.maxBoots = boots;
  }
  if (takeUp) {
    board.State() = takeUp->state;
    // Drops the answers the earlier boots used from the front of the list. min bounds the count: 2
    // used out of {G} leaves none.
    settings.answers.erase(settings.answers.begin(),
                           settings.answers.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          takeUp->answersUsed, settings.answers.size())));
  } else {
    board.State() = campaign::FreshState(scenario.settings);
  }
  Run run;
  // Census entries carry record-wide boot numbers; subtracting recordBase gives a boot's number
  // within this run.
  run.recordBase = board.Record().Boot();
  // The plans hold for this run alone, however it ends.
  struct Plans {
    board::Board &board;
    ~Plans() {
      board.PlanFaults(nullptr);
      board.PlanPowerCut(nullptr);
    }
  } plans{board};
  // The plans are installed after the guard exists, so even an exception from the runner clears
  // them. The board then never keeps a pointer to a plan the caller has destroyed.
  board.PlanFaults(faults);
  board.PlanPowerCut(cut);
  std::ostringstream lines;
  campaign::Runner runner(settings, platform, lines, nullptr, {}, nullptr);
  runner.Unattended();
  if (takeUp) {
    runner.StartAt(takeUp->boot + 1);
  }
  // Called after each boot. A power-cut end captures the state and records cutBoot before Add
  // appends the boot, so cutBoot is that boot's 0-based index. stopAfter sees the run including
  // this boot.
  runner.Observe([&](const BootSummary &summary, const board::BootEnd &end) {
    if (end.kind == board::BootEnd::Kind::PowerCut) {
      run.atCut = board.State();
      run.cutBoot = run.boots.size();
    }
    run.Add(summary, end, board.State(), board.Dxe().OutstandingPoolBlocks());
    if (stopAfter && stopAfter(run)) {
      runner.Stop();
    }
  });
  run.status = runner.Run();
  run.ending = runner.Ending();
  const std::optional<board::ResetTestFields> fields = campaign::FieldsOf(board.State());
  run.finalState = campaign::RunStateText(board.State()) + "; Setup " +
                   (fields ? campaign::FieldsText(*fields) : std::string("without reset-test fields"));
  return run;
}

// ---- Faults ----

const std::vector<uint64_t> &StatusesOf(Service service) {
  // The error statuses each service is failed with, giving one rerun per status. A service absent
  // from the table maps to the empty list, so its calls produce no rows.
  static const std::map<Service, std::vector<uint64_t>> kStatuses = {
      {Service::BsAllocatePool, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {Service::PeiGetVariable, {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}},
      {Service::RtGetVariable, {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}},
      {Service::RtSetVariable, {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED}},
      {Service::PeiLocatePpi, {EFI_NOT_FOUND}},
      {Service::PeiNotifyPpi, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {Service::BsLocateProtocol, {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {Service::BsInstallProtocolInterface, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {Service::BsCreateEventEx, {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {Service::RtGetTime, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Service::PeiGetHobList, {EFI_NOT_AVAILABLE_YET}},
      {Service::PeiReportStatusCode, {EFI_DEVICE_ERROR, EFI_NOT_AVAILABLE_YET}},
      {Service::StatusCodeReport, {EFI_DEVICE_ERROR}},
      {Service::PeiIpmiSend, {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY}},
      {Service::PeiChipsetReset, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Service::DxeChipsetReset, {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
      {Service::ConInReadKeyStroke, {EFI_DEVICE_ERROR, EFI_NOT_READY}},
  };
  static const std::vector<uint64_t> kNone;
  const auto it = kStatuses.find(service);
  return it == kStatuses.end() ? kNone : it->second;
}

// Statuses not in the table are printed in hex.
std::string StatusName(uint64_t status) {
  static const std::pair<uint64_t, const char *> kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_AVAILABLE_YET, "EFI_NOT_AVAILABLE_YET"},
  };
  for (const auto &[value, name] : kNames) {
    if (value == status) {
      return name;
    }
  }
  return board::Hex(status, 16);
}

const char *FaultOutcomeName(FaultOutcome outcome) {
  switch (outcome) {
  case FaultOutcome::Halted:
    return "halted in a check";
  case FaultOutcome::Unchanged:
    return "went on, as without the failure";
  case FaultOutcome::WentOn:
    return "went on otherwise";
  case FaultOutcome::HaltedWithoutCheck:
    return "DEFECT: halted without a check";
  case FaultOutcome::Failed:
    return "DEFECT: a module failed";
  case FaultOutcome::NoEnd:
    return "DEFECT: no end (boot limit)";
  case FaultOutcome::Leaked:
    return "DEFECT: pool blocks held at OS hand-off";
  case FaultOutcome::NotReached:
    return "DEFECT: the failure was never made";
  }
  return "?";
}

// Only Halted, Unchanged and WentOn are accepted; every other value of the enum counts as a
// defect.
bool IsDefect(FaultOutcome outcome) {
  return outcome != FaultOutcome::Halted && outcome != FaultOutcome::Unchanged &&
         outcome != FaultOutcome::WentOn;
}

namespace {

// What a run did with a failure, next to the uncut run.
std::pair<FaultOutcome, std::string> ClassifyFault(const Run &uncut, const Run &run,
                                                   const board::FaultPlan &plan) {
  // The order of the checks decides the outcome. First comes whether the failure was made, then
  // how the last boot ended, then the boot limit. After that come pool blocks held at hand-off,
  // and finally whether any boot's line differs from the uncut run's.
  if (plan.FailuresMade() == 0) {
    return {FaultOutcome::NotReached, "ended: " + run.ending};
  }
  const BootSummary &last = run.boots.back();
  const board::BootEnd &end = run.ends.back();
  switch (end.kind) {
  case board::BootEnd::Kind::Halted:
    // A halt with no recorded failure text stopped without one of the modules' checks.
    if (last.failure.empty()) {
      return {FaultOutcome::HaltedWithoutCheck, last.line};
    }
    return {FaultOutcome::Halted, end.module + ": " + last.failure};
  case board::BootEnd::Kind::Stuck:
  case board::BootEnd::Kind::Fault: {
    // Only the first line of the detail goes into the one-line row.
    const std::string detail = end.detail.substr(0, end.detail.find('\n'));
    return {FaultOutcome::Failed,
            (end.module.empty() ? std::string("the board") : end.module) + ": " + detail};
  }
  default:
    break;
  }
  if (EndedWithoutEnd(run)) {
    return {FaultOutcome::NoEnd, "ended: " + run.ending};
  }
  // The first boot whose line is not the uncut run's says how the run went on.
  std::string differs;
  for (size_t index = 0; index < run.boots.size(); index++) {
    // A run longer than the uncut one differs at its first extra boot.
    if (index >= uncut.boots.size() || run.boots[index].line != uncut.boots[index].line) {
      differs = run.boots[index].line;
      // The keys the prompt of that boot took, which the line does not say.
      for (const BootSummary::Answer &answer : run.boots[index].answers) {
        if (answer.taken) {
          differs += " (prompt answered " + answer.key + ")";
        }
      }
      break;
    }
  }
  // A shorter run whose lines all match still differs. For example, 3 matching boots against an
  // uncut run of 5 give "the run ended after boot 3".
  if (differs.empty() && run.boots.size() < uncut.boots.size()) {
    differs = "the run ended after boot " + std::to_string(run.boots.size());
  }
  const std::string ended = "ended: " + run.ending + " after " + std::to_string(run.boots.size()) +
                            (run.boots.size() == 1 ? " boot" : " boots");
  // Leaked is chosen over Unchanged and WentOn, whatever the lines show.
  if (run.poolHeld > 0) {
    return {FaultOutcome::Leaked, (differs.empty() ? "" : differs + "; ") + ended};
  }
  if (differs.empty()) {
    return {FaultOutcome::Unchanged, ended};
  }
  return {FaultOutcome::WentOn, differs + "; " + ended};
}

} // namespace

namespace {

// The uncut run's boots before `from`, the tail run taken up there, and (when the tail
// came back on the uncut course and stopped) the uncut run's boots after it: the whole
// run as it would have gone, the emulated board being deterministic.
Run Spliced(const Run &uncut, size_t from, const Run &tail, bool rejoined) {
  Run run;
  for (size_t index = 0; index < from; index++) {
    run.Add(uncut.boots[index], uncut.ends[index], uncut.states[index], 0);
  }
  // The uncut boots were added with 0 pool blocks, so the count starts empty before the tail's
  // boots.
  run.poolHeld = 0;
  for (size_t index = 0; index < tail.boots.size(); index++) {
    run.Add(tail.boots[index], tail.ends[index], tail.states[index], 0);
  }
  // Only the tail's pool blocks count. The uncut boots held none, which SweepFaults checks before
  // any rerun.
  run.poolHeld = tail.poolHeld;
  run.ending = tail.ending;
  run.status = tail.status;
  run.finalState = tail.finalState;
  if (rejoined) {
    // The tail's boots stand for uncut indices from to from + size - 1. With from 2 and a 3-boot
    // tail, the uncut boots resume at index 5.
    for (size_t index = from + tail.boots.size(); index < uncut.boots.size(); index++) {
      run.Add(uncut.boots[index], uncut.ends[index], uncut.states[index], 0);
    }
    run.ending = uncut.ending;
    run.status = uncut.status;
    run.finalState = uncut.finalState;
  }
  return run;
}

} // namespace

std::vector<FaultRow> SweepFaults(Sweeper &sweeper, const Scenario &scenario) {
  board::FaultPlan census;
  census.KeepCensus(true);
  const Run uncut = sweeper.RunScenario(scenario, &census, nullptr);
  // An uncut run that already held pool blocks at hand-off would leave the Leaked outcome unable
  // to single out the failure.
  if (uncut.poolHeld != 0) {
    throw std::runtime_error(scenario.name +
                             ": the run without failures holds pool blocks at the OS hand-off");
  }
  std::vector<FaultRow> rows;
  std::map<std::pair<uint32_t, Service>, uint64_t> inBoot;
  // A prompt polls the keyboard thousands of times for each key: of a series of polls
  // that found no key, only the first is failed (the others fail the same way).
  bool polledEmpty = false;
  uint32_t pollBoot = 0;
  for (const board::ServiceCall &call : census.Calls()) {
    const uint32_t boot = call.boot - uncut.recordBase;
    // nth counts this service's calls within the boot, starting at 1, so the replayed boot fails
    // the same call.
    const uint64_t nth = ++inBoot[{boot, call.service}];
    if (call.service == Service::ConInReadKeyStroke) {
      const bool empty = call.result == EFI_NOT_READY;
      // A poll that found a key, or a poll in a new boot, starts a new series. The state is
      // updated even for a skipped poll.
      const bool repeated = empty && polledEmpty && pollBoot == boot;
      polledEmpty = empty;
      pollBoot = boot;
      if (repeated) {
        continue;
      }
    }
    // The run is taken up at the call's boot, from the state the uncut boots before it
    // left: the n-th call of the service in that boot is the one failed.
    const size_t from = boot - 1;
    // Boot 1 starts from the fresh state. Boot 3, for example, gives from 2 and starts from
    // uncut.states[1], the state boot 2 left. answersUsed then sums the answers of the boots
    // before it.
    TakeUp takeUp{from, from == 0 ? campaign::FreshState(scenario.settings) : uncut.states[from - 1], 0};
    for (size_t index = 0; index < from; index++) {
      takeUp.answersUsed += uncut.boots[index].answers.size();
    }
    for (const uint64_t status : StatusesOf(call.service)) {
      board::FaultPlan plan;
      plan.Fail(board::ServiceFault{call.service, nth, status});
      // Once the failure was made and a boot ended as the uncut one did, leaving the
      // same state and keys, the rest of the run is the uncut one's.
      bool rejoined = false;
      auto stopAfter = [&](const Run &tail) {
        // index is the uncut boot that the tail's latest boot stands for. Rejoining needs the
        // failure made, the same line, state and answer count, no pool held, and at least one
        // uncut boot still to come. Stopping at that point lets Spliced supply the rest.
        const size_t index = from + tail.boots.size() - 1;
        rejoined = plan.FailuresMade() > 0 && index < uncut.boots.size() &&
                   tail.boots.back().line == uncut.boots[index].line &&
                   tail.states.back() == uncut.states[index] &&
                   tail.boots.back().answers.size() == uncut.boots[index].answers.size() &&
                   tail.poolHeld == 0 && index + 1 < uncut.boots.size();
        return rejoined;
      };
      // The tail is bounded by LimitFor(uncut), so a rerun that never ends is cut off.
      const Run tail = sweeper.RunScenario(scenario, &plan, nullptr, LimitFor(uncut), takeUp, stopAfter);
      const Run run = Spliced(uncut, from, tail, rejoined);
      FaultRow row;
      row.scenario = scenario.name;
      row.boot = boot;
      row.step = call.step;
      row.module = call.module;
      row.service = call.service;
      row.callInBoot = nth;
      row.call = call.call;
      row.status = status;
      std::tie(row.outcome, row.detail) = ClassifyFault(uncut, run, plan);
      // Pool blocks are shown only for runs that reached an OS hand-off; other rows print "-".
      if (run.handoffs > 0) {
        row.poolHeld = run.poolHeld;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Columns have fixed widths, and an empty module prints as "-".
void PrintFaultTable(const std::vector<FaultRow> &rows, std::ostream &out) {
  out << Padded("scenario", 18) << Padded("boot", 5) << Padded("step", 18) << Padded("module", 15)
      << Padded("service", 38) << Padded("call", 6) << Padded("status", 23) << Padded("pool", 5)
      << "outcome\n";
  for (const FaultRow &row : rows) {
    out << Padded(row.scenario, 18) << Padded(std::to_string(row.boot), 5) << Padded(row.step, 18)
        << Padded(row.module.empty() ? "-" : row.module, 15) << Padded(board::InfoOf(row.service).name, 38)
        << Padded(std::to_string(row.callInBoot), 6) << Padded(StatusName(row.status), 23)
        << Padded(row.poolHeld ? std::to_string(*row.poolHeld) : "-", 5) << FaultOutcomeName(row.outcome)
        << ": " << row.detail << "\n";
  }
}

// Accepted outcomes are listed even at zero, while defect outcomes are listed only when some row
// has them. The last line sums every defect row.
void PrintFaultHeadline(const std::vector<FaultRow> &rows, size_t scenarios, std::ostream &out) {
  std::map<FaultOutcome, size_t> counts;
  for (const FaultRow &row : rows) {
    counts[row.outcome]++;
  }
  out << "faults: " << rows.size() << " service calls failed, one at a time, in " << scenarios
      << " scenarios\n";
  for (const FaultOutcome outcome :
       {FaultOutcome::Halted, FaultOutcome::Unchanged, FaultOutcome::WentOn, FaultOutcome::HaltedWithoutCheck,
        FaultOutcome::Failed, FaultOutcome::NoEnd, FaultOutcome::Leaked, FaultOutcome::NotReached}) {
    if (!IsDefect(outcome) || counts[outcome] > 0) {
      out << "  " << Padded(FaultOutcomeName(outcome), 42) << counts[outcome] << "\n";
    }
  }
  size_t defects = 0;
  for (const auto &[outcome, count] : counts) {
    defects += IsDefect(outcome) ? count : 0;
  }
  out << "  " << Padded("defects", 42) << defects << "\n";
}

// ---- Power cuts ----

const char *CutOutcomeName(CutOutcome outcome) {
  switch (outcome) {
  case CutOutcome::AsUncut:
    return "as uncut";
  case CutOutcome::BootRepeated:
    return "boot done again";
  case CutOutcome::ExtraResets:
    return "extra resets (a count done again)";
  case CutOutcome::FewerResets:
    return "resets missing (a count lost)";
  case CutOutcome::EarlyPrompt:
    return "early prompt";
  case CutOutcome::MissingPrompt:
    return "prompt missing";
  case CutOutcome::AnswerLost:
    return "answer lost";
  case CutOutcome::StateDiffers:
    return "stored state differs";
  case CutOutcome::RunLost:
    return "run lost (halt, failure, no end)";
  }
  return "?";
}

// Compares only the CMOS and the variables of the two states; other parts of the state are not
// considered.
bool SameLasting(const board::BoardState &left, const board::BoardState &right) {
  return left.cmos == right.cmos && left.variables == right.variables;
}

namespace {

// A boot's line without its number: what the boot did.
std::string Body(const std::string &line) {
  // Keeps everything after the first ": ". A line without ": " is kept whole.
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Whether the cut run's boots from `from` are the uncut run's boots from `uncutFrom`, and
// no more.
bool SameTail(const Run &cut, size_t from, const Run &uncut, size_t uncutFrom) {
  // Compares bodies rather than whole lines because the cut run's boots can be numbered
  // differently from the uncut run's. The BootRepeated check relies on this, with uncutFrom one
  // less than from.
  if (cut.boots.size() < from || uncut.boots.size() < uncutFrom ||
      cut.boots.size() - from != uncut.boots.size() - uncutFrom) {
    return false;
  }
  for (size_t index = 0; from + index < cut.boots.size(); index++) {
    if (Body(cut.boots[from + index].line) != Body(uncut.boots[uncutFrom + index].line)) {
      return false;
    }
  }
  return true;
}

bool TookAnswer(const BootSummary &boot) {
  return std::any_of(boot.answers.begin(), boot.answers.end(),
                     [](const BootSummary::Answer &answer) { return answer.taken; });
}

} // namespace

// No value means the row is unexplained, which main counts against the exit status.
std::optional<CutOutcome> ClassifyCut(const Run &uncut, const Run &cut) {
  if (cut.status != campaign::kDone || EndedWithoutEnd(cut)) {
    return CutOutcome::RunLost;
  }
  // Without a state taken at the cut, or with the cut in a boot beyond the uncut run's, there is
  // nothing to compare, so the row is left unexplained.
  if (!cut.atCut || cut.cutBoot >= uncut.states.size()) {
    return std::nullopt;
  }
  const size_t k = cut.cutBoot;
  // Every write of the boot was made, or the run from the next boot on is the uncut
  // one's: the cut only ended the boot early, as its reset or hand-off would have.
  if (SameLasting(*cut.atCut, uncut.states[k]) || SameTail(cut, k + 1, uncut, k + 1)) {
    return CutOutcome::AsUncut;
  }
  // A write sequence cut short: the boot was done again from there, as the uncut run did it.
  if (SameTail(cut, k + 1, uncut, k)) {
    return CutOutcome::BootRepeated;
  }
  const bool sameEnding = cut.ending == uncut.ending && cut.prompts == uncut.prompts;
  // The cut in place of a reset the boot was about to make counts as that reset.
  const bool sameResets =
      cut.moduleResets <= uncut.moduleResets && cut.moduleResets + 1 >= uncut.moduleResets;
  if (sameEnding && cut.finalState == uncut.finalState) {
    if (sameResets) {
      return CutOutcome::AsUncut;
    }
    // A reset difference is named only when the cut boot took no answer. Otherwise the case falls
    // through and becomes AnswerLost below.
    if (!TookAnswer(uncut.boots[k])) {
      return cut.moduleResets > uncut.moduleResets ? CutOutcome::ExtraResets : CutOutcome::FewerResets;
    }
  }
  if (sameEnding && sameResets) {
    return CutOutcome::StateDiffers;
  }
  // The boot the answer was taken in, its writes cut short: the run went another way.
  if (TookAnswer(uncut.boots[k])) {
    return CutOutcome::AnswerLost;
  }
  if (cut.prompts > uncut.prompts) {
    return CutOutcome::EarlyPrompt;
  }
  if (cut.prompts < uncut.prompts) {
    return CutOutcome::MissingPrompt;
  }
  // Reached with the same prompt count but a different ending or reset count, in a boot that took
  // no answer.
  return std::nullopt;
}

namespace {

// Always gives resets and prompts against the uncut run. The final state is added only when it
// differs, along with the line of each boot that halted or faulted.
std::string CutDetail(const Run &uncut, const Run &cut) {
  std::ostringstream text;
  text << "resets " << cut.moduleResets << " (uncut " << uncut.moduleResets << "), prompts " << cut.prompts
       << " (" << uncut.prompts << "); ended: " << cut.ending;
  if (cut.finalState != uncut.finalState) {
    text << "; " << cut.finalState << " (uncut " << uncut.finalState << ")";
  }
  for (size_t index = 0; index < cut.boots.size(); index++) {
    if (cut.ends[index].kind == board::BootEnd::Kind::Halted ||
        cut.ends[index].kind == board::BootEnd::Kind::Fault) {
      text << "; " << cut.boots[index].line;
    }
  }
  return text.str();
}

} // namespace

// One rerun per lasting write of the uncut run, each starting from the fresh state with a cut
// planned after that write.
std::vector<CutRow> SweepPowerCuts(Sweeper &sweeper, const Scenario &scenario) {
  board::PowerCutPlan census;
  census.KeepCensus(true);
  const Run uncut = sweeper.RunScenario(scenario, nullptr, &census);
  std::vector<CutRow> rows;
  for (const board::LastingWrite &write : census.Writes()) {
    board::PowerCutPlan plan;
    plan.CutAfter(write.number);
    const Run run = sweeper.RunScenario(scenario, nullptr, &plan, LimitFor(uncut));
    CutRow row;
    row.scenario = scenario.name;
    row.write = write.number;
    // The write's boot number within the run, counted as in SweepFaults.
    row.boot = write.boot - uncut.recordBase;
    row.step = write.step;
    row.module = write.module;
    row.what = write.what;
    // A cut that never came leaves the outcome empty, which the table prints as UNEXPLAINED.
    row.outcome = plan.Cut() ? ClassifyCut(uncut, run) : std::nullopt;
    row.detail = plan.Cut() ? CutDetail(uncut, run) : "the cut never came";
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty outcome prints as UNEXPLAINED, and an empty module as "-".
void PrintCutTable(const std::vector<CutRow> &rows, std::ostream &out) {
  out << Padded("scenario", 18) << Padded("boot", 5) << Padded("step", 18) << Padded("module", 15)
      << Padded("cut after", 36) << "outcome\n";
  for (const CutRow &row : rows) {
    out << Padded(row.scenario, 18) << Padded(std::to_string(row.boot), 5) << Padded(row.step, 18)
        << Padded(row.module.empty() ? "-" : row.module, 15) << Padded(row.what, 36)
        << (row.outcome ? CutOutcomeName(*row.outcome) : "UNEXPLAINED") << ": " << row.detail << "\n";
  }
}

// Every named outcome is listed even at zero. The UNEXPLAINED line appears only when some row has
// no outcome.
void PrintCutHeadline(const std::vector<CutRow> &rows, size_t scenarios, std::ostream &out) {
  std::map<std::optional<CutOutcome>, size_t> counts;
  for (const CutRow &row : rows) {
    counts[row.outcome]++;
  }
  out << "power cuts: " << rows.size() << " cuts, one after each write that lasts, in " << scenarios
      << " scenarios\n";
  for (const CutOutcome outcome :
       {CutOutcome::AsUncut, CutOutcome::BootRepeated, CutOutcome::ExtraResets, CutOutcome::FewerResets,
        CutOutcome::EarlyPrompt, CutOutcome::MissingPrompt, CutOutcome::AnswerLost, CutOutcome::StateDiffers,
        CutOutcome::RunLost}) {
    out << "  " << Padded(CutOutcomeName(outcome), 42) << counts[outcome] << "\n";
  }
  if (counts[std::nullopt] > 0) {
    out << "  " << Padded("UNEXPLAINED", 42) << counts[std::nullopt] << "\n";
  }
}

} // namespace sweeps
