// Campaign: reset-cycling campaigns of the four images on the virtual board.
//
//   Campaign [options]              run a campaign (./firmware run)
//   Campaign state --state DIR [--kind K] [--point P] [--count N]
//                                   show a kept board decoded; set its reset-test fields
//
// Exit status: 0 the boots ran through (to the OS, to a prompt that waits, or to the
// boot limit); 1 a module halted in a failed check or failed otherwise; 2 bad input (a
// kept board in use among it); 3 the kept board or the trace could not be written;
// 128 + the signal that stopped the campaign (the board saved first).
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "Campaign.h"
#include "Settings.h"

namespace {

using campaign::CampaignSettings;

// Turns an option's text into its value with a parser of Settings.h, or fails with one
// line naming the option, the text and what it takes.
template <typename Parse>
auto Parsed(const std::string &option, const std::string &text, Parse parse, const char *takes) {
  auto value = parse(text);
  if (!value) {
    throw CLI::ValidationError(option, "'" + text + "' is not " + takes);
  }
  return *value;
}

constexpr const char *kKinds = "a reset kind (off, cold, warm, power-cycle, cpu-init, random, or 0-255)";
constexpr const char *kPoints = "a reset point (before-memory, after-memory, ready-to-boot, or 1-3)";
constexpr const char *kCounts = "a count of resets (0-65535)";

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Reset-cycling campaigns of the four firmware images on the virtual board.", "run"};
  app.set_help_flag("-h,--help", "this text");

  std::string kind, point, count, boardId, superIo, bmc, clock, answers, boots;
  std::string stateFolder, traceFile;
  CampaignSettings settings;
  if (const char *command = std::getenv("FW_RUN_COMMAND")) {
    settings.command = command;
  } else {
    settings.command = argv[0];
  }

  app.add_option("--kind", kind,
                 "reset kind in Setup: off, cold, warm, power-cycle, cpu-init, random, or 0-255");
  app.add_option("--point", point,
                 "reset point in Setup: before-memory, after-memory, ready-to-boot, or 1-3");
  app.add_option("--count", count, "resets in one run, in Setup: 0-65535");
  app.add_option("--board-id", boardId, "the board identifier (81: the reference board)")->default_str("81");
  app.add_option("--superio", superIo, "where a SuperIO answers the probe: none, 0x2E, 0x2F, 0x4E, 0x4F")
      ->default_str("none");
  app.add_option("--bmc", bmc, "the BMC's answer: success, not-ready, device-error, timeout, or a status")
      ->default_str("success");
  app.add_option("--clock", clock,
                 "the real-time clock at the first boot, YYYY-MM-DDTHH:MM:SS; one second a boot")
      ->default_str("2026-01-01T00:00:00");
  app.add_flag("--reset-fails", settings.resetFails,
               "the chipset reset service returns instead of resetting");
  app.add_option("--answers", answers,
                 "the operator's keys at the prompts, in order: ESC or a character, e.g. ESC,G,D");
  app.add_option("--boots", boots, "stop after this many boots")->default_str("100000");
  app.add_option("--state", stateFolder, "keep the board in this folder (cmos.bin, variables.json)");
  app.add_option("--trace", traceFile, "write every event of every boot to this file, as JSON Lines");
  app.add_flag("-v,--verbose", settings.verbose, "show the status codes as a platform listener prints them");
  app.add_option("--images", settings.imageFolders, "a folder to find the images in (may be given again)");

  CLI::App *state = app.add_subcommand("state", "show a kept board decoded, and set its reset-test fields");
  std::string shownFolder, setKind, setPoint, setCount;
  state->add_option("--state", shownFolder, "the board's folder")->required();
  state->add_option("--kind", setKind, "set the reset kind");
  state->add_option("--point", setPoint, "set the reset point");
  state->add_option("--count", setCount, "set the count of resets");

  try {
    app.parse(argc, argv);
    if (state->parsed()) {
      std::optional<uint8_t> k, p;
      std::optional<uint16_t> c;
      if (!setKind.empty()) {
        k = Parsed("--kind", setKind, campaign::ParseKind, kKinds);
      }
      if (!setPoint.empty()) {
        p = Parsed("--point", setPoint, campaign::ParsePoint, kPoints);
      }
      if (!setCount.empty()) {
        c = Parsed("--count", setCount, campaign::ParseCount, kCounts);
      }
      return campaign::ShowState(shownFolder, k, p, c, std::cout, std::cerr);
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
      settings.clock = Parsed("--clock", clock, campaign::ParseClock, "a date and time, YYYY-MM-DDTHH:MM:SS");
    }
    if (app.count("--answers") != 0) {
      settings.answers = Parsed("--answers", answers, campaign::ParseAnswers,
                                "a list of keys (ESC or one character each, separated by commas)");
    }
    if (app.count("--boots") != 0) {
      settings.maxBoots = Parsed(
          "--boots", boots, [](const std::string &text) { return campaign::ParseNumber(text, UINT64_MAX); },
          "a number of boots");
      if (settings.maxBoots == 0) {
        throw CLI::ValidationError("--boots", "'0' is not a number of boots (1 or more)");
      }
    }
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    std::cerr << "run: " << error.what() << "\n";
    return campaign::kBadInput;
  }
  if (!stateFolder.empty()) {
    settings.state = stateFolder;
  }
  if (!traceFile.empty()) {
    settings.trace = traceFile;
  }
  if (settings.imageFolders.empty()) {
    settings.imageFolders = {FW_IA32_IMAGES, FW_X64_IMAGES};
  }
  return campaign::RunCampaign(settings, std::cout, std::cerr);
}
