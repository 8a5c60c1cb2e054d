// The prompt at a real terminal: the campaign in a tmux pane, the console drawn with its
// colours, keys typed at the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "CommandRun.h"

namespace {

using namespace campaign_test;

// A tmux server of this test's own, one pane running a shell command.
class Tmux {
public:
  // A server of its own for every pane: one still shutting down never takes the next
  // test's commands.
  Tmux(const fs::path &folder, const std::string &command, int columns = 100, int rows = 50)
      : socket_("campaign-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_++)) {
    Shell("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s campaign " +
          Quote("cd " + Quote(folder.string()) + " && " + command + "; echo EXIT=$?; sleep 600"));
  }
  ~Tmux() { Shell("kill-server"); }

  // The pane's text with its history, wrapped rows joined; with escapes, its colours too.
  std::string Pane(bool escapes = false) {
    return Output("capture-pane -p -J -S - -t campaign" + std::string(escapes ? " -e" : ""));
  }
  // What the pane shows now, row by row, as the tester sees it.
  std::vector<std::string> Visible() {
    std::vector<std::string> rows;
    std::istringstream text(Output("capture-pane -p -t campaign"));
    for (std::string row; std::getline(text, row);) {
      rows.push_back(row);
    }
    return rows;
  }
  void Keys(const std::string &keys) { Shell("send-keys -t campaign " + keys); }

  // Waits (at most a minute: a failure, not a hang) until the pane shows text, `times`
  // times over.
  bool WaitFor(const std::string &text, size_t times = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (Count(Pane(), text) >= times) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static size_t Count(const std::string &haystack, const std::string &needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
      count++;
    }
    return count;
  }

private:
  static std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  }
  std::string Command(const std::string &arguments) const { return "tmux -L " + socket_ + " " + arguments; }
  void Shell(const std::string &arguments) const {
    if (std::system(Command(arguments + " >/dev/null 2>&1").c_str()) != 0 && arguments != "kill-server") {
      ADD_FAILURE() << "tmux " << arguments << " failed";
    }
  }
  std::string Output(const std::string &arguments) const {
    std::string text;
    if (FILE *pipe = ::popen(Command(arguments).c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        text.append(buffer, n);
      }
      ::pclose(pipe);
    }
    return text;
  }
  std::string socket_;
  static inline int next_ = 0;
};

bool Shows(const std::vector<std::string> &rows, const std::string &text) {
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}

const char *kHint = "Press ESC, G or D (Ctrl-C leaves the board waiting at the prompt).";

// The whole prompt fits an 80 x 24 terminal: every row of it in sight, in its colours,
// the hint under every prompt, the module's echo of the key it took, and the keys it
// ignored named in the line of that key.
TEST(CampaignAtATerminal, ThePromptFitsTheTerminalAndShowsWhatTheModuleTook) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed: apt-get install tmux";
  TempFolder folder;
  Tmux tmux(folder.Path(), std::string(CAMPAIGN_COMMAND) + " --state board --kind cold --count 1", 80, 24);
  ASSERT_TRUE(tmux.WaitFor(kHint)) << tmux.Pane();
  const std::vector<std::string> prompt = tmux.Visible();
  for (const char *row :
       {"boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001",
        "Reset Test is 'Cold Reset'", " Total Number Resets Initiated:    1", " Outer Counter Value:    1",
        "What would you like to do?", "   ESC - Continue boot to OS and show prompt on next BIOS boot.",
        "   G   - Continue Cycling", "   D   - Don't show on Future Boots", kHint}) {
    EXPECT_TRUE(Shows(prompt, row)) << "not in sight: " << row << "\n" << tmux.Pane();
  }
  // The screen's text is yellow on black (attribute 0x0E).
  EXPECT_NE(tmux.Pane(true).find("\x1b[93m\x1b[40mReset Test"), std::string::npos) << tmux.Pane(true);

  // Keys the module ignores, then G: its echo, the answer's line, a new run of one
  // reset, and the prompt again with its hint.
  tmux.Keys("x");
  tmux.Keys("Enter");
  tmux.Keys("G");
  ASSERT_TRUE(tmux.WaitFor("operator: G (x, ENTER ignored before it)")) << tmux.Pane();
  ASSERT_TRUE(tmux.WaitFor(kHint, 2)) << tmux.Pane();
  tmux.Keys("F10");
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Pane();
  const std::string pane = tmux.Pane();
  EXPECT_NE(pane.find(std::string(kHint) +
                      "\nG\noperator: G (x, ENTER ignored before it)\n"
                      "boot 2: reset cold by RebootLoopDxe at ready-to-boot; CMOS word 0x0000\n"
                      "boot 3: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001\n"),
            std::string::npos)
      << pane;
  EXPECT_NE(pane.find(std::string(kHint) + "\noperator: ESC (F10 ignored before it)\n"
                                           "boot 4: OS hand-off; CMOS word 0x8001\n"),
            std::string::npos)
      << pane;
  EXPECT_EQ(pane.find("operator: x"), std::string::npos) << "an ignored key is no answer";
  EXPECT_NE(pane.find("EXIT=0"), std::string::npos) << pane;
  EXPECT_EQ(FileText(folder.Path() / "board" / "cmos.bin").substr(0x33, 2), std::string("\x01\x80", 2));
}

