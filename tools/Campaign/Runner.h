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
#include <ostream>
#include <string>
#include <vector>

#include "Campaign.h"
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
class Runner final : public board::Operator {
public:
  Runner(const CampaignSettings &settings, EmulatedBoard &platform, std::ostream &out, TraceFile *trace,
         std::function<std::string()> checkpoint)
      : settings_(settings), platform_(platform), board_(platform.GetBoard()), out_(out), trace_(trace),
        checkpoint_(std::move(checkpoint)), colours_(IsTerminal(STDOUT_FILENO)),
        keyboard_(IsTerminal(STDIN_FILENO)) {
    answers_ = settings.answers;
    board_.Screen().SetOperator(this);
  }
  ~Runner() override { board_.Screen().SetOperator(nullptr); }
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Runs the boots; returns the exit status.
  int Run() {
    EFI_TIME clock = settings_.clock;
    int status = kDone;
    std::string ending;
    for (boot_ = 1; boot_ <= settings_.maxBoots; boot_++) {
      board_.Clock() = clock;
      clock = NextSecond(clock);
      answeredThisBoot_ = false;
      shownScreen_.clear();
      const BootEnd end = platform_.Boot();
      Flush();
      Report(end);
      progress_.Update(boot_, resets_);
      if (!out_) {
        ending = "the output was closed";
        break;
      }
      if (trace_ != nullptr && trace_->Error() != 0) {
        status = kNotWritten;
        ending = "the trace could not be written";
        notWritten_ = settings_.trace->string() + ": cannot be written: " + std::strerror(trace_->Error());
        break;
      }
      if (InterruptedBy() != 0 && end.kind != BootEnd::Kind::Waiting) {
        status = 128 + InterruptedBy();
        ending = std::string("interrupted by ") + SignalName(InterruptedBy());
        break;
      }
      if (end.kind == BootEnd::Kind::Reset) {
        // A boot boundary is a consistent state: the kept board is saved every few
        // seconds, so that a cut loses at most that much of the campaign.
        if (checkpoint_ && std::chrono::steady_clock::now() - lastSave_ >= kCheckpointEvery) {
          lastSave_ = std::chrono::steady_clock::now();
          if (std::string fault = checkpoint_(); !fault.empty()) {
            status = kNotWritten;
            ending = "the board could not be saved";
            notWritten_ = fault;
            break;
          }
        }
        continue;
      }
      if (end.kind == BootEnd::Kind::OsHandoff) {
        // Scripted answers still to give go on to the next boot's prompt.
        if (answeredThisBoot_ && next_ < answers_.size() && InterruptedBy() == 0) {
          continue;
        }
        ending = "OS hand-off";
        break;
      }
      if (end.kind == BootEnd::Kind::Waiting) {
        ending = "waiting at the end-of-run prompt";
        Waiting();
        break;
      }
      status = kModuleFailed;
      ending = end.kind == BootEnd::Kind::Halted ? "a module halted" : "a module failed";
      break;
    }
    if (ending.empty()) {
      boot_ = settings_.maxBoots;
      ending = "stopped after " + std::to_string(settings_.maxBoots) + " boots (the limit, --boots)";
    }
    progress_.Clear();
    if (next_ < answers_.size()) {
      out_ << "answers not given: " << answers_.size() - next_ << " (no prompt asked for them)\n";
    }
    out_ << "campaign: " << boot_ << (boot_ == 1 ? " boot" : " boots") << "; resets: cold " << resets_[0]
         << ", warm " << resets_[1] << ", power-cycle " << resets_[2] << ", cpu-init " << resets_[3]
         << "; ended: " << ending << "\n";
    return status;
  }

  // What could not be written when the campaign stopped for it (a line naming the file
  // and the error), empty otherwise.
  const std::string &NotWritten() const { return notWritten_; }

private:
  // A line of output. When it goes to the terminal the progress line is on, the
  // progress line makes way for it and comes back under it.
  void Line(const std::string &text) {
    if (colours_) {
      progress_.Clear();
    }
    out_ << text << "\n";
    if (colours_) {
      out_.flush();
      progress_.Restore();
    }
  }

