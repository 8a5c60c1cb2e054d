// The campaign command as a tester drives it, on a pipe: scripted campaigns at each
// reset point, the board kept across invocations, every kind of bad input, a module
// that halts, the trace and the listener's view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandRun.h"

namespace {

using namespace campaign_test;
using Lines = std::vector<std::string>;

// Takes the lines by value, so the caller's vector stays whole. The cases drop the campaign's
// opening line, which names the settings, the board and where it came from, and compare only the
// boots and the summary; first must not exceed the line count, hence the ASSERT_FALSE before each
// call.
Lines Without(Lines lines, size_t first) {
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return lines;
}

// One run of the command: what names the case in failure traces, arguments are passed as a tester
// would type them, and lines are the output lines expected after the opening one.
struct PointCase {
  const char *what;
  std::vector<std::string> arguments;
  Lines lines; // after the campaign's first line
};

// Each case runs in a new temporary folder, so it starts from a fresh board. In the default
// campaign the counter word climbs by one per reset, 0x8001 to 0x8004 for a count of 4, each kind
// taken in turn; the prompt then comes up, D is taken, and boot 5 hands off to the OS with the
// word back at 0x0000.
TEST(Campaign, AScriptedCampaignAtEachPointPrintsOneLinePerBoot) {
  // An operator line comes before the line of the boot it was answered in: in the second case ESC
  // on boot 3 lets it hand off with the word kept at 0x8002, G on boot 4 makes RebootLoopDxe reset
  // and clear the word, and the cycle of 2 starts over at 0x8001 until --boots 6 stops it.
  const PointCase cases[] = {
      {"before memory, every kind in turn (the default campaign), then D",
       {"--answers", "D"},
       {"boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001",
        "boot 2: reset warm by RebootLoopPei at before-memory; CMOS word 0x8002",
        "boot 3: reset power-cycle by RebootLoopPei at before-memory; CMOS word 0x8003",
        "boot 4: reset cpu-init by RebootLoopPei at before-memory; CMOS word 0x8004",
        "operator: D (scripted)", "boot 5: OS hand-off; CMOS word 0x0000",
        "campaign: 5 boots; resets: cold 1, warm 1, power-cycle 1, cpu-init 1; ended: OS hand-off"}},
      {"after memory, ESC then G, to the boot limit",
       {"--kind", "cold", "--point", "after-memory", "--count", "2", "--answers", "ESC,G", "--boots", "6"},
       {"boot 1: reset cold by RebootLoopPei at after-memory; CMOS word 0x8001",
        "boot 2: reset cold by RebootLoopPei at after-memory; CMOS word 0x8002", "operator: ESC (scripted)",
        "boot 3: OS hand-off; CMOS word 0x8002", "operator: G (scripted)",
        "boot 4: reset cold by RebootLoopDxe at ready-to-boot; CMOS word 0x0000",
        "boot 5: reset cold by RebootLoopPei at after-memory; CMOS word 0x8001",
        "boot 6: reset cold by RebootLoopPei at after-memory; CMOS word 0x8002",
        "campaign: 6 boots; resets: cold 5, warm 0, power-cycle 0, cpu-init 0; ended: stopped after 6 boots "
        "(the limit, --boots)"}},
      {"ready-to-boot, random by the clock's second, an ignored key, then D",
       {"--kind", "random", "--point", "3", "--count", "3", "--clock", "2028-02-28T23:59:58", "--answers",
        "x,D"},
       {"boot 1: reset power-cycle by RebootLoopDxe at ready-to-boot; ResetTestingVar outer 1, total 1, kind "
        "random, active 1, continue 1",
        "boot 2: reset cpu-init by RebootLoopDxe at ready-to-boot; ResetTestingVar outer 2, total 2, kind "
        "random, active 1, continue 1",
        "operator: D (scripted; x ignored before it)",
        "boot 3: OS hand-off; ResetTestingVar outer 3, total 3, kind random, active 0, continue 0",
        "campaign: 3 boots; resets: cold 0, warm 0, power-cycle 1, cpu-init 1; ended: OS hand-off"}},
  };
  // SCOPED_TRACE tags any failure inside the loop with the case's description, since the same
  // assertions run for every case.
  for (const PointCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const Result result = RunCommand(c.arguments, folder.Path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "nothing on standard error: no progress on a pipe";
    const Lines lines = LinesBesideScreens(result.out);
    // Asserted before Without drops the first line, so the erase never runs past the end of an
    // empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Without(lines, 1), c.lines) << result.out;
  }
}

// The opening line names the defaults in full: kind random, point before-memory, count 4, the
// board's settings and the start clock, and says the board is fresh and not kept, as no --state
// was given.
TEST(Campaign, TheDefaultCampaignShowsTheScreenOfTheEndOfRun) {
  TempFolder folder;
  const Result result = RunCommand({"--answers", "D"}, folder.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      LinesBesideScreens(result.out).front(),
      "campaign: kind random, point before-memory, count 4; board 81, SuperIO none, BMC answers success, "
      "clock 2026-01-01T00:00:00; fresh board, not kept");
  // The screen is framed by two rules of 80 dashes; searching for the whole frame followed by the
  // operator line checks its rows, the totals of 4 matching the count, and that the answer is
  // printed right after the frame closes.
  const std::string rule(80, '-');
  EXPECT_NE(result.out.find(rule +
                            "\nReset Test is 'Random Reset'\n\n Total Number Resets Initiated:    4\n"
                            " Outer Counter Value:    4\nWhat would you like to do?\n"
                            "   ESC - Continue boot to OS and show prompt on next BIOS boot.\n"
                            "   G   - Continue Cycling\n   D   - Don't show on Future Boots\n" +
                            rule + "\noperator: D (scripted)\n"),
            std::string::npos)
      << result.out;
}

// A run stopped at the prompt is answered by the next invocation, from the kept board;
// the state subcommand shows and sets the reset-test fields.
TEST(Campaign, TheBoardIsKeptFromOneInvocationToTheNext) {
  // Without --answers the run stops at the prompt of boot 3 after the two warm resets, yet exits
  // with status 0 and prints the command line that answers it.
  TempFolder folder;
  const Result first = RunCommand({"--state", "board", "--kind", "warm", "--count", "2"}, folder.Path());
  ASSERT_EQ(first.status, 0) << first.err;
  const Lines lines = LinesBesideScreens(first.out);
  EXPECT_EQ(
      Without(lines, 1),
      (Lines{"boot 1: reset warm by RebootLoopPei at before-memory; CMOS word 0x8001",
             "boot 2: reset warm by RebootLoopPei at before-memory; CMOS word 0x8002",
             "boot 3: waiting at the end-of-run prompt (RebootLoopDxe, ready-to-boot); CMOS word 0x8002",
             "The board waits at the end-of-run prompt for ESC, G or D; its state is saved in board. Answer "
             "with: " CAMPAIGN_COMMAND " --state board --answers G (or ESC, D)",
             "campaign: 3 boots; resets: cold 0, warm 2, power-cycle 0, cpu-init 0; ended: waiting at the "
             "end-of-run prompt"}));
  // The CMOS is saved as exactly 256 bytes, the size a kept board must have: a 255-byte image is
  // rejected as bad input.
  EXPECT_EQ(FileText(folder.Path() / "board" / "cmos.bin").size(), 256u);

  // The state subcommand reads the kept board: word 0x8002 is read back as 2 resets so far, and
  // the clock stands 3 seconds past the default start, one second for each of the 3 boots.
  const Result shown = RunCommand({"state", "--state", "board"}, folder.Path());
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "board state in board\n"
            "Setup: kind warm, point before-memory, count 2\n"
            "CMOS word 0x8002: a pre-memory run, 2 resets so far\n"
            "no ResetTestingVar\n"
            "clock 2026-01-01T00:00:03\n"
            "variable Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 0x00000007, 1640 bytes\n");

  // G resumes the kept board at its prompt: RebootLoopDxe resets cold and clears the word, a fresh
  // warm cycle of 2 runs to the prompt again, and the summary counts only this invocation's 4
  // boots, cold 1 and warm 2.
  const Result answered = RunCommand({"--state", "board", "--answers", "G"}, folder.Path());
  ASSERT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(
      Without(LinesBesideScreens(answered.out), 1),
      (Lines{"operator: G (scripted)",
             "boot 1: reset cold by RebootLoopDxe at ready-to-boot; CMOS word 0x0000",
             "boot 2: reset warm by RebootLoopPei at before-memory; CMOS word 0x8001",
             "boot 3: reset warm by RebootLoopPei at before-memory; CMOS word 0x8002",
             "boot 4: waiting at the end-of-run prompt (RebootLoopDxe, ready-to-boot); CMOS word 0x8002",
             "The board waits at the end-of-run prompt for ESC, G or D; its state is saved in board. Answer "
             "with: " CAMPAIGN_COMMAND " --state board --answers G (or ESC, D)",
             "campaign: 4 boots; resets: cold 1, warm 2, power-cycle 0, cpu-init 0; ended: waiting at the "
             "end-of-run prompt"}));

  // The tester switches cycling off in the setup menu: the next boot goes to the OS.
  const Result set = RunCommand({"state", "--state", "board", "--kind", "off"}, folder.Path());
  EXPECT_EQ(set.status, 0) << set.err;
  // Setting the kind keeps the point and count the board already had.
  EXPECT_NE(set.out.find("Setup: kind off, point before-memory, count 2\n"), std::string::npos) << set.out;
  // With the kind off the next boot hands off at once, and the counter word stays at the 0x8002
  // the earlier run left.
  const Result off = RunCommand({"--state", "board"}, folder.Path());
  EXPECT_EQ(
      Without(LinesBesideScreens(off.out), 1),
      (Lines{"boot 1: OS hand-off; CMOS word 0x8002",
             "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}));
}

// Every condition of the board a campaign can set, against what it does to the boots.
TEST(Campaign, EveryBoardConditionIsAnOption) {
  // Each case runs on a fresh board with one condition changed. A reset that returns is not
  // counted among the summary's resets, though its boot line names it, and a module that halts
  // ends the campaign at that boot with the check's file, line, expression and status. Starting
  // from --cmos-word 0x8003 with count 4, one warm reset brings the word to 0x8004, four resets
  // done, so boot 2 shows the prompt.
  const PointCase cases[] = {
      {"no reset PPI: RebootLoopPei's lookup fails its check",
       {"--reset-ppi", "absent", "--kind", "cold", "--count", "1"},
       {"boot 1: halted in RebootLoopPei at before-memory: RebootLoopPei.cpp:38: !EFI_ERROR (Status), Status "
        "= "
        "Not Found; CMOS word 0x0000",
        "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: a module halted"}},
      {"no reset protocol: RebootLoopDxe's lookup fails its check at ready-to-boot",
       {"--reset-protocol", "absent", "--kind", "cold", "--point", "ready-to-boot"},
       {"boot 1: halted in RebootLoopDxe at ready-to-boot: RebootLoopDxe.cpp:114: !EFI_ERROR (Status), "
        "Status = "
        "Not Found; no ResetTestingVar",
        "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: a module halted"}},
      {"a reset protocol that returns: the pass is counted and the boot goes on to the OS",
       {"--reset-protocol", "returns", "--kind", "cold", "--point", "ready-to-boot", "--count", "2"},
       {"boot 1: reset cold by RebootLoopDxe at ready-to-boot returned; boot went on; OS hand-off; "
        "ResetTestingVar outer 1, total 1, kind cold, active 1, continue 1",
        "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"a reset PPI that returns while the protocol resets: the counter stays advanced",
       {"--reset-ppi", "returns", "--kind", "warm", "--count", "2", "--answers", "D"},
       {"operator: D (scripted)",
        "boot 1: reset warm by RebootLoopPei at before-memory returned; boot went on; OS hand-off; CMOS word "
        "0x0000",
        "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"ready-to-boot twice: ESC lets the boot go on, and the second signal asks again",
       {"--ready-to-boot", "2", "--kind", "cold", "--count", "1", "--answers", "ESC,D"},
       {"boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001", "operator: ESC (scripted)",
        "operator: D (scripted)", "boot 2: OS hand-off; CMOS word 0x0000",
        "campaign: 2 boots; resets: cold 1, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"ready-to-boot never signalled: no prompt, the run stays where it is",
       {"--ready-to-boot", "0", "--kind", "cold", "--count", "1"},
       {"boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001",
        "boot 2: OS hand-off; CMOS word 0x8001",
        "campaign: 2 boots; resets: cold 1, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"a counter word to start from: three resets of four done",
       {"--cmos-word", "0x8003", "--kind", "warm", "--count", "4", "--answers", "ESC"},
       {"boot 1: reset warm by RebootLoopPei at before-memory; CMOS word 0x8004", "operator: ESC (scripted)",
        "boot 2: OS hand-off; CMOS word 0x8004",
        "campaign: 2 boots; resets: cold 0, warm 1, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"a point no module knows: nothing resets",
       {"--point", "7", "--kind", "cold"},
       {"boot 1: OS hand-off; CMOS word 0x0000",
        "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: OS hand-off"}},
      {"keys by name, a scan code and a character together: only G is taken",
       {"--kind", "cold", "--count", "1", "--answers", "UP,F12,ENTER,SPACE,scan:0x30,F1+char:x,G", "--boots",
        "2"},
       {"boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001",
        "operator: G (scripted; UP, F12, ENTER, SPACE, scan:0x30 and 1 more ignored before it)",
        "boot 2: reset cold by RebootLoopDxe at ready-to-boot; CMOS word 0x0000",
        "campaign: 2 boots; resets: cold 2, warm 0, power-cycle 0, cpu-init 0; ended: stopped after 2 boots "
        "(the "
        "limit, --boots)"}},
  };
  // Status is not checked here, as a halted module ends the run with status 1; standard error is
  // shown only when no line came out at all.
  for (const PointCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const Result result = RunCommand(c.arguments, folder.Path());
    const Lines lines = LinesBesideScreens(result.out);
    ASSERT_FALSE(lines.empty()) << result.err;
    EXPECT_EQ(Without(lines, 1), c.lines) << result.out;
  }
}

// -v names every key the module ignored, each on a line of its own.
TEST(Campaign, VerboseNamesEveryIgnoredKey) {
  // Without -v the ignored keys are folded into the taken key's line, as x ignored before it; with
  // -v each gets a line marked ignored, in the order typed, before the line of D.
  TempFolder folder;
  const Result result =
      RunCommand({"--kind", "cold", "--count", "1", "--answers", "x,F1,D", "-v"}, folder.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\noperator: x (ignored, scripted)\noperator: F1 (ignored, scripted)\n"
                            "operator: D (scripted)\n"),
            std::string::npos)
      << result.out;
}

// The state subcommand starts a new board as a campaign would, and sets the counter
// word, the run-state record and the clock; the clock goes on from where a campaign
// left it.
TEST(Campaign, TheStateSubcommandSetsWhatACampaignStartsFrom) {
  // A state folder that does not exist yet is described with the defaults a campaign would start
  // from; the compared text stops before the first variable line.
  TempFolder folder;
  const Result missing = RunCommand({"state", "--state", "nothere"}, folder.Path());
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(
      missing.out.substr(0, missing.out.find("variable ")),
      "board state in nothere (none yet: a campaign starts a new board here with the default campaign)\n"
      "Setup: kind random, point before-memory, count 4\n"
      "CMOS word 0x0000: no pre-memory run started\n"
      "no ResetTestingVar\n"
      "clock 2026-01-01T00:00:00\n");
  EXPECT_FALSE(fs::exists(folder.Path() / "nothere")) << "shown, not made";

  // Set as the run that `run --state board --kind cold --point ready-to-boot` would start,
  // with a batch already under way.
  const Result set =
      RunCommand({"state", "--state", "board", "--kind", "cold", "--point", "ready-to-boot", "--record",
                  "outer=1,total=10,test=cold,active=1,continue=1", "--clock", "2026-06-30T23:59:59"},
                 folder.Path());
  // Only the options given change: the count stays at the default 4, and the record is stored as
  // given, its test field shown as kind cold.
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("Setup: kind cold, point ready-to-boot, count 4\n"), std::string::npos) << set.out;
  EXPECT_NE(set.out.find("ResetTestingVar outer 1, total 10, kind cold, active 1, continue 1\n"),
            std::string::npos);
  // The run continues the stored record rather than starting a new one: outer goes 1 to 2 to 3 and
  // total 10 to 11 to 12 over the two resets, and the opening line says the board came from the
  // folder.
  const Result run = RunCommand({"--state", "board", "--boots", "2"}, folder.Path());
  EXPECT_EQ(
      Without(LinesBesideScreens(run.out), 0),
      (Lines{
          "campaign: kind cold, point ready-to-boot, count 4; board 81, SuperIO none, BMC answers success, "
          "clock 2026-06-30T23:59:59; board from board",
          "boot 1: reset cold by RebootLoopDxe at ready-to-boot; ResetTestingVar outer 2, total 11, kind "
          "cold, active 1, continue 1",
          "boot 2: reset cold by RebootLoopDxe at ready-to-boot; ResetTestingVar outer 3, total 12, kind "
          "cold, active 1, continue 1",
          "campaign: 2 boots; resets: cold 2, warm 0, power-cycle 0, cpu-init 0; ended: stopped after 2 "
          "boots (the limit, --boots)"}));
  // One second per boot: 23:59:59 plus two seconds rolls over to the next day,
  // 2026-07-01T00:00:01.
  EXPECT_EQ(FileText(folder.Path() / "board" / "clock"), "2026-07-01T00:00:01\n") << "two boots later";
  // --record none deletes ResetTestingVar, and the clock shown is still the one the run left, so
  // setting the counter does not move it.
  const Result counter =
      RunCommand({"state", "--state", "board", "--cmos-word", "0x8002", "--record", "none"}, folder.Path());
  EXPECT_NE(counter.out.find("CMOS word 0x8002: a pre-memory run, 2 resets so far\nno ResetTestingVar\n"
                             "clock 2026-07-01T00:00:01\n"),
            std::string::npos)
      << counter.out;
  // A clock file that is not one date-time line fails the run with status 2 and a message naming
  // the file by its path under the working folder.
  WriteFile(folder.Path() / "board" / "clock", "yesterday\n");
  const Result bad = RunCommand({"--state", "board"}, folder.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "board/clock: is not one line YYYY-MM-DDTHH:MM:SS (a date and time)\n");
}

// A folder holding a good board, for cases that break one file of it.
void KeepABoard(const fs::path &folder) {
  // A two-boot default run, stopped by --boots, leaves board with the cmos.bin and variables.json
  // the cases read; an ASSERT here returns only from this helper, and its failure still fails the
  // calling test.
  const Result made = RunCommand({"--state", "board", "--boots", "2"}, folder);
  ASSERT_EQ(made.status, 0) << made.err;
}

// The entry is pasted in as JSON text, not escaped, so each case writes its object as a raw
// string.
std::string VariablesWith(const std::string &entry) {
  return "{\"variables\": [" + entry + "]}";
}

TEST(Campaign, BadInputIsOneLineExitStatusTwoAndTheStateUntouched) {
  // Two hex digits per byte: 140000 zeros are 70000 bytes of data, above the limit of 65536 the
  // message names.
  const std::string big(2 * 70000, '0');
  // A case adds its options after --state board, and may first replace one file of the kept board
  // with content; message is matched as the start of the error line, not the whole of it.
  struct Case {
    const char *what;
    std::vector<std::string> arguments;
    const char *file; // the state file replaced, or null
    std::string content;
    const char *message; // what the one line on standard error holds
  } cases[] = {
      {"unknown kind", {"--kind", "sideways"}, nullptr, "", "run: --kind: 'sideways' is not a reset kind"},
      {"unknown point", {"--point", "256"}, nullptr, "", "run: --point: '256' is not a reset point"},
      {"a reset service that does nothing known",
       {"--reset-ppi", "fails"},
       nullptr,
       "",
       "run: --reset-ppi: 'fails' is not a reset service's behaviour"},
      {"a CMOS word too large",
       {"--cmos-word", "0x10000"},
       nullptr,
       "",
       "run: --cmos-word: '0x10000' is not"},
      {"ready-to-boot signalled too often", {"--ready-to-boot", "256"}, nullptr, "", "run: --ready-to-boot:"},
      {"a report of no known format",
       {"--report", "campaign.png"},
       nullptr,
       "",
       "run: --report: 'campaign.png'"},
      {"a clock that is no time", {"--clock", "noon"}, nullptr, "", "run: --clock: 'noon' is not"},
      {"a flash image that is not one",
       {"--flash", "board/cmos.bin"},
       nullptr,
       "",
       "board/cmos.bin: 256 bytes: a flash image is whole 4 KiB blocks"},
      {"two boards at once",
       {"--flash", "a.fd", "--images", "b"},
       nullptr,
       "",
       "run: --flash and --images name two"},
      {"count above 65535",
       {"--count", "65536"},
       nullptr,
       "",
       "run: --count: '65536' is not a count of resets"},
      {"count below 0", {"--count=-1"}, nullptr, "", "run: --count: '-1' is not a count of resets"},
      {"a key that is no key",
       {"--answers", "ESC,GO"},
       nullptr,
       "",
       "run: --answers: 'ESC,GO' is not a list of keys"},
      {"a day that does not exist", {"--clock", "2026-02-29T00:00:00"}, nullptr, "", "run: --clock:"},
      {"an option that does not exist", {"--colour"}, nullptr, "", "run: The following argument"},
      {"a short CMOS image",
       {},
       "cmos.bin",
       std::string(255, '\0'),
       "board/cmos.bin: 255 bytes, but the CMOS holds 256"},
      {"variables that are not JSON",
       {},
       "variables.json",
       "{\"variables\": [",
       "board/variables.json: not JSON: parse error at line 1"},
      {"a variable too large for the store",
       {},
       "variables.json",
       VariablesWith(
           R"({"name": "Big", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": ")" +
           big + "\"}"),
       "board/variables.json: variable 0 (Big): data of 70000 bytes: a stored variable holds 1 to 65536 "
       "bytes"},
      {"an empty variable",
       {},
       "variables.json",
       VariablesWith(
           R"({"name": "Empty", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": ""})"),
       "board/variables.json: variable 0 (Empty): data of 0 bytes"},
      {"a size that is not the data's",
       {},
       "variables.json",
       VariablesWith(
           R"({"name": "A", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "size": 3, "data": "00"})"),
       "board/variables.json: variable 0 (A): \"size\" says 3 but \"data\" holds 1 bytes"},
      {"a GUID that is not one",
       {},
       "variables.json",
       VariablesWith(R"({"name": "A", "guid": "EC87D643", "attributes": 7, "data": "00"})"),
       "board/variables.json: variable 0 (A): \"guid\" is not a GUID"},
      {"Setup too short to set the fields",
       {"--kind", "cold"},
       "variables.json",
       VariablesWith(
           R"({"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "00"})"),
       "board/variables.json: Setup holds 1 bytes, too few for the reset-test fields"},
  };
  // Each case gets its own folder with a good board made first, so one case's broken file cannot
  // reach the next; the two state files are read after the break and before the run, to compare
  // against afterwards.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    KeepABoard(folder.Path());
    const fs::path board = folder.Path() / "board";
    if (c.file != nullptr) {
      WriteFile(board / c.file, c.content);
    }
    const std::string cmos = FileText(board / "cmos.bin"), variables = FileText(board / "variables.json");
    std::vector<std::string> arguments = {"--state", "board"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = RunCommand(arguments, folder.Path());
    // Bad input exits with 2, apart from the 1 of a module that halts, and prints nothing on
    // standard output.
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(result.out, "");
    // rfind at position 0 tests for a prefix, so a message may give only its start; exactly one
    // newline means the whole error is one line.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Even when the options are bad and the files good, neither file is rewritten; a broken file
    // stays exactly as the case wrote it.
    EXPECT_EQ(FileText(board / "cmos.bin"), cmos);
    EXPECT_EQ(FileText(board / "variables.json"), variables);
  }
}

// A Setup variable that the module cannot read: RebootLoopPei halts in its check; the
// failed check is printed decoded, the status is 1, and the board is saved as it is.
TEST(Campaign, AModuleThatHaltsIsReportedDecodedAndTheBoardSaved) {
  // The board folder is made by hand with no cmos.bin, so the CMOS starts all zero, and the only
  // variable is named Other under another GUID.
  TempFolder folder;
  const fs::path board = folder.Path() / "board";
  fs::create_directory(board);
  const std::string variables = VariablesWith(
      R"({"name": "Other", "guid": "0A7068DC-D30C-4D0B-B2A7-3268872B5DE2", "attributes": 3, "data": "01"})");
  WriteFile(board / "variables.json", variables);
  const Result result = RunCommand({"--state", "board", "-v"}, folder.Path());
  EXPECT_EQ(result.status, 1) << result.err;
  const Lines lines = LinesBesideScreens(result.out);
  // The line of the failed check: its file and line, its expression, the status that
  // failed it.
  const std::string before = "boot 1: halted in RebootLoopPei at before-memory: RebootLoopPei.cpp:";
  const std::string after = ": !EFI_ERROR (Status), Status = Not Found; CMOS word 0x0000";
  // The line number of the check is not pinned: a line passes if it starts and ends with the fixed
  // texts and only digits lie between them; the size test makes at least one digit required.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
    return line.size() > before.size() + after.size() && line.rfind(before, 0) == 0 &&
           line.compare(line.size() - after.size(), after.size(), after) == 0 &&
           line.find_first_not_of("0123456789", before.size()) == line.size() - after.size();
  })) << result.out;
  // -v: the listener's view, the error message and the failed check.
  EXPECT_NE(result.out.find("    ResetBeforeMRC Callback Entry Start\n"), std::string::npos);
  // -v prints the listener's view indented by four spaces: the module's debug text as expanded,
  // and its failed check.
  EXPECT_NE(result.out.find("    ASSERT_EFI_ERROR (Status = Not Found)\n"), std::string::npos) << result.out;
  ASSERT_FALSE(lines.empty()) << result.err;
  EXPECT_EQ(lines.back(),
            "campaign: 1 boot; resets: cold 0, warm 0, power-cycle 0, cpu-init 0; ended: a module halted");
  // The 256 zero bytes show the halt came before any counter write, and the store keeps Other
  // unchanged.
  EXPECT_EQ(FileText(board / "cmos.bin"), std::string(256, '\0')) << "saved as the board left it";
  EXPECT_NE(FileText(board / "variables.json").find("\"name\": \"Other\""), std::string::npos);
}

TEST(Campaign, TheTraceHoldsEveryEventOfEveryBootAsJsonLines) {
  TempFolder folder;
  const Result result = RunCommand({"--answers", "D", "--trace", "trace.jsonl"}, folder.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  // Each trace line is one JSON object; json::parse throws on a line that is not, and the
  // exception fails the test.
  std::istringstream trace(FileText(folder.Path() / "trace.jsonl"));
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(trace, line);) {
    events.push_back(nlohmann::json::parse(line));
  }
  ASSERT_FALSE(events.empty());
  // Exact equality: the first event holds just the boot and the event name, with no other fields.
  EXPECT_EQ(events.front(), (nlohmann::json{{"boot", 1}, {"event", "power-on"}}));
  // Collects every event of one name, in the order the trace wrote them.
  auto all = [&](const char *event) {
    std::vector<nlohmann::json> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const nlohmann::json &e) { return e["event"] == event; });
    return found;
  };
  // The default campaign resets once per kind in turn at boots 1 to 4, each by RebootLoopPei
  // before memory; boot numbers in the trace start at 1.
  const std::vector<nlohmann::json> resets = all("reset");
  ASSERT_EQ(resets.size(), 4u);
  const char *kinds[] = {"cold", "warm", "power-cycle", "cpu-init"};
  for (size_t index = 0; index < 4; index++) {
    EXPECT_EQ(resets[index], (nlohmann::json{{"boot", index + 1},
                                             {"event", "reset"},
                                             {"kind", kinds[index]},
                                             {"module", "RebootLoopPei"},
                                             {"point", "before-memory"}}));
  }
  // Five power-ons and five ends: the four reset boots and the fifth that hands off, each with its
  // own end event.
  EXPECT_EQ(all("power-on").size(), 5u);
  EXPECT_EQ(all("end").size(), 5u);
  // Only boot 5 reaches the end-of-run prompt, so one screen; its first row names the test kind.
  ASSERT_EQ(all("screen").size(), 1u);
  EXPECT_EQ(all("screen")[0]["boot"], 5);
  EXPECT_EQ(all("screen")[0]["rows"][0], "Reset Test is 'Random Reset'");
  // One answer only, D, taken and scripted, at boot 5.
  EXPECT_EQ(all("answer"),
            (std::vector<nlohmann::json>{
                {{"boot", 5}, {"event", "answer"}, {"key", "D"}, {"taken", true}, {"scripted", true}}}));
  // The steps of every boot, in order: the first boot's from the pre-memory modules to the
  // before-memory notifications, where the reset ended it.
  std::vector<std::string> steps;
  for (const nlohmann::json &e : all("step")) {
    if (e["boot"] == 1) {
      steps.push_back(e["step"]);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"pre-memory entry", "pre-memory entry", "before-memory"}));
  // D stores Setup with the kind off.
  const std::vector<nlohmann::json> writes = all("variable-write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["name"], "Setup");
  EXPECT_EQ(writes[0]["attributes"], 7);
  // The Setup data is hex text, two digits per byte, so characters 280 to 287 are bytes 140 to 143
  // of the variable.
  EXPECT_EQ(writes[0]["data"].get<std::string>().substr(280, 8), "00010400");
  // The first boot's counter write, low byte first: index 0x33 (with the NMI mask bit as
  // the module leaves it), 0x01, then index 0x34, 0x80.
  std::vector<std::pair<int, int>> cmosWrites;
  // Port 0x70 takes the CMOS index and 0x71 the value at it; only boot 1's writes to either are
  // kept, in order.
  for (const nlohmann::json &e : all("io-write")) {
    if (e["boot"] == 1 && (e["port"] == 0x70 || e["port"] == 0x71)) {
      cmosWrites.emplace_back(e["port"].get<int>(), e["value"].get<int>());
    }
  }
  const std::vector<std::pair<int, int>> counter = {{0x70, 0x33}, {0x71, 0x01}, {0x70, 0x34}, {0x71, 0x80}};
  // std::search wants the four writes as one unbroken run, so other port writes before or after it
  // do not matter.
  EXPECT_NE(std::search(cmosWrites.begin(), cmosWrites.end(), counter.begin(), counter.end()),
            cmosWrites.end());
  // Status codes raw and expanded, with the module's caller id.
  const std::vector<nlohmann::json> codes = all("status-code");
  ASSERT_FALSE(codes.empty());
  // The text is the expanded message, and the caller id is printed in registry form, upper case.
  EXPECT_EQ(codes[0]["text"], "RebootLoopPei Entry Start\n");
  EXPECT_EQ(codes[0]["callerId"], "FC00558C-3554-4033-99FF-09949A1687A8");
  // The raw data is hex text of the whole record: its header's first field, 20 as a little-endian
  // 16-bit value, reads 14 then 00.
  EXPECT_EQ(codes[0]["data"].get<std::string>().substr(0, 4), "1400") << "the 20-byte header first";
}

} // namespace
