// One campaign run on a board of the images: the boots one after another, a line for
// each, the trace, the kept board's checkpoints, the operator at the prompt, and the
// signals that stop a campaign between boots.
#pragma once

#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "Campaign.h"
#include "Report.h"
#include "EmulatedBoard.h"
#include "Terminal.h"
#include "BoardText.h"
#include "Settings.h"
#include "TraceFile.h"

namespace campaign {

using board::emulator::BootEnd;
using board::emulator::EmulatedBoard;
using nlohmann::ordered_json;

// How often a long campaign saves its kept board between boots.
inline constexpr std::chrono::seconds kCheckpointEvery{2};

// The signal that asked the campaign to stop (SIGINT, SIGTERM, SIGHUP), 0 while none did.
int InterruptedBy();
// "SIGINT", "SIGTERM", "SIGHUP".
const char *SignalName(int signal);

// For its lifetime: SIGINT, SIGTERM and SIGHUP (a closed terminal) ask the campaign to
// stop after the boot under way, and output that goes away (a pipe closed early) ends
// the campaign rather than the process.
class StopSignals {
public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

private:
  struct sigaction previous_[3];
};

// The step of a boot as the boot lines name it.
std::string StepText(board::BootStep step);

// One campaign run: the platform, what it reports, and the operator.
//
// Where the end-of-run prompt is seen: with standard output at a terminal, there, in its
// colours, only the rows the screen uses (cut to the terminal's size, never wrapped);
// with standard output elsewhere, as plain text between two rules, and when a keyboard
// is there too (standard input at a terminal) also on that terminal, so that the tester
// sees what the keys answer. The module's echo of an answer is drawn under the screen.
// A key the module ignores is summarised in the line of the key it takes (each one gets
// a line of its own with -v).
class Runner final : public board::Operator {
public:
  Runner(const CampaignSettings &settings, EmulatedBoard &platform, std::ostream &out, TraceFile *trace,
         std::function<std::string()> checkpoint, CampaignReport *report);
  ~Runner() override;
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Runs the boots; returns the exit status.
  int Run();

  // A run nobody watches (a sweep of many campaigns): no terminal is drawn on or read
  // from, no progress shown; a prompt the scripted answers leave unanswered waits.
  void Unattended();
  // Told of every boot once it ended: its summary (as a report draws it) and its end. The
  // observer may stop the campaign there (Stop).
  using BootObserver = std::function<void(const BootSummary &, const BootEnd &)>;
  void Observe(BootObserver observer) { observer_ = std::move(observer); }
  void Stop() { stopped_ = true; }
  // The number the first boot gets (1 by default): a run taken up at a later boot of a
  // campaign, from the state the boots before it left.
  void StartAt(uint64_t boot) { first_ = boot; }
  // How the campaign ended, as its last line says it ("OS hand-off", "a module halted").
  const std::string &Ending() const { return ending_; }

  // What could not be written when the campaign stopped for it (a line naming the file
  // and the error), empty otherwise.
  const std::string &NotWritten() const { return notWritten_; }

private:
  void Line(const std::string &text);
  void Trace(ordered_json event);
  void Flush();
  std::optional<board::Key> KeyFor(const board::Console &console) override;
  // Draws what the console shows that was not drawn yet: the whole screen when it
  // changed, the rows added under it (an echo) otherwise. Returns whether the whole
  // screen was drawn.
  bool ShowScreen(const board::Console &console);
  bool Redrawn(const board::Console &console) const;
  // The key given last, once the module's next step shows whether it took it.
  void Answered(bool taken);
  void Report(const BootEnd &end);
  void Waiting();
  // Writes to the terminal the prompt is seen on, when it is not standard output.
  void ToView(const std::string &text);

  const CampaignSettings &settings_;
  EmulatedBoard &platform_;
  board::Board &board_;
  std::ostream &out_;
  TraceFile *trace_;
  // Saves the kept board; returns the fault, empty when saved.
  std::function<std::string()> checkpoint_;
  CampaignReport *report_;
  std::chrono::steady_clock::time_point lastSave_ = std::chrono::steady_clock::now();
  bool colours_;
  bool keyboard_;
  // The terminal the prompt is drawn on when standard output goes elsewhere; -1 when none.
  int view_ = -1;
  bool cutNoted_ = false;
  std::optional<RawKeys> keys_;
  std::vector<board::Key> answers_;
  size_t next_ = 0;
  bool answeredThisBoot_ = false;
  uint64_t boot_ = 0;
  uint64_t resets_[4] = {};
  std::string failedCheck_;
  // The status the last ASSERT_EFI_ERROR message named, for the failed check after it.
  std::string failedStatus_;
  std::string notWritten_;
  // The screen as drawn last: its rows' text (empty before a prompt of this boot), the
  // rows it used, and the console's count of clears then.
  std::vector<std::string> drawnRows_;
  int drawnUsed_ = 0;
  uint64_t drawnClears_ = 0;
  // The key given last while nobody yet knows whether the module took it, and whether
  // module code did anything but read keys since.
  struct Pending {
    board::Key key;
    bool scripted;
  };
  std::optional<Pending> pending_;
  bool actedSince_ = false;
  std::vector<std::string> ignored_;
  // The step of the boot under way, and the resets that came back in it.
  std::string step_;
  std::vector<std::string> returned_;
  BootSummary summary_;
  // The modules not run or not dispatched that the campaign has told of.
  std::set<std::string> told_;
  Progress progress_;
  BootObserver observer_;
  bool stopped_ = false;
  uint64_t first_ = 1;
  std::string ending_;
};

} // namespace campaign
