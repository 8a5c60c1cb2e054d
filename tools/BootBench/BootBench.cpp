// BootBench: whole boots of the four images on the board, in the CPU emulator, one
// after another on the same engines, as a reset-cycling campaign runs them.
//
//   BootBench <fw-ia32 images dir> <fw-x64 images dir> [--boots N]
//
// Prints boots per second of wall-clock time and of the process's CPU time (one core;
// on a shared machine the CPU figure is the one to compare), the CPU time of one boot,
// the instructions and stores one boot executes, how often a boot starts the emulator,
// the deepest stack of each module's calls and of each function the board called (named
// from the link maps in the maps/ folder beside each images folder), and the process's
// peak memory after 1,000 boots and after the last. A figure to watch, not a test:
// nothing here passes or fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "EmulatedBoard.h"
#include "PeImage.h"
#include "ResetTesting.h"
#include "SizeReport.h"

namespace {

using board::emulator::BootEnd;
using board::emulator::EmulatedBoard;

int Usage() {
  std::fprintf(stderr, "usage: BootBench <fw-ia32 images dir> <fw-x64 images dir> [--boots N]\n");
  return 2;
}

// CPU time of this process, in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The module an address belongs to, from a stack peak's "<image>+0x<offset>".
std::string ModuleOf(const std::string &where) {
  return where.substr(0, where.find('+'));
}

// The process's peak resident memory so far, in KB.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Names the functions of the images from their link maps: "<image>+0x<offset>" becomes
// the function whose bytes hold the offset, as "ResetOnBoot (RebootLoopDxe+0x1000)".
class FunctionNames {
public:
  explicit FunctionNames(const std::vector<std::filesystem::path> &imageFolders) : folders_(imageFolders) {}

  std::string Name(const std::string &where) {
    const std::string image = ModuleOf(where);
    const size_t plus = where.find("+0x");
    if (plus == std::string::npos) {
      return where;
    }
    const uint64_t offset = std::strtoull(where.c_str() + plus + 3, nullptr, 16);
    for (const sizes::Item &item : Items(image)) {
      if (item.code && offset >= item.rva && offset - item.rva < item.size && !item.names.empty()) {
        const std::string &name = item.names.front();
        return name.substr(0, name.find('(')) + " (" + where + ")";
      }
    }
    return where;
  }

private:
  const std::vector<sizes::Item> &Items(const std::string &image) {
    auto found = items_.find(image);
    if (found != items_.end()) {
      return found->second;
    }
    std::vector<sizes::Item> items;
    for (const std::filesystem::path &folder : folders_) {
      const std::filesystem::path file = folder / (image + ".efi");
      const std::filesystem::path map = folder.parent_path() / "maps" / (image + ".map");
      if (std::filesystem::exists(file) && std::filesystem::exists(map)) {
        try {
          items = sizes::MeasureItems(pecoff::PeImage::Read(file), map);
        } catch (const std::exception &error) {
          // Without a map that fits, the offsets stay as they are.
          std::fprintf(stderr, "BootBench: %s\n", error.what());
        }
        break;
      }
    }
    return items_.emplace(image, std::move(items)).first->second;
  }

  std::vector<std::filesystem::path> folders_;
  std::map<std::string, std::vector<sizes::Item>> items_;
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    return Usage();
  }
  const std::filesystem::path ia32 = argv[1];
  const std::filesystem::path x64 = argv[2];
  long boots = 20000;
  for (int index = 3; index < argc; index++) {
    const std::string option = argv[index];
    if (option == "--boots" && index + 1 < argc) {
      char *end = nullptr;
      boots = std::strtol(argv[++index], &end, 10);
      if (*end != '\0' || boots <= 0) {
        std::fprintf(stderr, "BootBench: --boots takes a positive number, not '%s'\n", argv[index]);
        return 2;
      }
    } else {
      return Usage();
    }
  }

