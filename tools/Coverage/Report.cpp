/*
 * Sums each unit's and each folder's lines into table rows, prints them, and writes an lcov
 * tracefile. Tabulate and WriteLcov both depend on LineRuns iterating by file and then by line.
 * Tabulate uses this to read one contiguous run of files per prefix; WriteLcov uses it to write
 * each file's lines as one record.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace coverage_report {

std::vector<UnitRow> Tabulate(const std::vector<std::string> &units, const LineRuns &lines,
                              const Judgement &judgement) {
  std::vector<UnitRow> rows;
  // Puts each line into exactly one of hit, answered or missed. A line that ran counts as hit even
  // when a reason also answers it.
  auto count = [&](UnitRow &row, const std::string &prefix) {
    // The unit prefix carries a trailing "/", so "Library/Foo" does not take in "Library/FooBar".
    for (auto it = lines.lower_bound({prefix, 0}); it != lines.end() && it->first.file.rfind(prefix, 0) == 0;
         ++it) {
      row.lines++;
      if (it->second != 0) {
        row.hit++;
      } else if (judgement.answered.count(it->first) != 0) {
        row.answered++;
      } else {
        row.missed++;
      }
    }
  };
  for (size_t i = 0; i < units.size(); i++) {
    UnitRow row{units[i]};
    count(row, units[i] + "/");
    rows.push_back(row);
    // This is the text up to and including the first '/', so "Platform/Cpu" gives "Platform/". A
    // total is written when the next unit lies in another folder, so a folder's units must be
    // adjacent or its total repeats; totals also count files outside any named unit.
    const std::string folder = units[i].substr(0, units[i].find('/') + 1);
    if (i + 1 == units.size() || units[i + 1].rfind(folder, 0) != 0) {
      UnitRow total{folder};
      count(total, folder);
      rows.push_back(total);
    }
  }
  return rows;
}

void PrintTable(std::ostream &out, const std::vector<UnitRow> &rows) {
  // The unit column is at least 20 wide and grows to the longest name; the ".*" precision also
  // cuts names to that width.
  int width = 20;
  for (const UnitRow &row : rows) {
    width = std::max(width, static_cast<int>(row.unit.size()));
  }
  char line[256];
  std::snprintf(line, sizeof(line), "%-*s %6s %6s %7s %9s %7s\n", width, "lines of the images", "hit",
                "lines", "%", "answered", "missed");
  out << line;
  for (const UnitRow &row : rows) {
    // A row with no lines shows "-" and avoids a division by zero.
    char percent[16] = "-";
    if (row.lines != 0) {
      std::snprintf(percent, sizeof(percent), "%.1f%%", 100.0 * static_cast<double>(row.hit) / row.lines);
    }
    std::snprintf(line, sizeof(line), "%-*.*s %6zu %6zu %7s %9zu %7zu\n", width, width, row.unit.c_str(),
                  row.hit, row.lines, percent, row.answered, row.missed);
    out << line;
  }
}

void WriteLcov(std::ostream &out, const std::string &root, const LineRuns &lines) {
  out << "TN:\n";
  for (auto it = lines.begin(); it != lines.end();) {
    const std::string &file = it->first.file;
    out << "SF:" << (std::filesystem::path(root) / file).lexically_normal().string() << "\n";
    size_t found = 0, hit = 0;
    // This inner loop moves it past all of one file's entries, which is why the outer loop has no
    // increment of its own.
    for (; it != lines.end() && it->first.file == file; ++it) {
      out << "DA:" << it->first.line << "," << it->second << "\n";
      found++;
      hit += it->second != 0 ? 1 : 0;
    }
    out << "LF:" << found << "\nLH:" << hit << "\nend_of_record\n";
  }
}

} // namespace coverage_report
