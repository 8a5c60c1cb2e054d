// Runs the registered scenarios over the backend(s) of this program and writes each
// run's trace to <trace dir>/<backend>/<Module>.<Scenario>.trace, where the trace
// comparison finds them.
//
// A native program (SCENARIO_NATIVE_MODULE defined) runs the scenarios of the module it
// links; the emulated program runs every scenario on the real images.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "Scenario.h"

#if defined(SCENARIO_NATIVE_MODULE)
#include "NativePlatform.h"
#else
#include "EmulatedScenarioPlatform.h"
#endif

namespace {

namespace fs = std::filesystem;

#if defined(SCENARIO_NATIVE_MODULE)
constexpr const char *kBackend = "native";
bool Runs(const scenario::Scenario &s) {
  return std::string(s.module) == SCENARIO_NATIVE_MODULE;
}
std::unique_ptr<scenario::Platform> MakePlatform() {
  return std::make_unique<scenario::NativePlatform>(SCENARIO_NATIVE_MODULE);
}
// The traces this program writes: its module's.
bool Owns(const std::string &trace) {
  return trace.rfind(SCENARIO_NATIVE_MODULE ".", 0) == 0;
}
#else
constexpr const char *kBackend = "emulated";
bool Runs(const scenario::Scenario &) {
  return true;
}
std::unique_ptr<scenario::Platform> MakePlatform() {
  return std::make_unique<scenario::EmulatedScenarioPlatform>();
}
// The traces this program writes: all of the emulated ones.
bool Owns(const std::string &) {
  return true;
}
#endif

// A run under gdb leaves the traces as they are: gdb may change what module code does.
bool gWritesTraces = true;

fs::path TraceDirectory() {
  return fs::path(SCENARIO_TRACE_DIR) / kBackend;
}

class ScenarioTest : public ::testing::Test {
public:
  explicit ScenarioTest(const scenario::Scenario &s) : scenario_(s) {}
  void TestBody() override {
    std::unique_ptr<scenario::Platform> platform = MakePlatform();
    scenario_.body(*platform);
    if (!gWritesTraces) {
      return;
    }
    const std::string trace = scenario::TraceOf(*platform);
    std::ofstream out(TraceDirectory() / (std::string(scenario_.module) + "." + scenario_.name + ".trace"));
    out << trace;
    ASSERT_TRUE(out.good()) << "cannot write the trace to " << TraceDirectory();
  }

private:
  scenario::Scenario scenario_;
};

#if !defined(SCENARIO_NATIVE_MODULE)
// --gdb PORT (or --gdb=PORT): gdb debugs the scenarios run (choose one with
// --gtest_filter), as ./firmware run --gdb does a campaign. Taken off the command line
// before GoogleTest reads it; a bad port ends the program with one line and status 2.
std::unique_ptr<board::emulator::gdb::GdbStub> TakeGdbOption(int &argc, char **argv) {
  std::unique_ptr<board::emulator::gdb::GdbStub> stub;
  for (int index = 1; index < argc; index++) {
    const std::string argument = argv[index];
    std::string port;
    int taken = 1;
    if (argument == "--gdb") {
      if (index + 1 >= argc) {
        std::cerr << argv[0] << ": --gdb: a port (1-65535) is missing\n";
        std::exit(2);
      }
      port = argv[index + 1];
      taken = 2;
    } else if (argument.rfind("--gdb=", 0) == 0) {
      port = argument.substr(6);
    } else {
      continue;
    }
    const std::optional<uint16_t> number = board::emulator::gdb::ParsePort(port);
    if (!number) {
      std::cerr << argv[0] << ": --gdb: '" << port << "' is not a port (1-65535)\n";
      std::exit(2);
    }
    try {
      stub = std::make_unique<board::emulator::gdb::GdbStub>(*number, std::cerr);
    } catch (const board::emulator::gdb::PortError &error) {
      std::cerr << argv[0] << ": --gdb: " << error.what() << "\n";
      std::exit(2);
    }
    for (int from = index + taken; from <= argc; from++) {
      argv[from - taken] = argv[from];
    }
    argc -= taken;
    break;
  }
  return stub;
}
#endif

} // namespace

int main(int argc, char **argv) {
#if !defined(SCENARIO_NATIVE_MODULE)
  std::unique_ptr<board::emulator::gdb::GdbStub> debugger = TakeGdbOption(argc, argv);
  if (debugger) {
    gWritesTraces = false;
    scenario::DebugScenariosWith(debugger.get(),
                                 {fs::path(FW_IA32_IMAGES) / "debug", fs::path(FW_X64_IMAGES) / "debug"});
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  // This program's traces of an earlier run go: a scenario since removed must not
  // leave a trace behind for the comparison.
  fs::create_directories(TraceDirectory());
  for (const fs::directory_entry &entry : fs::directory_iterator(TraceDirectory())) {
    if (gWritesTraces && entry.path().extension() == ".trace" && Owns(entry.path().filename().string())) {
      fs::remove(entry.path());
    }
  }
  for (const scenario::Scenario &s : scenario::Registered()) {
    if (!Runs(s)) {
      continue;
    }
    ::testing::RegisterTest(s.module, s.name, nullptr, kBackend, __FILE__, __LINE__,
                            [s]() -> ::testing::Test * { return new ScenarioTest(s); });
  }
  const int status = RUN_ALL_TESTS();
#if !defined(SCENARIO_NATIVE_MODULE)
  scenario::DebugScenariosWith(nullptr, {});
#endif
  return status;
}
