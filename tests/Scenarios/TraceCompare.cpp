// Compares the traces the scenarios left, natively and on the images: every scenario
// must have run on both backends and left the same trace, every event of the boot's
// record in the same order.
//
//   TraceCompare <trace dir>      (holds native/ and emulated/)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <optional>
#include <string>

#include "Trace/BootRecord.h"

namespace fs = std::filesystem;

namespace {

// Collects bare file names ending in .trace. The error_code overload turns a missing or unreadable
// directory into an empty set instead of an exception, so a backend that never ran shows up below
// as traces missing on one side.
std::set<std::string> TracesIn(const fs::path &directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".trace") {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// Reads the whole file in binary mode, so line endings are compared exactly as written; a file
// that cannot be opened reads as an empty string.
std::string Read(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: TraceCompare <trace dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::set<std::string> native = TracesIn(root / "native");
  const std::set<std::string> emulated = TracesIn(root / "emulated");
  int failures = 0;
  // With no traces on either side, the loops below would find nothing to report, so this case
  // fails explicitly instead of passing.
  if (native.empty() && emulated.empty()) {
    std::fprintf(stderr, "no traces in %s: the scenario programs of both builds run first\n", root.c_str());
    return 1;
  }
  for (const std::string &name : native) {
    if (emulated.count(name) == 0) {
      std::printf("%s: ran natively but not on the images\n", name.c_str());
      failures++;
    }
  }
  // Each name found on only one side counts as one failure. Only names found on both sides are
  // read, and FirstDifference labels its description with "native" and "emulated".
  for (const std::string &name : emulated) {
    if (native.count(name) == 0) {
      std::printf(
          "%s: ran on the images but not natively (the host32 build's scenarios run before host64's)\n",
          name.c_str());
      failures++;
      continue;
    }
    const std::string left = Read(root / "native" / name);
    const std::string right = Read(root / "emulated" / name);
    if (const std::optional<std::string> difference =
            board::FirstDifference(left, right, "native", "emulated")) {
      std::printf("%s: traces differ at %s\n", name.c_str(), difference->c_str());
      failures++;
    } else {
      std::printf("%s: same trace on both backends\n", name.c_str());
    }
  }
  // The exit status is 0 when every trace matched, 1 on any failure or when there were no traces,
  // and 2 on bad usage.
  return failures == 0 ? 0 : 1;
}
