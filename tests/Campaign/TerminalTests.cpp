// The prompt at a real terminal: the campaign in a tmux pane, the console drawn with its
// colours, keys typed at the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "CommandRun.h"

namespace {

using namespace campaign_test;

// A tmux server of this test's own, one pane running a shell command.
class Tmux {
public:
  // A server of its own for every pane: one still shutting down never takes the next
  // test's commands.
  Tmux(const fs::path &folder, const std::string &command)
      : socket_("campaign-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_++)) {
    Shell("new-session -d -x 100 -y 50 -s campaign " +
          Quote("cd " + Quote(folder.string()) + " && " + command + "; echo EXIT=$?; sleep 600"));
  }
  ~Tmux() { Shell("kill-server"); }

  // The pane's text with its history; with escapes, its colours too.
  std::string Pane(bool escapes = false) {
    return Output("capture-pane -p -J -S - -t campaign" + std::string(escapes ? " -e" : ""));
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

TEST(CampaignAtATerminal, ThePromptIsDrawnInColourAndAnsweredFromTheKeyboard) {
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed: apt-get install tmux";
  TempFolder folder;
  Tmux tmux(folder.Path(), std::string(CAMPAIGN_COMMAND) + " --state board --kind cold --count 1");
  const std::string press = "Press ESC, G or D";
  ASSERT_TRUE(tmux.WaitFor(press)) << tmux.Pane();
  std::string pane = tmux.Pane();
  EXPECT_NE(pane.find("boot 1: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001"),
            std::string::npos);
  EXPECT_NE(pane.find("Reset Test is 'Cold Reset'"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" Outer Counter Value:    1"), std::string::npos) << pane;
  // The screen's text is yellow on black (attribute 0x0E).
  EXPECT_NE(tmux.Pane(true).find("\x1b[93m\x1b[40mReset Test"), std::string::npos) << tmux.Pane(true);

  // A key the module ignores, then G: a new run of one reset, and the prompt again.
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitFor("operator: x")) << tmux.Pane();
  tmux.Keys("G");
  ASSERT_TRUE(tmux.WaitFor("operator: G")) << tmux.Pane();
  ASSERT_TRUE(tmux.WaitFor("Reset Test is 'Cold Reset'", 2)) << tmux.Pane();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Pane();
  pane = tmux.Pane();
  EXPECT_NE(pane.find("operator: G\nboot 2: reset cold by RebootLoopDxe at ready-to-boot; CMOS word 0x0000\n"
                      "boot 3: reset cold by RebootLoopPei at before-memory; CMOS word 0x8001\n"),
            std::string::npos)
      << pane;
  EXPECT_NE(pane.find("operator: ESC\nboot 4: OS hand-off; CMOS word 0x8001\n"), std::string::npos) << pane;
  EXPECT_NE(pane.find("EXIT=0"), std::string::npos) << pane;
  EXPECT_EQ(FileText(folder.Path() / "board" / "cmos.bin").substr(0x33, 2), std::string("\x01\x80", 2));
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
