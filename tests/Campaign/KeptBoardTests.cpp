// A kept board under what testers do to it: two campaigns on one folder, a campaign
// interrupted by a signal or killed, state files that are not files, attributes the store
// does not define, and a trace that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CommandRun.h"

namespace {

using namespace campaign_test;

// A campaign that runs until it is stopped: a reset before memory initialisation on
// every boot, far more of them than the test waits for.
const std::vector<std::string> kLongCampaign = {"--state",       "board",   "--kind", "cold",    "--point",
                                                "before-memory", "--count", "60000",  "--boots", "60000"};

// Waits until the campaign holds its board (the lock file names its process).
bool HoldsBoard(const fs::path &folder, pid_t pid) {
  for (int tries = 0; tries < 200; tries++) {
    if (FileText(folder / "board" / "lock") == std::to_string(pid) + "\n") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The resets counted in the kept board's CMOS word, as `run state` reads it back (-1 when
// the board cannot be read).
int KeptResets(const fs::path &folder) {
  const Result shown = RunCommand({"state", "--state", "board"}, folder);
  if (shown.status != 0) {
    ADD_FAILURE() << shown.err;
    return -1;
  }
  const std::string marker = "a pre-memory run, ";
  const size_t at = shown.out.find(marker);
  return at == std::string::npos ? 0 : std::stoi(shown.out.substr(at + marker.size()));
}

TEST(KeptBoard, ASecondCampaignOnABoardInUseIsRefusedAndASignalSavesTheFirst) {
  const struct {
    int signal;
    int status;
    const char *name;
  } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGHUP, 129, "SIGHUP"}, {SIGTERM, 143, "SIGTERM"}};
  for (const auto &c : cases) {
    TempFolder folder;
    const pid_t first = StartCommand(kLongCampaign, folder.Path(), "first");
    ASSERT_TRUE(HoldsBoard(folder.Path(), first)) << c.name;
    const std::string inUse = "board: is in use by process " + std::to_string(first) +
                              " (another campaign or run state): wait for it to end, or use another folder\n";
    for (const std::vector<std::string> &second : {std::vector<std::string>{"--state", "board"},
                                                   std::vector<std::string>{"state", "--state", "board"}}) {
      const Result refused = RunCommand(second, folder.Path());
      EXPECT_EQ(refused.status, 2) << c.name;
      EXPECT_EQ(refused.err, inUse) << c.name;
      EXPECT_EQ(refused.out, "") << c.name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(first, c.signal);
    const Result stopped = WaitCommand(first, folder.Path(), "first");
    EXPECT_EQ(stopped.status, c.status) << c.name << stopped.err;
    EXPECT_NE(stopped.out.find(std::string("; ended: interrupted by ") + c.name + "\n"), std::string::npos)
        << stopped.out.substr(stopped.out.size() > 300 ? stopped.out.size() - 300 : 0);
    EXPECT_NE(stopped.out.find("the board is saved in board\n"), std::string::npos) << c.name;
    // The board saved is the one the last boot line shows.
    const size_t last = stopped.out.rfind("CMOS word 0x8");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(KeptResets(folder.Path()), std::stoi(stopped.out.substr(last + 12, 4), nullptr, 16) & 0x7FFF);
  }
}

TEST(KeptBoard, AKilledCampaignLosesAtMostItsLastSecondsAndNeverTheBoard) {
  TempFolder folder;
  int before = 0;
  for (int round = 0; round < 3; round++) {
    const pid_t campaign = StartCommand(kLongCampaign, folder.Path(), "killed");
    ASSERT_TRUE(HoldsBoard(folder.Path(), campaign));
    // Past the first checkpoint (every 2 s of boots), at another moment each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300 + 450 * round));
    ::kill(campaign, SIGKILL);
    WaitCommand(campaign, folder.Path(), "killed");
    // Every cut leaves a board that loads, as some boot of the campaign left it, and the
    // campaign goes on from there on the next run.
    const int kept = KeptResets(folder.Path());
    EXPECT_GT(kept, before) << "round " << round;
    before = kept;
  }
}

TEST(KeptBoard, BadStateFilesAndTracesAreRefusedBeforeTheFirstBoot) {
  TempFolder folder;
  WriteFile(folder.Path() / "file", "not a folder");
  const std::string variables =
      R"({"variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                                    "attributes": 4294967295, "data": "00"}]})";
  const struct Case {
    const char *what;
    std::vector<std::string> arguments;
    std::function<void(const fs::path &)> prepare;
    int status;
    std::string err;
  } cases[] = {
      {"a folder inside a file", {"--state", "file/sub"}, nullptr, 2, "file/sub: cannot be created"},
      {"cmos.bin a folder",
       {"--state", "b1"},
       [](const fs::path &f) { fs::create_directories(f / "b1" / "cmos.bin"); },
       2,
       "b1/cmos.bin: is not a regular file\n"},
      {"cmos.bin a link to a device",
       {"--state", "b2"},
       [](const fs::path &f) {
         fs::create_directories(f / "b2");
         fs::create_symlink("/dev/zero", f / "b2" / "cmos.bin");
       },
       2,
       "b2/cmos.bin: is not a regular file\n"},
      {"attributes the store does not define",
       {"--state", "b3"},
       [&](const fs::path &f) {
         fs::create_directories(f / "b3");
         WriteFile(f / "b3" / "variables.json", variables);
       },
       2,
       "b3/variables.json: variable 0 (Setup): attributes 4294967295 hold bits the variable store does not "
       "define (it keeps 1 non-volatile, 2 boot-services access, 4 runtime access)\n"},
      // Copies of the inputs, so that a trace that went over one would spoil no build.
      {"a trace over the flash image",
       {"--flash", "copy.fd", "--trace", "copy.fd"},
       [](const fs::path &f) { fs::copy_file(FW_FLASH, f / "copy.fd"); },
       2,
       "copy.fd: is an input of the run (copy.fd), not a trace to write\n"},
      {"a trace over a loose image",
       {"--images", "images", "--trace", "images/RebootLoopDxe.efi"},
       [](const fs::path &f) {
         fs::create_directories(f / "images");
         for (const char *image : {FW_IA32_IMAGES "/RebootLoopPei.efi", FW_IA32_IMAGES "/BmcBoardTag.efi",
                                   FW_X64_IMAGES "/RebootLoopDxe.efi", FW_X64_IMAGES "/SioPolicyDxe.efi"}) {
           fs::copy_file(image, f / "images" / fs::path(image).filename());
         }
       },
       2,
       "images/RebootLoopDxe.efi: is an input of the run (images/RebootLoopDxe.efi), not a trace to write\n"},
  };
  for (const Case &c : cases) {
    if (c.prepare) {
      c.prepare(folder.Path());
    }
    const Result result = RunCommand(c.arguments, folder.Path());
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.what << "\n" << result.err;
    EXPECT_EQ(result.out.find("boot 1"), std::string::npos) << c.what << ": a boot ran";
  }
}

TEST(KeptBoard, ARefusedRunLeavesAnOldTraceAndAFullDiskIsNeverASuccess) {
  TempFolder folder;
  WriteFile(folder.Path() / "old.jsonl", "kept\n");
  const Result refused = RunCommand({"--trace", "old.jsonl", "--kind", "sideways"}, folder.Path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(FileText(folder.Path() / "old.jsonl"), "kept\n");

  const Result full = RunCommand({"--trace", "/dev/full", "--answers", "D"}, folder.Path());
  EXPECT_EQ(full.status, 3) << full.out;
  EXPECT_EQ(full.err, "/dev/full: cannot be written: No space left on device\n");
  EXPECT_NE(full.out.find("ended: the trace could not be written"), std::string::npos) << full.out;
}

} // namespace
