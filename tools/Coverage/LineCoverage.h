// From what ran of an image to the source lines that ran: the stretches of code the
// engines recorded, laid over the rows of the image's line table.
//
// A line is instrumented when a row of the table names it and lies in the image's code
// (the linker's removed functions keep rows outside it); a line the compiler left no row
// for has no code and is not counted. A line ran when an instruction that ran lies in
// one of its rows: a byte of the row's addresses ran (a row at the same address as the
// next stands for the instruction at its address). Blocks and instructions are whole
// instructions and rows start at instructions, so the two say the same.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LineTable.h"

namespace coverage_report {

// A source line, its file named from the source tree's root (Platform/..., Library/...).
struct SourceLine {
  std::string file;
  uint32_t line = 0;
  auto operator<=>(const SourceLine &) const = default;
};

// The instrumented lines, each with how many times it ran (0: it did not).
using LineRuns = std::map<SourceLine, uint64_t>;

// Addresses [begin, end) at the debug link's addresses.
struct AddressRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// A stretch of code that ran `runs` times.
struct RanRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t runs = 0;
};

// Adds one image's lines to `lines`: the rows in `code` (the image's code sections) whose
// file `source` names (nullopt leaves the row out: a header, a file outside the tree),
// each line with the most runs of its rows in this image, added to what other images
// gave it.
void AddImageLines(const std::vector<LineSpan> &rows, const std::vector<AddressRange> &code,
                   const std::vector<RanRange> &ran,
                   const std::function<std::optional<std::string>(const std::string &)> &source,
                   LineRuns &lines);

// The name of an absolute file under root as the report shows it ("Platform/X/Y.cpp"),
// when it lies under root/Platform or root/Library; nullopt otherwise.
std::optional<std::string> ReportedSource(const std::string &root, const std::string &file);

} // namespace coverage_report