  try {
    EmulatedBoard platform(board::emulator::ModuleImagesIn(ia32, x64));

    // A platform whose setup record has reset cycling off: every boot runs through.
    platform.GetBoard().State().variables.Set(kSetupVariableName, gSetupVariableGuid, 0x3,
                                              std::vector<uint8_t>(SYSTEM_CONFIGURATION_SIZE, 0));

    // One boot counted instruction by instruction and store by store, with its stack peaks.
    platform.PeiEngine().CountInstructions(true);
    platform.DxeEngine().CountInstructions(true);
    const uint64_t storesBefore = platform.PeiEngine().StoreCount() + platform.DxeEngine().StoreCount();
    BootEnd first = platform.Boot();
    const uint64_t stores =
        platform.PeiEngine().StoreCount() + platform.DxeEngine().StoreCount() - storesBefore;
    if (first.kind != BootEnd::Kind::OsHandoff) {
      std::fprintf(stderr, "BootBench: the first boot did not reach the OS hand-off: %s\n",
                   first.detail.c_str());
      return 1;
    }
    const uint64_t instructions =
        platform.PeiEngine().InstructionCount() + platform.DxeEngine().InstructionCount();
    // The deepest stack of each module, and of each function the board called in it
    // (its entry point, its callbacks).
    std::map<std::string, uint64_t> peaks;
    std::map<std::string, uint64_t> calls;
    for (board::emulator::Engine *engine : {&platform.PeiEngine(), &platform.DxeEngine()}) {
      for (const board::emulator::StackPeak &peak : engine->StackPeaks()) {
        uint64_t &deepest = peaks[ModuleOf(peak.where)];
        deepest = std::max(deepest, peak.bytes);
        uint64_t &call = calls[peak.where];
        call = std::max(call, peak.bytes);
      }
    }
    platform.PeiEngine().CountInstructions(false);
    platform.DxeEngine().CountInstructions(false);

    // The timed boots: the listener, the access log, the record, the variable writes and the
    // BMC's requests are emptied after each, as a campaign keeps only what it reports.
    const uint64_t startsBefore = platform.PeiEngine().Starts() + platform.DxeEngine().Starts();
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    long memoryAt1000 = 0;
    for (long boot = 0; boot < boots; boot++) {
      if (boot == 1000) {
        memoryAt1000 = PeakKilobytes();
      }
      platform.PeiEngine().ClearStackPeaks();
      platform.DxeEngine().ClearStackPeaks();
      BootEnd end = platform.Boot();
      if (end.kind != BootEnd::Kind::OsHandoff) {
        std::fprintf(stderr, "BootBench: boot %ld ended early: %s\n", boot + 1, end.detail.c_str());
        return 1;
      }
      platform.GetBoard().Listener().Clear();
      platform.GetBoard().Log().Clear();
      platform.GetBoard().Record().Drop();
      platform.GetBoard().VariableWrites().clear();
      platform.GetBoard().Baseboard().ClearRequests();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const uint64_t starts = platform.PeiEngine().Starts() + platform.DxeEngine().Starts() - startsBefore;
    const double count = static_cast<double>(boots);

    std::printf("whole boots:             %ld in %.2f s (wall clock), %.2f s of CPU\n", boots, seconds, cpu);
    std::printf("boots per second:        %.0f\n", count / seconds);
    std::printf("boots per CPU-second:    %.0f\n", count / cpu);
    std::printf("CPU time per boot:       %.1f us\n", cpu * 1e6 / count);
    std::printf("instructions per boot:   %llu\n", static_cast<unsigned long long>(instructions));
    std::printf("stores per boot:         %llu\n", static_cast<unsigned long long>(stores));
    std::printf("engine starts per boot:  %.1f\n", static_cast<double>(starts) / count);
    std::printf("stack peak per module:\n");
    for (const auto &[module, bytes] : peaks) {
      std::printf("  %-16s %6llu bytes\n", module.c_str(), static_cast<unsigned long long>(bytes));
    }
    std::printf("stack peak per function called by the board (entry points, callbacks):\n");
    FunctionNames names({ia32, x64});
    for (const auto &[where, bytes] : calls) {
      std::printf("  %-52s %6llu bytes\n", names.Name(where).c_str(), static_cast<unsigned long long>(bytes));
    }
    if (memoryAt1000 != 0) {
      std::printf("peak memory:             %ld KB after 1000 boots, %ld KB after %ld\n", memoryAt1000,
                  PeakKilobytes(), boots);
    } else {
      std::printf("peak memory:             %ld KB after %ld boots\n", PeakKilobytes(), boots);
    }
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "BootBench: %s\n", error.what());
    return 1;
  }
}