// Below 80 columns the screen is cut, never wrapped, and the cut said once; with the
// output in a file, the prompt is drawn on the keyboard's terminal all the same.
TEST(CampaignAtATerminal, ASmallTerminalGetsTheScreenCutAndARedirectedRunStillShowsThePrompt) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed: apt-get install tmux";
  TempFolder folder;
  Tmux tmux(folder.Path(), std::string(CAMPAIGN_COMMAND) + " --kind warm --count 1 > out.txt", 60, 14);
  ASSERT_TRUE(tmux.WaitFor("Press ESC, G or D")) << tmux.Pane();
  tmux.Keys("D");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Pane();
  const std::string pane = tmux.Pane();
  std::istringstream lines(pane);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 60u) << "a row wrapped: " << line;
  }
  EXPECT_EQ(Tmux::Count(pane, "(the 80 x 25 screen is cut to this 60 x 14 terminal)"), 1u) << pane;
  EXPECT_NE(pane.find("Reset Test is 'Warm Reset'\n"), std::string::npos) << pane;
  EXPECT_NE(
      pane.find(
          "   D   - Don't show on Future Boots\nPress ESC, G or D (Ctrl-C: it waits).\nD\noperator: D\n"),
      std::string::npos)
      << pane;
  EXPECT_EQ(pane.find("boot 1:"), std::string::npos) << "the boot lines go to the file";
  const std::string out = FileText(folder.Path() / "out.txt");
  EXPECT_NE(out.find("\nReset Test is 'Warm Reset'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\noperator: D\nboot 2: OS hand-off; CMOS word 0x0000\n"), std::string::npos) << out;
}

// The progress line: on the terminal while the boot lines go to a file, never while they
// go through a pipe that may show them on the same terminal (tee), and gone before a
// prompt, never drawn again with an older count.
TEST(CampaignAtATerminal, ProgressShowsOnlyWhereItCannotGarbleAndNeverLingers) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed: apt-get install tmux";
  const std::string command = CAMPAIGN_COMMAND;
  {
    TempFolder folder;
    Tmux tmux(folder.Path(), command + " --kind cold --count 65535 --boots 3000 > out.txt");
    EXPECT_TRUE(tmux.WaitFor("boots/s")) << "progress beside a file: " << tmux.Pane();
    tmux.Keys("C-c"); // seen: the rest of the run would show nothing more
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Pane();
  }
  {
    TempFolder folder;
    Tmux tmux(folder.Path(), command + " --kind cold --count 65535 --boots 3000 | tee out.txt");
    // Watched while it runs: a progress line drawn and overwritten would leave no trace.
    bool seen = false;
    for (int poll = 0; poll < 3000 && tmux.Pane().find("EXIT=") == std::string::npos; poll++) {
      seen = seen || tmux.Pane().find("boots/s") != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(seen || tmux.Pane().find("boots/s") != std::string::npos) << tmux.Pane();
    EXPECT_NE(tmux.Pane().find("boot 3000: reset cold"), std::string::npos) << tmux.Pane();
  }
  {
    // A run long enough for progress, ending at the prompt.
    TempFolder folder;
    Tmux tmux(folder.Path(), command + " --kind warm --count 1500", 100, 40);
    ASSERT_TRUE(tmux.WaitFor(kHint)) << tmux.Pane();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> rows = tmux.Visible();
    const auto last =
        std::find_if(rows.rbegin(), rows.rend(), [](const std::string &row) { return !row.empty(); });
    ASSERT_NE(last, rows.rend());
    EXPECT_EQ(*last, kHint) << "nothing under the prompt's hint:\n" << tmux.Pane();
    tmux.Keys("D");
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Pane();
  }
}

// Ctrl-C at the prompt leaves the board waiting there, with its state saved for the
// next invocation.
TEST(CampaignAtATerminal, CtrlCAtThePromptLeavesTheBoardWaiting) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed: apt-get install tmux";
  TempFolder folder;
  Tmux tmux(folder.Path(), std::string(CAMPAIGN_COMMAND) + " --state board --kind warm --count 1");
  ASSERT_TRUE(tmux.WaitFor("Press ESC, G or D")) << tmux.Pane();
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Pane();
  const std::string pane = tmux.Pane();
  EXPECT_NE(pane.find("boot 2: waiting at the end-of-run prompt"), std::string::npos) << pane;
  EXPECT_NE(pane.find("EXIT=0"), std::string::npos) << pane;
  const Result shown = RunCommand({"state", "--state", "board"}, folder.Path());
  EXPECT_NE(shown.out.find("CMOS word 0x8001: a pre-memory run, 1 resets so far"), std::string::npos)
      << shown.out;
}

} // namespace
