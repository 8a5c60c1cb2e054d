// Runs the registered scenarios over the backend(s) of this program and writes each
// run's trace to <trace dir>/<backend>/<Module>.<Scenario>.trace, where the trace
// comparison finds them.
//
// A native program (SCENARIO_NATIVE_MODULE defined) runs the scenarios of the module it
// links; the emulated program runs every scenario on the real images.
#include <filesystem>
#include <fstream>
#include <memory>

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

fs::path TraceDirectory() {
  return fs::path(SCENARIO_TRACE_DIR) / kBackend;
}

class ScenarioTest : public ::testing::Test {
public:
  explicit ScenarioTest(const scenario::Scenario &s) : scenario_(s) {}
  void TestBody() override {
    std::unique_ptr<scenario::Platform> platform = MakePlatform();
    scenario_.body(*platform);
    const std::string trace = scenario::TraceOf(*platform);
    std::ofstream out(TraceDirectory() / (std::string(scenario_.module) + "." + scenario_.name + ".trace"));
    out << trace;
    ASSERT_TRUE(out.good()) << "cannot write the trace to " << TraceDirectory();
  }

private:
  scenario::Scenario scenario_;
};

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // This program's traces of an earlier run go: a scenario since removed must not
  // leave a trace behind for the comparison.
  fs::create_directories(TraceDirectory());
  for (const fs::directory_entry &entry : fs::directory_iterator(TraceDirectory())) {
    if (entry.path().extension() == ".trace" && Owns(entry.path().filename().string())) {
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
  return RUN_ALL_TESTS();
}
