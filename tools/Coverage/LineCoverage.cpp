/*
 * Lays recorded runs over a line table: AddImageLines fills a per-byte run count across the span
 * of the image's code sections. Each row starting in code then takes the highest count among its
 * bytes, and lines keep the maximum within an image but sum across images. ReportedSource decides
 * which files count and how they are named.
 */
#include "LineCoverage.h"

#include <algorithm>
#include <filesystem>

namespace coverage_report {

void AddImageLines(const std::vector<LineSpan> &rows, const std::vector<AddressRange> &code,
                   const std::vector<RanRange> &ran,
                   const std::function<std::optional<std::string>(const std::string &)> &source,
                   LineRuns &lines) {
  if (code.empty()) {
    return;
  }
  // The runs of every byte of the image's code: the code of a firmware image is a few
  // kilobytes, so a count per byte is the plain way to lay stretches over rows.
  uint64_t low = code.front().begin, high = code.front().end;
  // The span runs from the lowest section start to the highest section end, so gaps between
  // sections also get slots.
  for (const AddressRange &range : code) {
    low = std::min(low, range.begin);
    high = std::max(high, range.end);
  }
  std::vector<uint64_t> runs(high - low, 0);
  for (const RanRange &range : ran) {
    // Ran ranges are clamped to the span; bytes outside it are ignored.
    for (uint64_t at = std::max(range.begin, low); at < std::min(range.end, high); at++) {
      runs[at - low] += range.runs;
    }
  }
  auto inCode = [&](uint64_t address) {
    return std::any_of(code.begin(), code.end(), [&](const AddressRange &range) {
      return address >= range.begin && address < range.end;
    });
  };
  std::map<std::string, std::optional<std::string>> names; // each file's name, looked up once
  LineRuns image;
  for (const LineSpan &row : rows) {
    if (!inCode(row.begin)) {
      continue;
    }
    auto name = names.find(row.file);
    if (name == names.end()) {
      // Each distinct file name calls source once, and a nullopt answer is cached too.
      name = names.emplace(row.file, source(row.file)).first;
    }
    if (!name->second) {
      continue;
    }
    // A zero-length row is widened to one byte, so begin = end = 0x1000 reads the count at 0x1000.
    // begin lies in code, so indexing stays inside runs.
    const uint64_t end = std::min(std::max(row.end, row.begin + 1), high);
    uint64_t most = 0;
    for (uint64_t at = row.begin; at < end; at++) {
      most = std::max(most, runs[at - low]);
    }
    uint64_t &line = image[{*name->second, row.line}];
    // Rows of one line within this image take the maximum, not the sum, so a line split over rows
    // is not counted twice.
    line = std::max(line, most);
  }
  for (const auto &[line, count] : image) {
    // Counts from separate images (for example IA32 and X64 builds of shared code) add up.
    lines[line] += count;
  }
}

std::optional<std::string> ReportedSource(const std::string &root, const std::string &file) {
  const std::filesystem::path relative = std::filesystem::path(file).lexically_normal().lexically_relative(
      std::filesystem::path(root).lexically_normal());
  const std::string name = relative.generic_string();
  // rfind at position 0 is a prefix test. A file outside root becomes "../..." and gets nullopt.
  if (name.rfind("Platform/", 0) == 0 || name.rfind("Library/", 0) == 0) {
    return name;
  }
  return std::nullopt;
}

} // namespace coverage_report
