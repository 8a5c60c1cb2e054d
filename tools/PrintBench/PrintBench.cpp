// PrintBench: the print engine (BasePrintLib) against the host C library's snprintf, on
// formats whose text the two grammars agree on, with the same values.
//
//   PrintBench [--rounds N]          time both side by side in this run: the best of N
//                                    rounds of each, nanoseconds per call and the ratio
//   PrintBench --instructions        instructions per call of each, counted by callgrind
//                                    (valgrind must be installed), and the ratio
//
// The engine runs twice: through the public entry (UTF-16 format and output, as the
// modules print) and in its 8-bit mode (8-bit format and output, as snprintf works).
// A figure to watch, not a test: nothing here passes or fails on speed. Every text is
// checked against snprintf's before anything is measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Library/DebugLib.h"
#include "Library/PrintLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "PrintLibInternal.h"

// The library linked here reports through a module's identity.
CONST EFI_GUID gEfiCallerIdGuid = {
    0x6D1B0E44, 0x2A6F, 0x4C3B, {0x8E, 0x5A, 0x11, 0x90, 0x3C, 0x47, 0xB2, 0x0D}};
CONST UINT32 DEBUG_LEVEL_MASK = 0x80400042;

namespace {

constexpr size_t kChars = 128;

// One format with its values, printed by each of the three.
struct Case {
  std::function<UINTN(CHAR16 *)> engine16;
  std::function<UINTN(CHAR8 *)> engine8;
  std::function<int(char *)> snprintf;
};

// The formats: numbers of both widths with flags, width and precision, a '*' width as
// the prompt uses it, texts, and a line as a message would be.
template <class... Args>
Case Make(PRINT_FORMAT<CHAR16, NON_DEDUCED<Args>...> format16,
          PRINT_FORMAT<CHAR8, NON_DEDUCED<Args>...> format8, const char *printfFormat, Args... arguments) {
  return Case{
      [=](CHAR16 *buffer) { return PrintToUtf16(buffer, kChars * sizeof(CHAR16), format16, arguments...); },
      [=](CHAR8 *buffer) { return PrintToAscii(buffer, kChars, 0, format8, arguments...); },
      [=](char *buffer) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        return std::snprintf(buffer, kChars, printfFormat, arguments...);
#pragma GCC diagnostic pop
      }};
}

std::vector<Case> Cases() {
  static const CHAR8 kText[] = "RebootLoopDxe";
  std::vector<Case> cases;
  cases.push_back(Make(u"%d", "%d", "%d", -12345));
  cases.push_back(Make(u"%u", "%u", "%u", 4000000000u));
  cases.push_back(Make(u"%08X", "%08X", "%08X", 0xBEEFu));
  cases.push_back(Make(u"%lx", "%lx", "%llX", 0x1122334455667788ull));
  cases.push_back(Make(u"%*ld", "%*ld", "%*lld", 4, (INT64)1234));
  cases.push_back(Make(u"%+.5d|%-6d|% d", "%+.5d|%-6d|% d", "%+.5d|%-6d|% d", 42, -7, 3));
  cases.push_back(Make(u"%-16a|", "%-16a|", "%-16s|", kText));
  cases.push_back(Make(u"Reset %d of %d, kind %u, at %08X", "Reset %d of %d, kind %u, at %08X",
                       "Reset %d of %d, kind %u, at %08X", 17, 100, 2u, 0x00F0CACEu));
  return cases;
}

// The measured loops, with names callgrind can be told to count.
__attribute__((noinline)) void PrintBenchEngineUtf16(const std::vector<Case> &cases, long rounds) {
  CHAR16 buffer[kChars];
  for (long round = 0; round < rounds; round++) {
    for (const Case &c : cases) {
      c.engine16(buffer);
    }
  }
}
__attribute__((noinline)) void PrintBenchEngine8(const std::vector<Case> &cases, long rounds) {
  CHAR8 buffer[kChars];
  for (long round = 0; round < rounds; round++) {
    for (const Case &c : cases) {
      c.engine8(buffer);
    }
  }
}
__attribute__((noinline)) void PrintBenchSnprintf(const std::vector<Case> &cases, long rounds) {
  char buffer[kChars];
  for (long round = 0; round < rounds; round++) {
    for (const Case &c : cases) {
      c.snprintf(buffer);
    }
  }
}

