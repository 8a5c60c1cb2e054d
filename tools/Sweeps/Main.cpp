// Sweeps: the service-failure and power-cut sweeps of the four images on the emulated
// board (./firmware faults, ./firmware power-cuts).
//
//   Sweeps faults [--scenario TEXT] [--headline]
//   Sweeps power-cuts [--scenario TEXT] [--headline]
//
// Each prints its table, one row per failure or cut, then the headline: the rows of each
// outcome. --scenario keeps the scenarios whose name holds TEXT; --headline prints the
// headline alone. Exit status: 0 when every row is explained (no defect, no cut without
// a class), 1 otherwise, 2 for bad input.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Sweeps.h"

namespace {

int Usage() {
  std::cerr << "usage: Sweeps faults|power-cuts [--scenario TEXT] [--headline]\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    return Usage();
  }
  const std::string command = argv[1];
  std::string only;
  bool headline = false;
  for (int index = 2; index < argc; index++) {
    const std::string argument = argv[index];
    if (argument == "--scenario" && index + 1 < argc) {
      only = argv[++index];
    } else if (argument == "--headline") {
      headline = true;
    } else {
      return Usage();
    }
  }
  if (command != "faults" && command != "power-cuts") {
    return Usage();
  }
  std::vector<sweeps::Scenario> scenarios;
  for (sweeps::Scenario &scenario : sweeps::Scenarios()) {
    if (scenario.name.find(only) != std::string::npos) {
      scenarios.push_back(std::move(scenario));
    }
  }
  if (scenarios.empty()) {
    std::cerr << "--scenario " << only << ": no scenario's name holds it\n";
    return 2;
  }
  try {
    sweeps::Sweeper sweeper(board::emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES));
    bool explained = true;
    if (command == "faults") {
      std::vector<sweeps::FaultRow> rows;
      for (const sweeps::Scenario &scenario : scenarios) {
        for (sweeps::FaultRow &row : sweeps::SweepFaults(sweeper, scenario)) {
          explained = explained && !sweeps::IsDefect(row.outcome);
          rows.push_back(std::move(row));
        }
      }
      if (!headline) {
        sweeps::PrintFaultTable(rows, std::cout);
        std::cout << "\n";
      }
      sweeps::PrintFaultHeadline(rows, scenarios.size(), std::cout);
    } else {
      std::vector<sweeps::CutRow> rows;
      for (const sweeps::Scenario &scenario : scenarios) {
        for (sweeps::CutRow &row : sweeps::SweepPowerCuts(sweeper, scenario)) {
          explained = explained && row.outcome.has_value();
          rows.push_back(std::move(row));
        }
      }
      if (!headline) {
        sweeps::PrintCutTable(rows, std::cout);
        std::cout << "\n";
      }
      sweeps::PrintCutHeadline(rows, scenarios.size(), std::cout);
    }
    return explained ? 0 : 1;
  } catch (const std::exception &error) {
    std::cerr << error.what() << "\n";
    return 2;
  }
}
