// A reset-cycling campaign of the four images on the virtual board, as a validation
// tester runs one on a real board: the reset-test fields set in Setup, whole boots one
// after another (each reset ends a boot and starts the next, with CMOS and flash kept),
// the end-of-run prompt answered by a script or at the terminal, and the board's state
// kept in a folder from one campaign to the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "Devices/Console.h"
#include "Settings.h"
#include "Uefi.h"

namespace board::emulator::gdb {
class GdbStub;
}

namespace campaign {

// How a campaign ends, as the command's exit status.
enum ExitStatus : int {
  kDone = 0,         // the boots ran through: OS hand-off, the prompt waiting, the boot limit
  kModuleFailed = 1, // a module halted in a failed check, faulted or hung
  kBadInput = 2,     // an option, a state file or an image that cannot be used, a kept board in use
  kNotWritten = 3,   // the kept board or the trace could not be written (a full disk, permissions)
  // 128 + the signal that interrupted the campaign (130 for SIGINT, 129 SIGHUP, 143
  // SIGTERM), as shells report it; the board is saved first.
};

struct CampaignSettings {
  // The reset-test fields of Setup; unset ones stay as the board has them (a fresh
  // board's default campaign: random, before-memory, 4).
  std::optional<uint8_t> kind;
  std::optional<uint8_t> point;
  std::optional<uint16_t> count;
  // What the board is made of.
  uint32_t boardId = 81;
  SuperIoPlace superIo;
  uint64_t bmcStatus = 0;
  board::ResetService resetPpi = board::ResetService::Resets;
  board::ResetService resetProtocol = board::ResetService::Resets;
  unsigned readyToBootSignals = 1;
  // The real-time clock at the first boot; unset, a kept board's clock goes on where it
  // stopped (a fresh board's starts at 2026-01-01T00:00:00).
  std::optional<EFI_TIME> clock;
  // The CMOS counter word to start from; unset, as the board has it.
  std::optional<uint16_t> cmosWord;
  // The operator: scripted keys, taken one at a time as prompts wait for them.
  std::vector<board::Key> answers;
  uint64_t maxBoots = 100000;
  std::optional<std::filesystem::path> state;
  std::optional<std::filesystem::path> trace;
  // A picture of the campaign (.svg or .html).
  std::optional<std::filesystem::path> report;
  bool verbose = false;
  // The flash image the board boots from; unset, the loose images are looked for in the
  // folders, in order.
  std::optional<std::filesystem::path> flash;
  std::vector<std::filesystem::path> imageFolders;
  // How the tester runs the command again (shown when the prompt waits).
  std::string command = "Campaign";
  // The gdb stub that debugs the run (--gdb), none without; where the modules' symbols
  // (their debug-information links) are looked for.
  board::emulator::gdb::GdbStub *debugger = nullptr;
  std::vector<std::filesystem::path> symbolFolders;
};

// What a fresh board holds for a campaign of these settings: the default campaign in
// Setup for the fields not given, then the CMOS counter word and the clock given.
board::BoardState FreshState(const CampaignSettings &settings);
// What the board is made of, as the settings say: its identifier, its reset services,
// the ready-to-boot signals, the SuperIO and the BMC's answer.
void MakeBoard(board::Board &board, const CampaignSettings &settings);

// Runs the campaign; lines go to out, faults to err. Returns the exit status.
int RunCampaign(const CampaignSettings &settings, std::ostream &out, std::ostream &err);

// What the state subcommand sets on a kept board.
struct StateChanges {
  std::optional<uint8_t> kind;
  std::optional<uint8_t> point;
  std::optional<uint16_t> count;
  std::optional<uint16_t> cmosWord;
  std::optional<RecordChange> record;
  std::optional<EFI_TIME> clock;
  bool Any() const { return kind || point || count || cmosWord || record || clock; }
};

// The state subcommand: shows the board in the folder decoded (the reset-test fields
// of Setup, the CMOS counter word, ResetTestingVar, the clock, the variables), after
// making the changes given (which saves it). A folder that holds no board yet is shown
// as a campaign would start it: a fresh board with the default campaign.
int ShowState(const std::filesystem::path &folder, const StateChanges &changes, std::ostream &out,
              std::ostream &err);

} // namespace campaign
