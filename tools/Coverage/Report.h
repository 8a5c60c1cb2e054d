// The coverage report: the table of each module and library unit, the lines missed and
// the stale reasons, and the lcov tracefile that genhtml draws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "LineCoverage.h"
#include "Reasons.h"

namespace coverage_report {

// One row of the table: a module (Platform/<Module>), a library unit (Library/<Unit>) or
// the total of either folder ("Platform/", "Library/").
struct UnitRow {
  std::string unit;
  size_t lines = 0; // instrumented
  size_t hit = 0;
  size_t answered = 0; // did not run, with a reason
  size_t missed = 0;   // did not run, with no reason
};

// A row for each unit named (every folder of Platform/ and Library/, whether or not it has
// lines), in the order given, each folder's total after its units.
std::vector<UnitRow> Tabulate(const std::vector<std::string> &units, const LineRuns &lines,
                              const Judgement &judgement);
void PrintTable(std::ostream &out, const std::vector<UnitRow> &rows);

// The lcov tracefile: a record per source file (SF: the file under root), a DA line per
// instrumented line with its runs, LF and LH.
void WriteLcov(std::ostream &out, const std::string &root, const LineRuns &lines);

} // namespace coverage_report
