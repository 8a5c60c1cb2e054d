// Debian's gdb, in batch mode, against the campaign and the scenario program run with
// --gdb PORT on the real images: a breakpoint in each phase, registers and variables
// read, a step, a variable written that changes what the module shows, a continue to
// the end of the campaign; a failed check's halt and a fault stopped with their signal
// and reason; a scenario left to run on by detach; bad ports refused. Every program runs
// with a time limit: a stub that hangs fails the test instead of hanging it.
#include "FreePort.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgramLimit = std::chrono::seconds(60);
constexpr auto kGdbLimit = std::chrono::seconds(30);

std::string FileText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Folder {
public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "gdb-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path &Path() const { return path_; }

private:
  fs::path path_;
};

struct Result {
  int status = -1; // 128 + the signal when one ended it; -1 when the time limit did
  std::string out;
  std::string err;
};

// A program started in a folder, standard input from /dev/null, its output in
// <name>.out and <name>.err there; killed (by its id) when it outlives its limit.
class Program {
public:
  // merged: standard error goes where standard output does, in the order written.
  Program(const std::vector<std::string> &arguments, const fs::path &folder, const std::string &name,
          std::chrono::seconds limit, bool merged = false)
      : out_(folder / (name + ".out")), err_(folder / (name + ".err")), deadline_(Clock::now() + limit) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out_.c_str(), "w", stdout) ||
          !std::freopen(err_.c_str(), "w", stderr) || (merged && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)) {
        ::_exit(127);
      }
      std::vector<std::string> copies = arguments;
      std::vector<char *> argv;
      for (std::string &argument : copies) {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the program's standard error holds `text`; false when it ended or its
  // time ran out first.
  ::testing::AssertionResult WaitForError(const std::string &text) {
    if (Waits(text)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no '" << text << "' from the program; its output:\n"
                                         << FileText(out_) << FileText(err_);
  }
  bool Waits(const std::string &text) {
    while (Clock::now() < deadline_) {
      if (FileText(err_).find(text) != std::string::npos) {
        return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return FileText(err_).find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  Result Wait() {
    Result result;
    int status = 0;
    while (pid_ > 0) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = FileText(out_);
    result.err = FileText(err_);
    return result;
  }

private:
  fs::path out_;
  fs::path err_;
  Clock::time_point deadline_;
  pid_t pid_ = -1;
};

// gdb in batch mode, connected to the port, running the commands.
Result Gdb(uint16_t port, const std::vector<std::string> &commands, const fs::path &folder,
           const std::string &name) {
  std::vector<std::string> arguments = {"gdb", "-batch", "-nx", "-ex",
                                        "target remote 127.0.0.1:" + std::to_string(port)};
  for (const std::string &command : commands) {
    arguments.push_back("-ex");
    arguments.push_back(command);
  }
  // What the board says as console text (the reason of a stop, the end of a phase) comes
  // on gdb's standard error, between the rest: both are read as one, in order.
  return Program(arguments, folder, name, kGdbLimit, true).Wait();
}

std::string Waiting(uint16_t port, const std::string &engine) {
  return "waiting for gdb on 127.0.0.1:" + std::to_string(port) + " (" + engine + ")";
}

size_t Count(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    count++;
  }
  return count;
}

#define EXPECT_HAS(text, part)                                                                               \
  EXPECT_NE((text).find(part), std::string::npos) << "no '" << (part) << "' in:\n" << (text)

TEST(GdbSession, ACampaignIsDebuggedInEachPhaseToItsEnd) {
  Folder folder;
  const uint16_t port = FreePort();
  Program campaign({CAMPAIGN_COMMAND, "--count", "1", "--answers", "D", "--gdb", std::to_string(port)},
                   folder.Path(), "campaign", kProgramLimit);
  ASSERT_TRUE(campaign.WaitForError(Waiting(port, "pre-memory engine, i386")));

  // One gdb follows the run. The pre-memory engine, from power-on: its breakpoint is hit
  // in both boots (the first one resets), then its phase ends. The boot-services engine,
  // connected to again: the driver's callback, its caller, the run-state record read and
  // written; the prompt shows what was written.
  const Result gdb = Gdb(port,
                         {"break ResetBeforeMRC",
                          "continue",
                          "bt",
                          "print $eip",
                          "print PeiServices",
                          "set $before = $eip",
                          "stepi",
                          "print $eip > $before",
                          "continue",
                          "continue",
                          "target remote 127.0.0.1:" + std::to_string(port),
                          "break ResetOnBoot",
                          "continue",
                          "bt",
                          "break EndOfRunPrompt",
                          "continue",
                          "bt",
                          "print mResetTestingData->OuterCounter",
                          "set var mResetTestingData->OuterCounter = 42",
                          "continue"},
                         folder.Path(), "gdb");
  EXPECT_EQ(gdb.status, 0) << gdb.out;
  const size_t phase = gdb.out.find("the pre-memory phase ended");
  ASSERT_NE(phase, std::string::npos) << gdb.out;
  const std::string pei = gdb.out.substr(0, phase);
  const std::string dxe = gdb.out.substr(phase);
  EXPECT_HAS(pei, "_ModulePeiEntryPoint ("); // where it stopped at power-on
  EXPECT_EQ(Count(pei, "Breakpoint 1, ResetBeforeMRC (PeiServices=0x"), 2u) << pei;
  EXPECT_HAS(pei, "#0  ResetBeforeMRC (");
  EXPECT_HAS(pei, "#1  0xfef00100 in board_return_trap ()");
  EXPECT_HAS(pei, "<ResetBeforeMRC(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*)+");
  EXPECT_HAS(pei, "(EFI_PEI_SERVICES **) 0x");
  EXPECT_HAS(pei, "$3 = true"); // the step went on
  EXPECT_HAS(dxe, "the pre-memory phase ended: the boot-services engine (i386:x86-64) runs next");
  EXPECT_HAS(dxe, "Breakpoint 2, ResetOnBoot (");
  EXPECT_HAS(dxe, "#0  ResetOnBoot (");
  EXPECT_HAS(dxe, "#0  EndOfRunPrompt () at ");
  EXPECT_HAS(dxe, " in ResetOnBoot (");
  EXPECT_HAS(dxe, "in board_return_trap ()");
  EXPECT_HAS(dxe, "$4 = 1");
  EXPECT_HAS(dxe, "the campaign ended: OS hand-off");
  EXPECT_EQ(Count(gdb.out, "exited normally"), 2u) << gdb.out;
  const Result run = campaign.Wait();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_HAS(run.out, " Outer Counter Value:   42");
  EXPECT_EQ(Count(run.err, "waiting for gdb"), 2u) << run.err;
  EXPECT_HAS(run.out, "boot 2: OS hand-off");
}

struct StopCase {
  const char *what;
  std::vector<std::string> options;
  std::vector<std::string> commands;
  std::vector<std::string> shown; // in gdb's output
  int status;                     // the campaign's
  std::string line;               // in the campaign's output
};

TEST(GdbSession, AFailedCheckAndAFaultStopWithTheirSignalAndReason) {
  const StopCase cases[] = {
      {"a failed check: the halt, then the run ends",
       {"--reset-ppi", "absent", "--kind", "cold", "--count", "1"},
       {"continue", "bt", "continue"},
       {"The module halted in a failed check: RebootLoopPei.cpp:38: !EFI_ERROR (Status)",
        "Program received signal SIGABRT", "DoValidationReset", "the campaign ended: a module halted"},
       1,
       "boot 1: halted in RebootLoopPei at before-memory"},
      {"a failed check released from gdb: the module goes on past it",
       {"--reset-ppi", "absent", "--kind", "cold", "--count", "1", "--boots", "1"},
       {"continue", "set var *Released = 1", "continue", "continue"},
       {"Program received signal SIGABRT", "the pre-memory phase ended"},
       -2, // left waiting for the boot-services connection: detached below
       ""},
      {"a fault: module code sent where no code is",
       {"--count", "1"},
       {"set $pc = 0x1234", "continue", "continue"},
       {"fetch outside every image at 0x1234", "Program received signal SIGSEGV",
        "the campaign ended: a module failed"},
       1,
       "boot 1: RebootLoopPei failed at pre-memory entry"},
  };
  for (const StopCase &c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    const uint16_t port = FreePort();
    std::vector<std::string> arguments = {CAMPAIGN_COMMAND, "--gdb", std::to_string(port)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Program campaign(arguments, folder.Path(), "campaign", kProgramLimit);
    ASSERT_TRUE(campaign.WaitForError(Waiting(port, "pre-memory engine, i386")));
    const Result gdb = Gdb(port, c.commands, folder.Path(), "gdb");
    for (const std::string &shown : c.shown) {
      EXPECT_HAS(gdb.out, shown);
    }
    if (c.status == -2) {
      ASSERT_TRUE(campaign.WaitForError(Waiting(port, "boot-services engine, i386:x86-64")));
      const Result detach = Gdb(port, {"detach"}, folder.Path(), "detach");
      EXPECT_EQ(detach.status, 0) << detach.out << detach.err;
      const Result run = campaign.Wait();
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_HAS(run.err, "gdb detached: the board runs on without a debugger");
      EXPECT_EQ(Count(run.err, "waiting for gdb"), 2u) << run.err; // no wait after the detach
      continue;
    }
    const Result run = campaign.Wait();
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_HAS(run.out, c.line);
  }
}

TEST(GdbSession, AScenarioIsDebuggedAndDetachLetsItRunOn) {
  Folder folder;
  const uint16_t port = FreePort();
  Program scenarios({SCENARIO_COMMAND,
                     "--gtest_filter=RebootLoopPei.EntryReportsUnderItsCallerIdAndReturnsSuccess", "--gdb",
                     std::to_string(port)},
                    folder.Path(), "scenarios", kProgramLimit);
  ASSERT_TRUE(scenarios.WaitForError(Waiting(port, "pre-memory engine, i386")));
  const Result gdb = Gdb(port, {"info registers eip", "detach"}, folder.Path(), "gdb");
  EXPECT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  EXPECT_HAS(gdb.out, "eip            0xffe8");
  const Result run = scenarios.Wait();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_HAS(run.out, "[  PASSED  ] 1 test");
}

TEST(GdbSession, BadPortsAreRefusedWithOneLine) {
  // A port another program listens on.
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t size = sizeof(address);
  ::getsockname(busy, reinterpret_cast<sockaddr *>(&address), &size);
  const std::string inUse = std::to_string(ntohs(address.sin_port));

  const std::pair<std::string, std::string> cases[] = {
      {"http", "--gdb: 'http' is not a port (1-65535)"},
      {"0", "--gdb: '0' is not a port (1-65535)"},
      {"65536", "--gdb: '65536' is not a port (1-65535)"},
      {"-1", "--gdb: '-1' is not a port (1-65535)"},
      {inUse, "--gdb: 127.0.0.1:" + inUse + " is in use by another program"},
  };
  Folder folder;
  for (const char *program : {CAMPAIGN_COMMAND, SCENARIO_COMMAND}) {
    for (const auto &[port, line] : cases) {
      SCOPED_TRACE(std::string(program) + " --gdb " + port);
      const Result result = Program({program, "--gdb=" + port}, folder.Path(), "bad", kProgramLimit).Wait();
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(Count(result.err, "\n"), 1u) << result.err;
      EXPECT_HAS(result.err, line);
    }
  }
  ::close(busy);
}

} // namespace
