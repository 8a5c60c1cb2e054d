// Running the campaign command as a tester would, from a test: in a folder of its own,
// with its output and exit status kept.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace campaign_test {

namespace fs = std::filesystem;

// A folder for one test, removed with it.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "campaign-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path &Path() const { return path_; }

private:
  fs::path path_;
};

inline std::string FileText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the command with these arguments in folder, standard input from /dev/null (not
// a terminal, as in a script), its output to `name`.out and `name`.err there; returns
// its process.
inline pid_t StartCommand(const std::vector<std::string> &arguments, const fs::path &folder,
                          const std::string &name = "") {
  const fs::path out = folder / (name + ".out"), err = folder / (name + ".err");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
        !std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      ::_exit(127);
    }
    std::vector<char *> argv;
    std::string command = CAMPAIGN_COMMAND;
    argv.push_back(command.data());
    std::vector<std::string> copies = arguments;
    for (std::string &argument : copies) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv(command.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

// Waits for a command StartCommand started; its status (128 + the signal when a signal
// ended it) and output.
inline Result WaitCommand(pid_t child, const fs::path &folder, const std::string &name = "") {
  const fs::path out = folder / (name + ".out"), err = folder / (name + ".err");
  int status = 0;
  ::waitpid(child, &status, 0);
  Result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = FileText(out);
  result.err = FileText(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Runs the command with these arguments in folder, standard input from /dev/null (not a
// terminal, as in a script).
inline Result RunCommand(const std::vector<std::string> &arguments, const fs::path &folder) {
  return WaitCommand(StartCommand(arguments, folder), folder);
}

// The lines of an output, without the console screens (the rows between two rules).
inline std::vector<std::string> LinesBesideScreens(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool screen = false;
  for (std::string line; std::getline(in, line);) {
    if (line == std::string(80, '-')) {
      screen = !screen;
      continue;
    }
    if (!screen) {
      lines.push_back(line);
    }
  }
  return lines;
}

} // namespace campaign_test
