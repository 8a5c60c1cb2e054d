// CoverageReport: which lines of Platform/ and Library/ the images ran on the emulated
// board, from the raw coverage that the engines of a test run or a campaign wrote
// (FW_COVERAGE_DIR, one file per process), the images of the firmware builds and their
// debug-information links, and the reasons for the lines that do not run.
//
//   CoverageReport --raw PATH... --ia32 DIR --x64 DIR --source DIR --reasons FILE
//                  [--lcov FILE] [--check]
//
// Prints the table of every module and library unit (lines hit / instrumented, %, lines
// answered by a reason, lines missed). --check holds the run to the reasons, as the
// suite is held: each missed line and each stale reason is listed, and any fails it.
// It also fails when a module of the platform table has no line at all (nothing of it
// was mapped). --lcov writes the lcov tracefile. Exit status: 0; 1 with --check when a line of
// Platform/ or Library/ is missed or a reason is stale; 2 bad input (one line on
// standard error: an option, a file that does not read, no raw coverage at all); 3 the
// tracefile could not be written.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "Coverage.h"
#include "ImageLines.h"
#include "PeImage.h"
#include "PlatformModules.h"
#include "Reasons.h"
#include "Report.h"

namespace {

namespace fs = std::filesystem;
namespace coverage = board::emulator::coverage;
using namespace coverage_report;

constexpr int kBadInput = 2;

struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The raw files: a file as named, a folder's *.coverage files.
std::vector<coverage::ImageRuns> ReadRawCoverage(const std::vector<std::string> &paths) {
  std::vector<fs::path> files;
  for (const std::string &path : paths) {
    std::error_code error;
    if (!fs::exists(path, error)) {
      throw BadInput(path + ": no such file or folder");
    }
    if (fs::is_directory(path, error)) {
      for (const auto &entry : fs::directory_iterator(path, error)) {
        if (entry.path().extension() == ".coverage" && entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
      if (error) {
        throw BadInput(path + ": " + error.message());
      }
    } else {
      files.emplace_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    throw BadInput("no raw coverage (*.coverage) in " + paths.front() +
                   ": run the suite or a campaign with FW_COVERAGE_DIR naming that folder");
  }
  std::vector<coverage::ImageRuns> raw;
  for (const fs::path &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string error;
    if (!in) {
      throw BadInput(file.string() + ": cannot be read");
    }
    if (!coverage::ReadRaw(in, raw, error)) {
      throw BadInput(file.string() + ": " + error);
    }
  }
  return coverage::Merged(raw);
}

// Each folder of Platform/ and Library/ under root: the modules and the library units.
std::vector<std::string> Units(const fs::path &root) {
  std::vector<std::string> units;
  for (const char *folder : {"Platform", "Library"}) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(root / folder, error)) {
      if (entry.is_directory()) {
        names.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
    if (error || names.empty()) {
      throw BadInput((root / folder).string() + ": not a folder of the source tree (--source)");
    }
    std::sort(names.begin(), names.end());
    units.insert(units.end(), names.begin(), names.end());
  }
  return units;
}

std::vector<std::string> FileLines(const fs::path &file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

constexpr const char *kUsage =
    "usage: CoverageReport --raw PATH... --ia32 DIR --x64 DIR --source DIR --reasons FILE [--lcov FILE] "
    "[--check]\n"
    "  --raw PATH      raw coverage: a file, or a folder of *.coverage files (may be given again)\n"
    "  --ia32 DIR      the images of the fw-ia32 build (their debug links in DIR/debug)\n"
    "  --x64 DIR       the images of the fw-x64 build (their debug links in DIR/debug)\n"
    "  --source DIR    the source tree the images were built from\n"
    "  --reasons FILE  the reasons for lines that do not run (tests/Coverage/reasons)\n"
    "  --lcov FILE     write the lcov tracefile here\n"
    "  --check         list each missed line and stale reason, and fail (exit 1) on any\n";

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> rawPaths;
  std::string ia32, x64, source, reasonsFile, lcovFile;
  bool check = false;
  const std::map<std::string, std::string *> valued = {{"--ia32", &ia32},
                                                       {"--x64", &x64},
                                                       {"--source", &source},
                                                       {"--reasons", &reasonsFile},
                                                       {"--lcov", &lcovFile}};
  for (int i = 1; i < argc; i++) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (option == "--check") {
      check = true;
      continue;
    }
    const auto target = valued.find(option);
    if (option != "--raw" && target == valued.end()) {
      std::cerr << "CoverageReport: unknown option '" << option << "' (--help lists the options)\n";
      return kBadInput;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      std::cerr << "CoverageReport: " << option << " needs a value\n";
      return kBadInput;
    }
    if (option == "--raw") {
      rawPaths.emplace_back(argv[++i]);
    } else {
      *target->second = argv[++i];
    }
  }
  for (const auto &[option, value] :
       std::vector<std::pair<const char *, bool>>{{"--raw", !rawPaths.empty()},
                                                  {"--ia32", !ia32.empty()},
                                                  {"--x64", !x64.empty()},
                                                  {"--source", !source.empty()},
                                                  {"--reasons", !reasonsFile.empty()}}) {
    if (!value) {
      std::cerr << "CoverageReport: " << option << " is required (--help lists the options)\n";
      return kBadInput;
    }
  }

  try {
    const fs::path root = fs::absolute(source).lexically_normal();
    const std::vector<std::string> units = Units(root);
    std::ifstream reasonsIn(reasonsFile);
    if (!reasonsIn) {
      throw BadInput(reasonsFile + ": cannot be read");
    }
    const std::vector<Reason> reasons = ParseReasons(reasonsIn, reasonsFile);
    const std::vector<coverage::ImageRuns> raw = ReadRawCoverage(rawPaths);
    const ImageLines found = CollectImageLines(raw, ia32, x64, root);

    std::map<std::string, std::vector<std::string>> sources;
    for (const auto &[line, runs] : found.lines) {
      if (sources.count(line.file) == 0) {
        sources[line.file] = FileLines(root / line.file);
      }
    }
    for (const Reason &reason : reasons) {
      if (sources.count(reason.file) == 0 && fs::is_regular_file(root / reason.file)) {
        sources[reason.file] = FileLines(root / reason.file);
      }
    }
    const Judgement judgement = Judge(reasons, reasonsFile, found.lines, sources);

    const std::vector<UnitRow> rows = Tabulate(units, found.lines, judgement);
    PrintTable(std::cout, rows);
    // Every module of the platform has lines on the images: one without any was not
    // mapped (its line table or its raw coverage lost), whatever else the check says.
    std::vector<std::string> unmapped;
    for (const board::PlatformModule &module : board::kPlatformModules) {
      const std::string unit = std::string("Platform/") + module.name;
      if (std::none_of(rows.begin(), rows.end(),
                       [&](const UnitRow &row) { return row.unit == unit && row.lines != 0; })) {
        unmapped.push_back(unit);
      }
    }
    size_t missed = 0;
    for (const auto &[line, runs] : found.lines) {
      if (runs == 0 && judgement.answered.count(line) == 0) {
        const auto &text = sources[line.file];
        if (check) {
          std::cout << "missed: " << line.file << ":" << line.line << ": "
                    << (line.line <= text.size() ? text[line.line - 1] : std::string()) << "\n";
        }
        missed++;
      }
    }
    if (check) {
      for (const std::string &stale : judgement.stale) {
        std::cout << "stale reason: " << stale << "\n";
      }
      for (const std::string &unit : unmapped) {
        std::cout << "no line of " << unit
                  << " on the images: its line table or its raw coverage is missing\n";
      }
    }
    if (!found.otherImages.empty()) {
      std::cout << "not modules of the platform, left out:";
      for (const std::string &name : found.otherImages) {
        std::cout << " " << name;
      }
      std::cout << "\n";
    }
    if (found.foreignStretches != 0) {
      std::cout << found.foreignStretches
                << " stretch(es) ran under a module's name with other bytes than the build's image (a test's "
                   "changed copy), left out\n";
    }
    if (!lcovFile.empty()) {
      std::ostringstream text;
      WriteLcov(text, root.string(), found.lines);
      std::ofstream out(lcovFile, std::ios::binary | std::ios::trunc);
      out << text.str();
      out.flush();
      if (!out) {
        std::cerr << "CoverageReport: " << lcovFile << ": cannot be written\n";
        return 3;
      }
    }
    if (check && (missed != 0 || !judgement.stale.empty() || !unmapped.empty())) {
      std::cout << "coverage check: " << missed << " line(s) missed with no reason, "
                << judgement.stale.size() << " stale reason(s), " << unmapped.size()
                << " module(s) without lines\n";
      return 1;
    }
    return 0;
  } catch (const BadInput &error) {
    std::cerr << "CoverageReport: " << error.what() << "\n";
  } catch (const ReasonsError &error) {
    std::cerr << "CoverageReport: " << error.what() << "\n";
  } catch (const pecoff::ImageError &error) {
    std::cerr << "CoverageReport: " << error.what() << "\n";
  } catch (const std::runtime_error &error) {
    std::cerr << "CoverageReport: " << error.what() << "\n";
  }
  return kBadInput;
}
