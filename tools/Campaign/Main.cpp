// Campaign: reset-cycling campaigns of the four images on the virtual board.
//
//   Campaign [options]              run a campaign (./firmware run)
//   Campaign state --state DIR [--kind K] [--point P] [--count N] [--cmos-word W]
//                  [--record FIELDS] [--clock TIME]
//                                   show a kept board decoded; set its reset-test fields,
//                                   CMOS counter word, run-state record or clock
//
// Exit status: 0 the boots ran through (to the OS, to a prompt that waits, or to the
// boot limit); 1 a module halted in a failed check or failed otherwise; 2 bad input (a
// kept board in use among it); 3 the kept board or the trace could not be written;
// 128 + the signal that stopped the campaign (the board saved first).
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "Campaign.h"
#include "GdbStub.h"
#include "Report.h"
#include "Runner.h"
#include "Settings.h"

namespace {

using campaign::CampaignSettings;

// Turns an option's text into its value with a parser of Settings.h, or fails with one
// line naming the option, the text and what it takes.
template <typename Parse>
auto Parsed(const std::string &option, const std::string &text, Parse parse, const char *takes) {
  // The parser's result is only tested for truth and then dereferenced, so Parsed returns the
  // parser's value type. CLI::ValidationError is a CLI::ParseError, so main's handler prints it
  // after "run: " and exits with kBadInput.
  auto value = parse(text);
  if (!value) {
    throw CLI::ValidationError(option, "'" + text + "' is not " + takes);
  }
  return *value;
}

// These texts fill the "is not ..." part of a failed option's message and are shared by the run
// and state options.
constexpr const char *kKinds = "a reset kind (off, cold, warm, power-cycle, cpu-init, random, or 0-255)";
constexpr const char *kPoints = "a reset point (before-memory, after-memory, ready-to-boot, or 0-255)";
constexpr const char *kCounts = "a count of resets (0-65535)";
constexpr const char *kClock = "a date and time, YYYY-MM-DDTHH:MM:SS";
constexpr const char *kCmosWord = "a CMOS counter word (0-0xFFFF)";
constexpr const char *kServices = "a reset service's behaviour (resets, absent, returns)";
constexpr const char *kRecord =
    "a run-state record (none, or outer=N,total=N,test=KIND,active=N,continue=N, any of them)";

// ParseNumber is given 0xFFFF as its bound, and its result is narrowed to the 16-bit word.
std::optional<uint16_t> ParseWord(const std::string &text) {
  if (const std::optional<uint64_t> number = campaign::ParseNumber(text, 0xFFFF)) {
    return static_cast<uint16_t>(*number);
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  // The second argument is the program's name as CLI11 shows it in help and messages.
  CLI::App app{"Reset-cycling campaigns of the four firmware images on the virtual board.", "run"};
  app.set_help_flag("-h,--help", "this text");

  // Options are captured as raw text and parsed only after app.parse. That way each bad value
  // fails with one line naming the option, the text and what it takes.
  std::string kind, point, count, boardId, superIo, bmc, clock, answers, boots, resetPpi, resetProtocol,
      readyToBoot, cmosWord;
  std::string stateFolder, traceFile, reportFile;
  bool resetFails = false;
  CampaignSettings settings;
  // The FW_RUN_COMMAND environment variable, when set, takes the place of argv[0] as the command
  // shown to the tester when the prompt waits.
  if (const char *command = std::getenv("FW_RUN_COMMAND")) {
    settings.command = command;
  } else {
    settings.command = argv[0];
  }

  app.add_option("--kind", kind,
                 "reset kind in Setup: off, cold, warm, power-cycle, cpu-init, random, or 0-255");
  app.add_option("--point", point,
                 "reset point in Setup: before-memory, after-memory, ready-to-boot, or 0-255");
  app.add_option("--count", count, "resets in one run, in Setup: 0-65535");
  // default_str only sets the text shown in help. The variable stays empty, and the settings' own
  // default holds unless the option's count is nonzero.
  app.add_option("--board-id", boardId, "the board identifier (81: the reference board)")->default_str("81");
  app.add_option("--superio", superIo, "where a SuperIO answers the probe: none, 0x2E, 0x2F, 0x4E, 0x4F")
      ->default_str("none");
  app.add_option("--bmc", bmc, "the BMC's answer: success, not-ready, device-error, timeout, or a status")
      ->default_str("success");
  app.add_option(
      "--clock", clock,
      "the real-time clock at the first boot, YYYY-MM-DDTHH:MM:SS (a kept board's goes on where it "
      "stopped; a fresh board's is 2026-01-01T00:00:00); one second a boot");
  app.add_option(
         "--reset-ppi", resetPpi,
         "the pre-memory chipset reset PPI: resets, absent (not installed), returns (instead of resetting)")
      ->default_str("resets");
  app.add_option("--reset-protocol", resetProtocol,
                 "the boot-services chipset reset protocol: resets, absent, returns")
      ->default_str("resets");
  // The flag is applied before --reset-ppi and --reset-protocol, so either of those given
  // explicitly overrides it for its own service.
  app.add_flag("--reset-fails", resetFails, "both chipset reset services return instead of resetting");
  app.add_option("--ready-to-boot", readyToBoot,
                 "times the boot manager signals ready-to-boot in a boot, 0-255")
      ->default_str("1");
  app.add_option("--cmos-word", cmosWord, "the CMOS counter word to start from, 0-0xFFFF");
  app.add_option("--answers", answers,
                 "the operator's keys at the prompts, in order: ESC, ENTER, SPACE, UP, F1-F12, a character, "
                 "scan:N, char:X, or a scan code and a character (ESC+char:G), e.g. x,ENTER,G");
  app.add_option("--boots", boots, "stop after this many boots")->default_str("100000");
  app.add_option("--state", stateFolder, "keep the board in this folder (cmos.bin, variables.json)");
  app.add_option("--trace", traceFile, "write every event of every boot to this file, as JSON Lines");
  app.add_option("--report", reportFile, "draw the campaign in this file (.html or .svg)");
  app.add_flag("-v,--verbose", settings.verbose, "show the status codes as a platform listener prints them");
  std::string gdbPort;
  app.add_option("--gdb", gdbPort,
                 "debug the run with gdb: the board waits for it on 127.0.0.1:PORT before module code runs, "
                 "and again when the other engine takes over (README: debugging with gdb)");
  std::string flashFile;
  app.add_option("--flash", flashFile, "boot this flash image (by default the one ./firmware images builds)");
  app.add_option("--images", settings.imageFolders,
                 "boot the loose images found in this folder instead of a flash image (may be given again)");

  // The subcommand has its own variables for its options, separate from the run options of the
  // same names.
  CLI::App *state = app.add_subcommand("state", "show a kept board decoded, and set its reset-test fields");
  std::string shownFolder, setKind, setPoint, setCount, setWord, setRecord, setClock;
  state->add_option("--state", shownFolder, "the board's folder")->required();
  state->add_option("--kind", setKind, "set the reset kind");
  state->add_option("--point", setPoint, "set the reset point");
  state->add_option("--count", setCount, "set the count of resets");
  state->add_option("--cmos-word", setWord, "set the CMOS counter word, 0-0xFFFF");
  state->add_option("--record", setRecord,
                    "set the run-state record ResetTestingVar: none, or outer=N,total=N,test=KIND,active=N,"
                    "continue=N (fields not given keep their values)");
  state->add_option("--clock", setClock, "set the real-time clock, YYYY-MM-DDTHH:MM:SS");

  try {
    app.parse(argc, argv);
    // When the subcommand was given, only its options are used, and run options given on the main
    // command are parsed but ignored.
    if (state->parsed()) {
      campaign::StateChanges changes;
      // An option not given leaves its change unset, so ShowState keeps the board's value for it.
      if (state->count("--kind") != 0) {
        changes.kind = Parsed("--kind", setKind, campaign::ParseKind, kKinds);
      }
      if (state->count("--point") != 0) {
        changes.point = Parsed("--point", setPoint, campaign::ParsePoint, kPoints);
      }
      if (state->count("--count") != 0) {
        changes.count = Parsed("--count", setCount, campaign::ParseCount, kCounts);
      }
      if (state->count("--cmos-word") != 0) {
        changes.cmosWord = Parsed("--cmos-word", setWord, ParseWord, kCmosWord);
      }
      if (state->count("--record") != 0) {
        changes.record = Parsed("--record", setRecord, campaign::ParseRecordChange, kRecord);
      }
      if (state->count("--clock") != 0) {
        changes.clock = Parsed("--clock", setClock, campaign::ParseClock, kClock);
      }
      // The state subcommand returns here, before the flash, trace or gdb settings below are
      // worked out.
      return campaign::ShowState(shownFolder, changes, std::cout, std::cerr);
    }
    if (app.count("--kind") != 0) {
      settings.kind = Parsed("--kind", kind, campaign::ParseKind, kKinds);
    }
    if (app.count("--point") != 0) {
      settings.point = Parsed("--point", point, campaign::ParsePoint, kPoints);
    }
    if (app.count("--count") != 0) {
      settings.count = Parsed("--count", count, campaign::ParseCount, kCounts);
    }
    // A bound of 0xFFFFFFFF keeps the value within the uint32_t identifier.
    if (app.count("--board-id") != 0) {
      settings.boardId = static_cast<uint32_t>(Parsed(
          "--board-id", boardId,
          [](const std::string &text) { return campaign::ParseNumber(text, 0xFFFFFFFF); },
          "a board identifier (0-4294967295)"));
    }
    if (app.count("--superio") != 0) {
      settings.superIo = Parsed("--superio", superIo, campaign::ParseSuperIo,
                                "a SuperIO place (none, 0x2E, 0x2F, 0x4E, 0x4F)");
    }
    if (app.count("--bmc") != 0) {
      settings.bmcStatus =
          Parsed("--bmc", bmc, campaign::ParseBmcStatus,
                 "a BMC answer (success, not-ready, device-error, timeout, or 0-0xFFFFFFFF)");
    }
    if (app.count("--clock") != 0) {
      settings.clock = Parsed("--clock", clock, campaign::ParseClock, kClock);
    }
    // Order matters here: the flag first, then the per-service options, so the later ones win.
    if (resetFails) {
      settings.resetPpi = settings.resetProtocol = board::ResetService::Returns;
    }
    if (app.count("--reset-ppi") != 0) {
      settings.resetPpi = Parsed("--reset-ppi", resetPpi, campaign::ParseResetService, kServices);
    }
    if (app.count("--reset-protocol") != 0) {
      settings.resetProtocol =
          Parsed("--reset-protocol", resetProtocol, campaign::ParseResetService, kServices);
    }
    if (app.count("--ready-to-boot") != 0) {
      settings.readyToBootSignals = static_cast<unsigned>(Parsed(
          "--ready-to-boot", readyToBoot,
          [](const std::string &text) { return campaign::ParseNumber(text, 255); },
          "a number of ready-to-boot signals (0-255)"));
    }
    if (app.count("--cmos-word") != 0) {
      settings.cmosWord = Parsed("--cmos-word", cmosWord, ParseWord, kCmosWord);
    }
    if (app.count("--answers") != 0) {
      settings.answers = Parsed("--answers", answers, campaign::ParseAnswers,
                                "a list of keys separated by commas (ESC, ENTER, SPACE, UP, F1-F12, a "
                                "character, scan:N, char:X, ESC+char:G; --help lists them)");
    }
    if (app.count("--report") != 0) {
      // Parsed is called only to check that the name ends in a known format, and its result is
      // dropped. RunCampaign looks up the format again when it renders the report.
      Parsed("--report", reportFile, campaign::ReportFormatOf, "a report file's name (ending .html or .svg)");
      settings.report = reportFile;
    }
    if (app.count("--boots") != 0) {
      settings.maxBoots = Parsed(
          "--boots", boots, [](const std::string &text) { return campaign::ParseNumber(text, UINT64_MAX); },
          "a number of boots");
      // ParseNumber accepts 0, so a boot limit of zero is refused separately.
      if (settings.maxBoots == 0) {
        throw CLI::ValidationError("--boots", "'0' is not a number of boots (1 or more)");
      }
    }
    if (app.count("--gdb") != 0) {
      // The port is only checked here. It is opened below, once the other options have passed.
      Parsed("--gdb", gdbPort, board::emulator::gdb::ParsePort, "a port (1-65535)");
    }
  } catch (const CLI::CallForHelp &help) {
    // app.exit prints the help text and returns CLI11's status for it.
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    std::cerr << "run: " << error.what() << "\n";
    return campaign::kBadInput;
  }
  // An empty string counts as not given, so an empty --state or --trace keeps no board and writes
  // no trace.
  if (!stateFolder.empty()) {
    settings.state = stateFolder;
  }
  if (!traceFile.empty()) {
    settings.trace = traceFile;
  }
  // Both options together are refused with kBadInput.
  if (!flashFile.empty() && !settings.imageFolders.empty()) {
    std::cerr << "run: --flash and --images name two boards: give one\n";
    return campaign::kBadInput;
  }
  if (settings.imageFolders.empty()) {
    // With no image folders the board boots a flash image: the one given, or else the FW_FLASH
    // path.
    settings.flash = flashFile.empty() ? std::string(FW_FLASH) : flashFile;
  }
  // gdb's port is taken before anything else is read: a port in use is bad input.
  std::optional<board::emulator::gdb::GdbStub> debugger;
  if (app.count("--gdb") != 0) {
    try {
      // ParsePort was already checked at 848, so the dereference holds a value. The stub is kept
      // in main's scope so that settings.debugger stays valid through RunCampaign.
      debugger.emplace(*board::emulator::gdb::ParsePort(gdbPort), std::cerr,
                       [] { return campaign::InterruptedBy() != 0; });
    } catch (const board::emulator::gdb::PortError &error) {
      // A port the stub cannot take ends the command with kBadInput before any image or state is
      // read.
      std::cerr << "run: --gdb: " << error.what() << "\n";
      return campaign::kBadInput;
    }
    settings.debugger = &*debugger;
    // The debug-information links beside the images: images/debug/<Module>.efi.
    if (settings.imageFolders.empty()) {
      // With a flash image, the symbols are looked for in the debug folders beside both built
      // image folders. With loose images, they are looked for in each given folder's debug
      // subfolder.
      settings.symbolFolders = {std::filesystem::path(FW_IA32_IMAGES) / "debug",
                                std::filesystem::path(FW_X64_IMAGES) / "debug"};
    }
    for (const std::filesystem::path &folder : settings.imageFolders) {
      settings.symbolFolders.push_back(folder / "debug");
    }
  }
  // RunCampaign's status becomes the exit status: kDone, kModuleFailed, kBadInput, kNotWritten, or
  // 128 plus the signal that stopped it.
  return campaign::RunCampaign(settings, std::cout, std::cerr);
}
