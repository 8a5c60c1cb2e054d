#include "Campaign.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "EmulatedPlatform.h"
#include "GuidText.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Boot/KeptBoard.h"
#include "Terminal.h"
#include "Text.h"
#include "Utf.h"

namespace campaign {

namespace fs = std::filesystem;
using board::ResetTestFields;
using board::emulator::BootEnd;
using board::emulator::BootStep;
using board::emulator::EmulatedPlatform;
using nlohmann::ordered_json;

namespace {

// The default campaign of a fresh board: every reset kind in turn, before memory
// initialisation, four resets, then the end-of-run prompt.
constexpr uint8_t kDefaultKind = V_RESET_RANDOM_RST;
constexpr uint8_t kDefaultPoint = V_RESET_EVENT_BEFORE_MRC;
constexpr uint16_t kDefaultCount = 4;

// How often a long campaign saves its kept board between boots.
constexpr std::chrono::seconds kCheckpointEvery{2};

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

// The signal that asked the campaign to stop (SIGINT, SIGTERM, SIGHUP), 0 while none did.
std::atomic<int> gInterrupted{0};
extern "C" void OnInterrupt(int signal) {
  gInterrupted = signal;
}

// The reset-test fields of the board's Setup record; nullopt when there is none or it is
// too short to hold them.
std::optional<ResetTestFields> FieldsOf(const board::BoardState &state) {
  const std::optional<board::Variable> setup = state.variables.Get(kSetupVariableName, gSetupVariableGuid);
  if (!setup) {
    return std::nullopt;
  }
  return board::ResetFieldsOf(setup->data);
}

std::string FieldsText(const ResetTestFields &fields) {
  return "kind " + KindText(fields.kind) + ", point " + PointText(fields.point) + ", count " +
         std::to_string(fields.count);
}

// Sets the fields the tester gave, as the setup menu would: a board without Setup gets a
// record of 1640 zero bytes first. A record too short for the fields is refused.
void SetFields(board::BoardState &state, std::optional<uint8_t> kind, std::optional<uint8_t> point,
               std::optional<uint16_t> count, const fs::path &variablesFile) {
  if (!kind && !point && !count) {
    return;
  }
  std::optional<board::Variable> setup = state.variables.Get(kSetupVariableName, gSetupVariableGuid);
  if (!setup) {
    setup = board::Variable{SETUP_VARIABLE_ATTRIBUTES, std::vector<uint8_t>(SYSTEM_CONFIGURATION_SIZE, 0)};
  }
  std::optional<ResetTestFields> fields = board::ResetFieldsOf(setup->data);
  if (!fields) {
    throw board::StateError(variablesFile,
                            "Setup holds " + std::to_string(setup->data.size()) +
                                " bytes, too few for the reset-test fields at offsets " +
                                std::to_string(offsetof(SYSTEM_CONFIGURATION, ValidationResetType)) + " to " +
                                std::to_string(SYSTEM_CONFIGURATION_RESET_FIELDS_END - 1));
  }
  fields->kind = kind.value_or(fields->kind);
  fields->point = point.value_or(fields->point);
  fields->count = count.value_or(fields->count);
  board::SetResetFields(setup->data, *fields);
  state.variables.Set(kSetupVariableName, gSetupVariableGuid, setup->attributes, setup->data);
}

std::string CounterText(const board::BoardState &state) {
  return "CMOS word " + board::Hex(board::ResetCounterWord(state), 4);
}

std::string RecordText(const board::BoardState &state) {
  const std::optional<board::Variable> stored =
      state.variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  if (!stored) {
    return "no ResetTestingVar";
  }
  if (stored->data.size() != sizeof(RESET_TESTING_DATA)) {
    return "ResetTestingVar of " + std::to_string(stored->data.size()) + " bytes (not a run-state record)";
  }
  RESET_TESTING_DATA record;
  std::memcpy(&record, stored->data.data(), sizeof(record));
  return "ResetTestingVar outer " + std::to_string(record.OuterCounter) + ", total " +
         std::to_string(record.TotalResetCounter) + ", kind " + KindText(record.CurrentTest) + ", active " +
         std::to_string(record.RunActive) + ", continue " + std::to_string(record.ContinueCycling);
}

// What a boot left of the run: the run-state record for a ready-to-boot run, the CMOS
// counter word otherwise.
std::string RunStateText(const board::BoardState &state) {
  const std::optional<ResetTestFields> fields = FieldsOf(state);
  if (fields && fields->point == V_RESET_EVENT_READY_TO_BOOT) {
    return RecordText(state);
  }
  return CounterText(state);
}

std::string StepText(BootStep step) {
  return board::emulator::BootStepName(step);
}

// The trace file: each line written whole with one write, so that the file never ends
// inside a line; the first failed write (a full disk, /dev/full) stops the trace and is
// kept to be reported.
class TraceFile {
public:
  explicit TraceFile(int fd) : fd_(fd) {}
  ~TraceFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;
  void Write(const std::string &line) {
    if (error_ != 0) {
      return;
    }
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        // Back to the end of the last whole line, where the file can be cut.
        if (::ftruncate(fd_, end_) != 0) {
          // A device (/dev/full) cannot be cut: nothing more to do.
        }
        return;
      }
      done += static_cast<size_t>(n);
    }
    end_ += static_cast<off_t>(line.size());
  }
  int Error() const { return error_; }

private:
  int fd_;
  off_t end_ = 0;
  int error_ = 0;
};