struct Side {
  const char *name;
  void (*run)(const std::vector<Case> &, long);
};
const Side kSides[] = {
    {"engine, UTF-16", PrintBenchEngineUtf16},
    {"engine, 8-bit", PrintBenchEngine8},
    {"snprintf", PrintBenchSnprintf},
};
const char *const kSideFunctions[] = {"*PrintBenchEngineUtf16*", "*PrintBenchEngine8*",
                                      "*PrintBenchSnprintf*"};

// Every case prints the same text three ways, or nothing is measured.
bool SameTexts(const std::vector<Case> &cases) {
  for (size_t index = 0; index < cases.size(); index++) {
    CHAR16 wide[kChars];
    CHAR8 narrow[kChars];
    char reference[kChars];
    const UINTN wideCount = cases[index].engine16(wide);
    const UINTN narrowCount = cases[index].engine8(narrow);
    const int referenceCount = cases[index].snprintf(reference);
    const std::string widened(wide, wide + wideCount);
    if (referenceCount < 0 || widened != reference || std::string(narrow, narrowCount) != reference) {
      std::fprintf(stderr, "PrintBench: case %zu prints \"%s\" and \"%.*s\", snprintf \"%s\"\n", index,
                   widened.c_str(), static_cast<int>(narrowCount), narrow, reference);
      return false;
    }
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: PrintBench [--rounds N] | --instructions\n");
  return 2;
}

// Side by side in this process: the best of `rounds` turns of each side, taken in turn.
int Time(const std::vector<Case> &cases, long rounds) {
  constexpr long kCallsPerTurn = 20000;
  const long loops = kCallsPerTurn / static_cast<long>(cases.size());
  double best[3] = {1e30, 1e30, 1e30};
  for (long round = 0; round < rounds; round++) {
    for (size_t side = 0; side < 3; side++) {
      const auto start = std::chrono::steady_clock::now();
      kSides[side].run(cases, loops);
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      best[side] = std::min(best[side], took.count() / static_cast<double>(loops * cases.size()));
    }
  }
  std::printf("%zu formats, best of %ld rounds of %ld calls each\n", cases.size(), rounds,
              loops * static_cast<long>(cases.size()));
  for (size_t side = 0; side < 3; side++) {
    std::printf("  %-16s %8.1f ns per call  %5.2f x snprintf\n", kSides[side].name, best[side],
                best[side] / best[2]);
  }
  return 0;
}

// The instructions callgrind counts inside one side's loop, over `rounds` turns.
long long CountInstructions(const char *self, size_t side, long rounds) {
  const std::string out = "/tmp/PrintBench." + std::to_string(::getpid()) + "." + std::to_string(side);
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + out +
                              " '--toggle-collect=" + kSideFunctions[side] + "' " + self + " --run " +
                              std::to_string(side) + " " + std::to_string(rounds) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    return -1;
  }
  std::ifstream file(out);
  std::string line;
  long long total = -1;
  while (std::getline(file, line)) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
      total = std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  std::remove(out.c_str());
  return total;
}

int Instructions(const std::vector<Case> &cases) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    std::fprintf(stderr, "PrintBench: cannot name its own program\n");
    return 1;
  }
  self[length] = '\0';
  constexpr long kRounds = 1000;
  long long counts[3];
  for (size_t side = 0; side < 3; side++) {
    counts[side] = CountInstructions(self, side, kRounds);
    if (counts[side] <= 0) {
      std::fprintf(stderr, "PrintBench: callgrind gave no count (is valgrind installed?)\n");
      return 1;
    }
  }
  const double calls = static_cast<double>(kRounds * static_cast<long>(cases.size()));
  std::printf("%zu formats, %ld calls of each, instructions counted by callgrind\n", cases.size(),
              kRounds * static_cast<long>(cases.size()));
  for (size_t side = 0; side < 3; side++) {
    std::printf("  %-16s %8.1f instructions per call  %5.2f x snprintf\n", kSides[side].name,
                static_cast<double>(counts[side]) / calls,
                static_cast<double>(counts[side]) / static_cast<double>(counts[2]));
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<Case> cases = Cases();
  if (!SameTexts(cases)) {
    return 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
    // One side alone, as the instruction count runs it.
    const size_t side = std::strtoul(argv[2], nullptr, 10);
    if (side >= 3) {
      return Usage();
    }
    kSides[side].run(cases, std::strtol(argv[3], nullptr, 10));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--instructions") == 0) {
    return Instructions(cases);
  }
  long rounds = 20;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) {
    char *end = nullptr;
    rounds = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || rounds <= 0) {
      return Usage();
    }
  } else if (argc != 1) {
    return Usage();
  }
  return Time(cases, rounds);
}
