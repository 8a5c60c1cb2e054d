#include "Runner.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

namespace campaign {

namespace {

std::atomic<int> gInterrupted{0};
extern "C" void OnInterrupt(int signal) {
  gInterrupted = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

int InterruptedBy() {
  return gInterrupted;
}

const char *SignalName(int signal) {
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "a signal";
  }
}

StopSignals::StopSignals() {
  gInterrupted = 0;
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  for (size_t index = 0; index < 3; index++) {
    sigaction(kStopSignals[index], &action, &previous_[index]);
  }
}

StopSignals::~StopSignals() {
  for (size_t index = 0; index < 3; index++) {
    sigaction(kStopSignals[index], &previous_[index], nullptr);
  }
}

std::string StepText(board::BootStep step) {
  return board::BootStepName(step);
}

namespace {

// The reset kinds in the order of the campaign's counts (BoardReset::Kind), as the
// chipset reset service's types name them.
std::string ResetTypeText(uint64_t type) {
  switch (type) {
  case 0:
    return "cold";
  case 1:
    return "warm";
  case 3:
    return "power-cycle";
  default:
    return "of type " + std::to_string(type);
  }
}

// Keys the module ignored, as the operator's lines list them: the first few by name.
std::string KeysText(const std::vector<std::string> &keys) {
  constexpr size_t kListed = 5;
  std::string text;
  for (size_t index = 0; index < keys.size() && index < kListed; index++) {
    text += (index == 0 ? "" : ", ") + keys[index];
  }
  if (keys.size() > kListed) {
    text += " and " + std::to_string(keys.size() - kListed) + " more";
  }
  return text;
}

// The hint under a prompt the keyboard answers, and its short form for a narrow terminal.
const std::string kHint = "Press ESC, G or D (Ctrl-C leaves the board waiting at the prompt).";
const std::string kShortHint = "Press ESC, G or D (Ctrl-C: it waits).";

} // namespace

Runner::Runner(const CampaignSettings &settings, EmulatedBoard &platform, std::ostream &out, TraceFile *trace,
               std::function<std::string()> checkpoint, CampaignReport *report)
    : settings_(settings), platform_(platform), board_(platform.GetBoard()), out_(out), trace_(trace),
      checkpoint_(std::move(checkpoint)), report_(report), colours_(IsTerminal(STDOUT_FILENO)),
      keyboard_(IsTerminal(STDIN_FILENO)),
      // Progress goes on a terminal's standard error, and not when the boot lines go into
      // a pipe: the program at its other end (tee, a pager) may show them on that same
      // terminal, where the progress line would garble them.
      progress_(IsTerminal(STDERR_FILENO) && KindOf(STDOUT_FILENO) != OutputKind::Pipe) {
  answers_ = settings.answers;
  board_.Screen().SetOperator(this);
}

Runner::~Runner() {
  board_.Screen().SetOperator(nullptr);
  if (view_ >= 0) {
    ::close(view_);
  }
}

void Runner::Unattended() {
  colours_ = false;
  keyboard_ = false;
  progress_ = Progress(false);
}

int Runner::Run() {
  int status = kDone;
  std::string ending;
  for (boot_ = first_; boot_ <= settings_.maxBoots; boot_++) {
    answeredThisBoot_ = false;
    drawnRows_.clear();
    drawnUsed_ = 0;
    returned_.clear();
    step_.clear();
    summary_ = BootSummary{};
    summary_.boot = boot_;
    const BootEnd end = platform_.Boot();
    // The clock goes on a second a boot; a kept board keeps it where it stopped.
    board_.Clock() = NextSecond(board_.Clock());
    Flush();
    Report(end);
    progress_.Update(boot_, resets_);
    if (stopped_) {
      ending = "stopped by its observer";
      break;
    }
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
    if (end.kind == BootEnd::Kind::PowerCut) {
      // The board powers on again from what CMOS and flash kept.
      continue;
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
  std::ostringstream footer;
  footer << "campaign: " << boot_ << (boot_ == 1 ? " boot" : " boots") << "; resets: cold " << resets_[0]
         << ", warm " << resets_[1] << ", power-cycle " << resets_[2] << ", cpu-init " << resets_[3]
         << "; ended: " << ending;
  out_ << footer.str() << "\n";
  ending_ = ending;
  if (report_ != nullptr) {
    report_->End(footer.str());
  }
  return status;
}

// A line of output. When it goes to a terminal the progress line is on, the progress
// line makes way for it first.
void Runner::Line(const std::string &text) {
  if (colours_) {
    progress_.Clear();
  }
  out_ << text << "\n";
  if (colours_) {
    out_.flush();
  }
}

void Runner::ToView(const std::string &text) {
  if (view_ >= 0) {
    progress_.Clear();
    WriteAll(view_, text);
  }
}

void Runner::Trace(ordered_json event) {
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

// What module code has done since the last flush, from the board's record of the boot
// in the order it happened: status codes (shown with -v), the steps of the boot and the
// resets that came back, and every event into the trace; then forgotten, so that a long
// campaign keeps no more than one boot's worth.
void Runner::Flush() {
  board::StatusCodeListener &listener = board_.Listener();
  // The listener keeps the status codes of the record's status-code events, one for one
  // and in the same order: it decodes the failed checks among them.
  size_t code = 0;
  for (const board::Event &event : board_.Record().Events()) {
    if (pending_ && event.kind != board::EventKind::KeyRead && event.kind != board::EventKind::Screen) {
      actedSince_ = true;
    }
    if (event.kind == board::EventKind::Step) {
      step_ = event.text;
    } else if (event.kind == board::EventKind::ModuleRefused ||
               event.kind == board::EventKind::NotDispatched) {
      // Said once a campaign: every boot's record holds it.
      const std::string text = event.text +
                               (event.kind == board::EventKind::ModuleRefused ? " " : " not dispatched: ") +
                               event.detail;
      if (told_.insert(text).second) {
        Line(text);
      }
    } else if (event.kind == board::EventKind::ResetReturned) {
      const std::string kind = ResetTypeText(event.numbers[0]);
      returned_.push_back("reset " + kind + " by " + (event.text.empty() ? "a module" : event.text) + " at " +
                          step_ + " returned; boot went on");
      summary_.returnedResets.push_back({kind, event.text});
    }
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
        failedCheck_ = assertion->file + ":" + std::to_string(assertion->line) + ": " + assertion->expression;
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

bool Runner::Redrawn(const board::Console &console) const {
  if (drawnRows_.empty() || console.Clears() != drawnClears_) {
    return true;
  }
  for (int row = 0; row < drawnUsed_; row++) {
    if (console.Row(row) != drawnRows_[static_cast<size_t>(row)]) {
      return true;
    }
  }
  return false;
}

bool Runner::ShowScreen(const board::Console &console) {
  const bool whole = Redrawn(console);
  const int used = UsedRows(console);
  if (!whole && used <= drawnUsed_) {
    return false; // nothing new
  }
  // Plain text shows whole screens only: a screen that did not change but for an echo
  // is not printed again.
  if (!colours_ && whole) {
    progress_.Clear();
    out_ << DrawScreen(console);
    out_.flush();
  }
  if (colours_ || view_ >= 0) {
    // The rows to draw: the whole screen, or the rows added under the one drawn.
    std::vector<int> rows;
    for (int row = whole ? 0 : drawnUsed_; row < used; row++) {
      rows.push_back(row);
    }
    const int fd = colours_ ? STDOUT_FILENO : view_;
    const TerminalSize size = SizeOrConsole(fd);
    // Room for the hint and the answer's line under the screen.
    const int room = std::max(size.rows - 2, 1);
    const bool cut = size.columns < board::Console::kColumns || static_cast<int>(rows.size()) > room;
    if (static_cast<int>(rows.size()) > room) {
      // Blank rows go first, then the top rows: the menu and the answer stay in sight.
      std::erase_if(rows, [&](int row) { return console.Row(row).empty(); });
      if (static_cast<int>(rows.size()) > room) {
        rows.erase(rows.begin(), rows.end() - room);
      }
    }
    std::string drawn;
    if (cut && !cutNoted_) {
      cutNoted_ = true;
      drawn += Fit("(the " + std::to_string(board::Console::kColumns) + " x " +
                       std::to_string(board::Console::kRows) + " screen is cut to this " +
                       std::to_string(size.columns) + " x " + std::to_string(size.rows) + " terminal)",
                   size.columns) +
               "\n";
    }
    drawn += DrawRows(console, rows, size.columns);
    progress_.Clear();
    if (colours_) {
      out_ << drawn;
      out_.flush();
    } else {
      ToView(drawn);
    }
  }
  drawnRows_.assign(board::Console::kRows, std::string());
  for (int row = 0; row < board::Console::kRows; row++) {
    drawnRows_[static_cast<size_t>(row)] = console.Row(row);
  }
  drawnUsed_ = used;
  drawnClears_ = console.Clears();
  return whole;
}

void Runner::Answered(bool taken) {
  if (!pending_) {
    return;
  }
  const std::string name = KeyText(pending_->key);
  summary_.answers.push_back({name, taken});
  Trace({{"event", "answer"}, {"key", name}, {"taken", taken}, {"scripted", pending_->scripted}});
  std::string line;
  if (taken) {
    std::vector<std::string> notes;
    if (pending_->scripted) {
      notes.push_back("scripted");
    }
    if (!ignored_.empty() && !settings_.verbose) {
      notes.push_back(KeysText(ignored_) + " ignored before it");
    }
    ignored_.clear();
    line = "operator: " + name;
    for (size_t index = 0; index < notes.size(); index++) {
      line += (index == 0 ? " (" : "; ") + notes[index] + (index + 1 == notes.size() ? ")" : "");
    }
  } else {
    ignored_.push_back(name);
    if (settings_.verbose) {
      line = "operator: " + name + " (ignored" + (pending_->scripted ? ", scripted)" : ")");
    }
  }
  pending_.reset();
  actedSince_ = false;
  if (!line.empty()) {
    Line(line);
    if (!colours_) {
      ToView(line + "\n");
    }
  }
}

// The console's operator: the module polls for a key at its prompt.
std::optional<board::Key> Runner::KeyFor(const board::Console &console) {
  Flush();
  if (pending_) {
    // The key given last: taken when module code did anything since but read keys. Its
    // echo comes before its line, a new screen after it.
    if (!Redrawn(console)) {
      ShowScreen(console);
    }
    Answered(actedSince_);
  }
  const bool scripted = next_ < answers_.size();
  const bool fromKeyboard = !scripted && keyboard_ && InterruptedBy() == 0;
  if (fromKeyboard && !colours_ && view_ < 0) {
    // Standard output goes elsewhere: the prompt is drawn on the keyboard's terminal.
    view_ = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (ShowScreen(console) && fromKeyboard) {
    // The hint under every prompt the keyboard answers.
    const int columns = SizeOrConsole(colours_ ? STDOUT_FILENO : view_).columns;
    const std::string hint = Fit(columns >= static_cast<int>(kHint.size()) ? kHint : kShortHint, columns);
    if (colours_) {
      Line(hint);
    } else {
      ToView(hint + "\n");
    }
  }
  std::optional<board::Key> key;
  if (scripted) {
    key = answers_[next_++];
  } else if (fromKeyboard) {
    if (!keys_) {
      keys_.emplace(STDIN_FILENO);
    }
    out_.flush();
    key = keys_->Next();
  }
  if (!key) {
    return std::nullopt;
  }
  answeredThisBoot_ = true;
  pending_ = Pending{*key, scripted};
  actedSince_ = false;
  return key;
}

void Runner::Report(const BootEnd &end) {
  if (pending_) {
    // The boot went on after the key: the module took it.
    ShowScreen(board_.Screen());
    Answered(true);
  }
  if (!ignored_.empty() && !settings_.verbose) {
    Line("operator: " + KeysText(ignored_) + " ignored");
    ignored_.clear();
  }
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
    summary_.ending = BootSummary::Ending::Reset;
    summary_.resetKind = board::ResetKindName(end.reset);
    summary_.module = end.module;
    summary_.point = StepText(end.step);
    break;
  }
  case BootEnd::Kind::OsHandoff:
    what = "OS hand-off";
    summary_.ending = BootSummary::Ending::OsHandoff;
    break;
  case BootEnd::Kind::Waiting:
    what = "waiting at the end-of-run prompt (" + end.module + ", " + StepText(end.step) + ")";
    summary_.ending = BootSummary::Ending::Waiting;
    break;
  case BootEnd::Kind::Halted:
    what = "halted in " + (end.module.empty() ? std::string("a module") : end.module) + " at " +
           StepText(end.step) + ": " +
           (failedCheck_.empty() ? std::string("the failed check left no record") : failedCheck_);
    summary_.ending = BootSummary::Ending::Halted;
    summary_.failure = failedCheck_;
    break;
  case BootEnd::Kind::PowerCut:
    what = "power cut at " + StepText(end.step) + (end.module.empty() ? "" : " in " + end.module) + " (" +
           end.detail + ")";
    // Drawn as a reset that no module asked for.
    summary_.ending = BootSummary::Ending::Reset;
    summary_.resetKind = "power cut";
    summary_.point = StepText(end.step);
    break;
  case BootEnd::Kind::Stuck:
  case BootEnd::Kind::Fault:
    what = (end.module.empty() ? std::string("the board") : end.module) + " failed at " + StepText(end.step);
    summary_.ending = BootSummary::Ending::Failed;
    summary_.failure = end.detail;
    break;
  }
  // Resets that came back come first, in the order they were asked for.
  std::string returned;
  for (const std::string &text : returned_) {
    returned += text + "; ";
  }
  const std::string runState = RunStateText(state);
  Trace({{"event", "end"}, {"how", what}, {"runState", runState}});
  const std::string line = "boot " + std::to_string(boot_) + ": " + returned + what + "; " + runState;
  Line(line);
  if (end.kind == BootEnd::Kind::Stuck || end.kind == BootEnd::Kind::Fault) {
    Line(end.detail);
  }
  if (report_ != nullptr || observer_) {
    summary_.line = line;
    summary_.counterWord = board::ResetCounterWord(state);
    if (const std::optional<RESET_TESTING_DATA> record = RecordOf(state)) {
      summary_.runState =
          BootSummary::RunState{record->OuterCounter, record->TotalResetCounter, record->CurrentTest,
                                record->RunActive, record->ContinueCycling};
    }
    if (report_ != nullptr) {
      report_->Add(summary_);
    }
    if (observer_) {
      observer_(summary_, end);
    }
  }
}

void Runner::Waiting() {
  ShowScreen(board_.Screen());
  std::string text;
  if (settings_.state) {
    text = "The board waits at the end-of-run prompt for ESC, G or D; its state is saved in " +
           settings_.state->string() + ". Answer with: " + settings_.command + " --state " +
           settings_.state->string() + " --answers G (or ESC, D)";
  } else {
    text = "The board waits at the end-of-run prompt for ESC, G or D. Answer with: " + settings_.command +
           " --answers G (or ESC, D); add --state DIR to keep the board between runs";
  }
  Line(text);
}

} // namespace campaign