// One campaign run: the platform, what it reports, and the operator.
class Runner final : public board::Operator {
public:
  Runner(const CampaignSettings &settings, EmulatedPlatform &platform, std::ostream &out, TraceFile *trace,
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
      if (gInterrupted != 0 && end.kind != BootEnd::Kind::Waiting) {
        status = 128 + gInterrupted;
        ending = std::string("interrupted by ") + SignalName(gInterrupted);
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
        if (answeredThisBoot_ && next_ < answers_.size() && !gInterrupted) {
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

  // One event of the record as a line of the trace: its kind and its fields.
  static ordered_json EventJson(const board::Event &event) {
    ordered_json json;
    json["event"] = board::EventKindName(event.kind);
    board::ForEachField(event, [&](const board::EventField &field) {
      switch (field.type) {
      case board::EventField::Type::Number:
        json[field.name] = field.number;
        break;
      case board::EventField::Type::Text:
        json[field.name] = std::string(field.text);
        break;
      case board::EventField::Type::Bytes:
        json[field.name] = board::HexBytes(field.bytes);
        break;
      case board::EventField::Type::Guid:
        json[field.name] = board::GuidText(field.guid);
        break;
      case board::EventField::Type::Lines: {
        ordered_json rows = ordered_json::array();
        std::string_view text = field.text;
        for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
          rows.push_back(std::string(text.substr(0, end)));
          text.remove_prefix(end + 1);
        }
        rows.push_back(std::string(text));
        json[field.name] = rows;
        break;
      }
      }
    });
    return json;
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
    } else if (keyboard_ && !gInterrupted) {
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
  EmulatedPlatform &platform_;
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

std::optional<fs::path> FindImage(const std::vector<fs::path> &folders, const std::string &name) {
  for (const fs::path &folder : folders) {
    if (fs::exists(folder / (name + ".efi"))) {
      return folder / (name + ".efi");
    }
  }
  return std::nullopt;
}

std::string FolderList(const std::vector<fs::path> &folders) {
  std::string text;
  for (const fs::path &folder : folders) {
    text += (text.empty() ? "" : ", ") + folder.string();
  }
  return text;
}

} // namespace

int RunCampaign(const CampaignSettings &settings, std::ostream &out, std::ostream &err) {
  // Everything is read and checked before the first boot: a fault here leaves the state
  // as it was.
  // The platform's modules, each found in the first of the folders that holds its image.
  std::optional<std::string> missing;
  const board::emulator::ModuleImages images =
      board::emulator::ModuleImagesFor([&](const board::PlatformModule &module) {
        const std::optional<fs::path> file = FindImage(settings.imageFolders, module.name);
        if (!file && !missing) {
          missing = module.name;
        }
        return file.value_or(fs::path());
      });
  if (missing) {
    err << *missing << ".efi: not found in " << FolderList(settings.imageFolders) << "\n";
    return kBadInput;
  }

  board::BoardState state;
  std::optional<board::KeptBoard> folder;
  std::optional<board::BoardLock> lock;
  bool fresh = true;
  try {
    if (settings.state) {
      folder.emplace(*settings.state);
      // Held from here to the last save: one campaign at a time keeps a board. A folder
      // that cannot be created, locked or written is found now, before any boot.
      lock.emplace(folder->Lock());
      fresh = !folder->Exists();
      folder->Load(state);
    }
    const fs::path variablesFile = folder ? folder->VariablesFile() : fs::path("Setup");
    if (fresh) {
      SetFields(state, settings.kind.value_or(kDefaultKind), settings.point.value_or(kDefaultPoint),
                settings.count.value_or(kDefaultCount), variablesFile);
    } else {
      SetFields(state, settings.kind, settings.point, settings.count, variablesFile);
    }
  } catch (const board::StateError &error) {
    err << error.what() << "\n";
    return kBadInput;
  }

  std::optional<EmulatedPlatform> platform;
  try {
    platform.emplace(images);
  } catch (const std::exception &error) {
    err << error.what() << "\n";
    return kBadInput;
  }

  // The trace last, once every input has been checked: a refused run leaves an existing
  // file as it was, and the trace never goes over an image or a file of the board.
  std::optional<TraceFile> trace;
  if (settings.trace) {
    std::vector<fs::path> inputs = {images.peims.size() > 0 ? images.peims[0].file : fs::path()};
    for (const auto &list : {images.peims, images.drivers}) {
      for (const auto &module : list) {
        inputs.push_back(module.file);
      }
    }
    if (folder) {
      for (const fs::path &file : {folder->CmosFile(), folder->VariablesFile(), folder->FormatFile()}) {
        inputs.push_back(file);
      }
    }
    for (const fs::path &input : inputs) {
      std::error_code error;
      if (!input.empty() && fs::equivalent(*settings.trace, input, error)) {
        err << settings.trace->string() << ": is an input of the run (" << input.string()
            << "), not a trace to write\n";
        return kBadInput;
      }
    }
    const int fd = ::open(settings.trace->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      err << settings.trace->string() << ": cannot be written: " << std::strerror(errno) << "\n";
      return kBadInput;
    }
    trace.emplace(fd);
  }

  board::Board &board = platform->GetBoard();
  board.State() = state;
  board.Platform().boardId = settings.boardId;
  board.Platform().resetServiceFails = settings.resetFails;
  if (settings.superIo.present) {
    board.Sio().AnswerOn(settings.superIo.port, 0x00);
  }
  board.Baseboard().AnswerWith(settings.bmcStatus);

  const std::optional<ResetTestFields> fields = FieldsOf(state);
  out << "campaign: " << (fields ? FieldsText(*fields) : std::string("no reset-test fields in Setup"))
      << "; board " << settings.boardId << ", SuperIO " << SuperIoText(settings.superIo) << ", BMC answers "
      << BmcStatusText(settings.bmcStatus) << (settings.resetFails ? ", reset service fails" : "")
      << ", clock " << ClockText(settings.clock) << "; "
      << (settings.state ? (fresh ? "new board in " : "board from ") + settings.state->string()
                         : std::string("fresh board, not kept"))
      << "\n";

  // Saves the kept board as it stands; the fault as one line, empty when saved.
  auto save = [&]() -> std::string {
    if (!folder) {
      return "";
    }
    try {
      folder->Save(board.State());
      return "";
    } catch (const board::StateError &error) {
      return error.what();
    }
  };

  gInterrupted = 0;
  // Output that goes away (a pipe closed early) ends the campaign, with the state saved,
  // rather than the process. A closed terminal (SIGHUP), Ctrl-C and SIGTERM stop it after
  // the boot under way, with the board saved.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  struct sigaction previousInt {
  }, previousTerm{}, previousHup{};
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  sigaction(SIGHUP, &action, &previousHup);
  int status;
  std::string notWritten;
  {
    Runner runner(settings, *platform, out, trace ? &*trace : nullptr, save);
    status = runner.Run();
    notWritten = runner.NotWritten();
  }
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGHUP, &previousHup, nullptr);

  if (const std::string fault = save(); !fault.empty()) {
    out.flush();
    err << fault << "\n";
    return kNotWritten;
  }
  if (!notWritten.empty()) {
    out.flush();
    err << notWritten << "\n";
    return kNotWritten;
  }
  if (status > 128 && folder) {
    out << "the board is saved in " << folder->Folder().string() << "\n";
  }
  out.flush();
  return status;
}

int ShowState(const fs::path &path, std::optional<uint8_t> kind, std::optional<uint8_t> point,
              std::optional<uint16_t> count, std::ostream &out, std::ostream &err) {
  board::KeptBoard folder(path);
  board::BoardState state;
  std::optional<board::BoardLock> lock;
  bool exists;
  try {
    exists = folder.Exists();
    // A board being shown or set is held like one being run: not while a campaign keeps it.
    if (fs::is_directory(path) || kind || point || count) {
      lock.emplace(folder.Lock());
    }
    folder.Load(state);
    SetFields(state, kind, point, count, folder.VariablesFile());
    if (kind || point || count) {
      folder.Save(state);
      exists = true;
    }
  } catch (const board::StateError &error) {
    err << error.what() << "\n";
    return kBadInput;
  }
  out << "board state in " << path.string() << (exists ? "" : " (none yet: a fresh board)") << "\n";
  const std::optional<ResetTestFields> fields = FieldsOf(state);
  out << "Setup: "
      << (fields ? FieldsText(*fields) : std::string("none, or too short for the reset-test fields")) << "\n";
  const uint16_t word = board::ResetCounterWord(state);
  out << CounterText(state) << ": "
      << ((word & RESET_TESTING_RUN_STARTED) != 0
              ? "a pre-memory run, " + std::to_string(word & RESET_TESTING_COUNT_MASK) + " resets so far"
              : std::string("no pre-memory run started"))
      << "\n";
  out << RecordText(state) << "\n";
  for (const board::NamedVariable &variable : state.variables.List()) {
    out << "variable " << board::Utf8(variable.name) << " " << board::GuidText(variable.guid)
        << " attributes " << board::Hex(variable.variable.attributes, 8) << ", "
        << variable.variable.data.size() << " bytes\n";
  }
  return kDone;
}

} // namespace campaign
