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

#include "BoardDebugging.h"
#include "EmulatedBoard.h"
#include "GuidText.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Boot/KeptBoard.h"
#include "BoardText.h"
#include "Report.h"
#include "Runner.h"
#include "Terminal.h"
#include "Text.h"
#include "Utf.h"

namespace campaign {

namespace fs = std::filesystem;
using board::ResetTestFields;
using board::emulator::BootEnd;
using board::emulator::BootStep;
using board::emulator::EmulatedBoard;
using nlohmann::ordered_json;

namespace {

// The default campaign of a fresh board: every reset kind in turn, before memory
// initialisation, four resets, then the end-of-run prompt.
constexpr uint8_t kDefaultKind = V_RESET_RANDOM_RST;
constexpr uint8_t kDefaultPoint = V_RESET_EVENT_BEFORE_MRC;
constexpr uint16_t kDefaultCount = 4;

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

// A board that holds no board yet starts with the default campaign, for the fields the
// tester does not give.
void StartFresh(board::BoardState &state, std::optional<uint8_t> kind, std::optional<uint8_t> point,
                std::optional<uint16_t> count, const fs::path &variablesFile) {
  SetFields(state, kind.value_or(kDefaultKind), point.value_or(kDefaultPoint), count.value_or(kDefaultCount),
            variablesFile);
}

std::string CampaignLine(const CampaignSettings &settings, const board::BoardState &state) {
  const std::optional<ResetTestFields> fields = FieldsOf(state);
  std::string line =
      "campaign: " + (fields ? FieldsText(*fields) : std::string("no reset-test fields in Setup")) +
      "; board " + std::to_string(settings.boardId) + ", SuperIO " + SuperIoText(settings.superIo) +
      ", BMC answers " + BmcStatusText(settings.bmcStatus);
  // The board's other conditions, where they are not those of the reference board.
  if (settings.resetPpi != board::ResetService::Resets) {
    line += std::string(", reset PPI ") + ResetServiceText(settings.resetPpi);
  }
  if (settings.resetProtocol != board::ResetService::Resets) {
    line += std::string(", reset protocol ") + ResetServiceText(settings.resetProtocol);
  }
  if (settings.readyToBootSignals != 1) {
    line += ", ready-to-boot signalled " + std::to_string(settings.readyToBootSignals) +
            (settings.readyToBootSignals == 1 ? " time" : " times");
  }
  return line + ", clock " + ClockText(state.clock);
}

} // namespace

board::BoardState FreshState(const CampaignSettings &settings) {
  board::BoardState state;
  StartFresh(state, settings.kind, settings.point, settings.count, "Setup");
  if (settings.cmosWord) {
    board::SetResetCounterWord(state, *settings.cmosWord);
  }
  if (settings.clock) {
    state.clock = *settings.clock;
  }
  return state;
}

void MakeBoard(board::Board &board, const CampaignSettings &settings) {
  board.Config().boardId = settings.boardId;
  board.Config().resetPpi = settings.resetPpi;
  board.Config().resetProtocol = settings.resetProtocol;
  board.Config().readyToBootSignals = settings.readyToBootSignals;
  if (settings.superIo.present) {
    board.Sio().AnswerOn(settings.superIo.port, 0x00);
  }
  board.Baseboard().AnswerWith(settings.bmcStatus);
}

int RunCampaign(const CampaignSettings &settings, std::ostream &out, std::ostream &err) {
  // Everything is read and checked before the first boot: a fault here leaves the state
  // as it was.
  // The platform's modules: from the flash image, or each found in the first of the
  // folders that holds its image.
  board::emulator::ModuleImages images;
  if (settings.flash) {
    try {
      images = board::emulator::ModuleImagesFromFlash(*settings.flash);
    } catch (const std::exception &error) {
      err << error.what() << "\n";
      return kBadInput;
    }
  } else {
    std::optional<std::string> missing;
    images = board::emulator::ModuleImagesFor([&](const board::PlatformModule &module) {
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
      StartFresh(state, settings.kind, settings.point, settings.count, variablesFile);
    } else {
      SetFields(state, settings.kind, settings.point, settings.count, variablesFile);
    }
    if (settings.cmosWord) {
      board::SetResetCounterWord(state, *settings.cmosWord);
    }
    if (settings.clock) {
      state.clock = *settings.clock;
    }
  } catch (const board::StateError &error) {
    err << error.what() << "\n";
    return kBadInput;
  }

  std::optional<EmulatedBoard> platform;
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
    std::vector<fs::path> inputs = {settings.flash.value_or(fs::path())};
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
  // The report likewise: checked, then opened, and written whole at the end.
  int reportFd = -1;
  if (settings.report) {
    std::error_code error;
    for (const fs::path &input :
         {folder ? folder->Folder() : fs::path(), settings.trace.value_or(fs::path())}) {
      if (!input.empty() && fs::equivalent(*settings.report, input, error)) {
        err << settings.report->string() << ": is "
            << (input == settings.trace ? "the trace" : "the kept board")
            << " of the run, not a report to write\n";
        return kBadInput;
      }
    }
    reportFd = ::open(settings.report->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (reportFd < 0) {
      err << settings.report->string() << ": cannot be written: " << std::strerror(errno) << "\n";
      return kBadInput;
    }
  }

  board::Board &board = platform->GetBoard();
  board.State() = state;
  MakeBoard(board, settings);
  // gdb debugs the run from its first instruction of module code (GdbStub.h).
  std::optional<board::emulator::gdb::DebuggedBoard> debugged;
  if (settings.debugger != nullptr) {
    debugged.emplace(*settings.debugger, *platform, settings.symbolFolders);
  }

  out << CampaignLine(settings, state) << "; "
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

  int status;
  std::string notWritten;
  std::optional<CampaignReport> report;
  if (settings.report) {
    report.emplace(CampaignLine(settings, state));
  }
  {
    // SIGINT, SIGTERM and SIGHUP stop the campaign after the boot under way, with the
    // board saved.
    const StopSignals signals;
    Runner runner(settings, *platform, out, trace ? &*trace : nullptr, save, report ? &*report : nullptr);
    status = runner.Run();
    notWritten = runner.NotWritten();
    if (debugged) {
      debugged->End("the campaign ended: " + runner.Ending());
    }
  }
  if (report) {
    const std::string picture = report->Render(*ReportFormatOf(*settings.report));
    const bool written = WriteAll(reportFd, picture);
    const int cause = errno;
    ::close(reportFd);
    if (!written && notWritten.empty()) {
      notWritten = settings.report->string() + ": cannot be written: " + std::strerror(cause);
    }
  }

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

int ShowState(const fs::path &path, const StateChanges &changes, std::ostream &out, std::ostream &err) {
  board::KeptBoard folder(path);
  board::BoardState state;
  std::optional<board::BoardLock> lock;
  bool exists;
  try {
    exists = folder.Exists();
    // A board being shown or set is held like one being run: not while a campaign keeps it.
    if (fs::is_directory(path) || changes.Any()) {
      lock.emplace(folder.Lock());
    }
    folder.Load(state);
    if (exists) {
      SetFields(state, changes.kind, changes.point, changes.count, folder.VariablesFile());
    } else {
      StartFresh(state, changes.kind, changes.point, changes.count, folder.VariablesFile());
    }
    if (changes.cmosWord) {
      board::SetResetCounterWord(state, *changes.cmosWord);
    }
    if (changes.record) {
      SetRecord(state, *changes.record, folder.VariablesFile());
    }
    if (changes.clock) {
      state.clock = *changes.clock;
    }
    if (changes.Any()) {
      folder.Save(state);
    }
  } catch (const board::StateError &error) {
    err << error.what() << "\n";
    return kBadInput;
  }
  out << "board state in " << path.string();
  if (!exists) {
    out << (changes.Any() ? " (a new board: the default campaign, with the changes given)"
                          : " (none yet: a campaign starts a new board here with the default campaign)");
  }
  out << "\n";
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
  out << "clock " << ClockText(state.clock) << "\n";
  for (const board::NamedVariable &variable : state.variables.List()) {
    out << "variable " << board::Utf8(variable.name) << " " << board::GuidText(variable.guid)
        << " attributes " << board::Hex(variable.variable.attributes, 8) << ", "
        << variable.variable.data.size() << " bytes\n";
  }
  return kDone;
}

} // namespace campaign