  void Trace(ordered_json event) {
    if (trace_ == nullptr) {
      return;
    }
    ordered_json line;
    line["boot"] = boot_;
    for (auto &[key, value] : event.items()) {
      line[key] = value;
    }
    // Text that is not UTF-8 (a module's failed check) is written with replacement
    // characters, never refused.
    trace_->Write(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  }

  // What module code has done since the last flush, from the board's record of the
  // boot in the order it happened: status codes (shown with -v) and every event into the
  // trace; then forgotten, so that a long campaign keeps no more than one boot's worth.
  void Flush() {
    board::StatusCodeListener &listener = board_.Listener();
    // The listener keeps the status codes of the record's status-code events, one for
    // one and in the same order: it decodes the failed checks among them.
    size_t code = 0;
    for (const board::Event &event : board_.Record().Events()) {
      if (event.kind != board::EventKind::StatusCode) {
        if (trace_ != nullptr) {
          Trace(EventJson(event));
        }
        continue;
      }
      std::string text = event.text;
      constexpr std::string_view kStatusMessage = "ASSERT_EFI_ERROR (Status = ";
      if (const size_t at = text.find(kStatusMessage); at != std::string::npos) {
        const size_t from = at + kStatusMessage.size();
        failedStatus_ = text.substr(from, text.find(')', from) - from);
      }
      if (code < listener.Records().size()) {
        if (const auto assertion = listener.DecodeAssertion(listener.Records()[code])) {
          failedCheck_ =
              assertion->file + ":" + std::to_string(assertion->line) + ": " + assertion->expression;
          text = failedCheck_;
          // The check of an ASSERT_EFI_ERROR names the status that failed it.
          if (assertion->expression == "!EFI_ERROR (Status)" && !failedStatus_.empty()) {
            failedCheck_ += ", Status = " + failedStatus_;
          }
          failedStatus_.clear();
        }
      }
      code++;
      if (settings_.verbose) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
          Line("    " + line);
        }
      }
      if (trace_ != nullptr) {
        ordered_json json = EventJson(event);
        json["text"] = text;
        Trace(std::move(json));
      }
    }
    board_.Record().Drop();
    listener.Clear();
    board_.Log().Clear();
    board_.VariableWrites().clear();
    board_.Baseboard().ClearRequests();
  }

  void ShowScreen(const board::Console &console) {
    const std::string text = console.Text();
    if (text == shownScreen_) {
      return;
    }
    shownScreen_ = text;
    progress_.Clear();
    out_ << DrawScreen(console, colours_);
    out_.flush();
  }

  // The console's operator: the module polls for a key at its prompt.
  std::optional<board::Key> KeyFor(const board::Console &console) override {
    Flush();
    ShowScreen(console);
    std::optional<board::Key> key;
    std::string how;
    if (next_ < answers_.size()) {
      key = answers_[next_++];
      how = " (scripted)";
    } else if (keyboard_ && InterruptedBy() == 0) {
      if (!keys_) {
        keys_.emplace(STDIN_FILENO);
      }
      if (!asked_) {
        Line("Press ESC, G or D (Ctrl-C leaves the board waiting at the prompt).");
        asked_ = true;
      }
      out_.flush();
      key = keys_->Next();
    }
    if (!key) {
      return std::nullopt;
    }
    answeredThisBoot_ = true;
    Line("operator: " + KeyText(*key) + how);
    Trace({{"event", "answer"}, {"key", KeyText(*key)}});
    return key;
  }

  void Report(const BootEnd &end) {
    const board::BoardState &state = board_.State();
    std::string what;
    switch (end.kind) {
    case BootEnd::Kind::Reset: {
      const int kind = static_cast<int>(end.reset);
      resets_[kind]++;
      what = std::string("reset ") + board::ResetKindName(end.reset) + " by " + end.module + " at " +
             StepText(end.step);
      Trace({{"event", "reset"},
             {"kind", board::ResetKindName(end.reset)},
             {"module", end.module},
             {"point", StepText(end.step)}});
      break;
    }
    case BootEnd::Kind::OsHandoff:
      what = "OS hand-off";
      break;
    case BootEnd::Kind::Waiting:
      what = "waiting at the end-of-run prompt (" + end.module + ", " + StepText(end.step) + ")";
      break;
    case BootEnd::Kind::Halted:
      what = "halted in " + (end.module.empty() ? std::string("a module") : end.module) + " at " +
             StepText(end.step) + ": " +
             (failedCheck_.empty() ? std::string("the failed check left no record") : failedCheck_);
      break;
    case BootEnd::Kind::Stuck:
    case BootEnd::Kind::Fault:
      what =
          (end.module.empty() ? std::string("the board") : end.module) + " failed at " + StepText(end.step);
      break;
    }
    const std::string runState = RunStateText(state);
    Trace({{"event", "end"}, {"how", what}, {"runState", runState}});
    Line("boot " + std::to_string(boot_) + ": " + what + "; " + runState);
    if (end.kind == BootEnd::Kind::Stuck || end.kind == BootEnd::Kind::Fault) {
      Line(end.detail);
    }
  }

  void Waiting() {
    ShowScreen(board_.Screen());
    if (settings_.state) {
      Line("The board waits at the end-of-run prompt for ESC, G or D; its state is saved in " +
           settings_.state->string() + ". Answer with: " + settings_.command + " --state " +
           settings_.state->string() + " --answers G (or ESC, D)");
    } else {
      Line("The board waits at the end-of-run prompt for ESC, G or D. Answer with: " + settings_.command +
           " --answers G (or ESC, D); add --state DIR to keep the board between runs");
    }
  }

  const CampaignSettings &settings_;
  EmulatedBoard &platform_;
  board::Board &board_;
  std::ostream &out_;
  TraceFile *trace_;
  // Saves the kept board; returns the fault, empty when saved.
  std::function<std::string()> checkpoint_;
  std::chrono::steady_clock::time_point lastSave_ = std::chrono::steady_clock::now();
  bool colours_;
  bool keyboard_;
  std::optional<RawKeys> keys_;
  bool asked_ = false;
  std::vector<board::Key> answers_;
  size_t next_ = 0;
  bool answeredThisBoot_ = false;
  uint64_t boot_ = 0;
  uint64_t resets_[4] = {};
  std::string failedCheck_;
  // The status the last ASSERT_EFI_ERROR message named, for the failed check after it.
  std::string failedStatus_;
  std::string notWritten_;
  std::string shownScreen_;
  Progress progress_;
};

} // namespace campaign
