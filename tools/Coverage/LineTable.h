// The line table of an image's debug-information link (images/debug/<Module>.efi, DWARF
// in PE/COFF), read with LLVM's DWARF library: which source line each address of the
// image's code belongs to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace coverage_report {

// One row of a line table and the addresses it covers, [begin, end), up to the next
// row of its sequence. A row at the same address as the next covers no byte of its own:
// end == begin, and it stands for the instruction at begin.
struct LineSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::string file; // as the table names it: absolute, from the compilation directory
  uint32_t line = 0;
};

// Every row of every unit's line table but the ends of sequences, the rows at a
// sequence's end address and the rows of line 0 (code the compiler gave no line).
// Addresses are the image's virtual addresses as the debug link is linked. Throws
// std::runtime_error, one line naming the file, when the file is not an object LLVM
// reads or its line tables do not parse.
std::vector<LineSpan> ReadLineTable(const std::filesystem::path &debugImage);

} // namespace coverage_report
