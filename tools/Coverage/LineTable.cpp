/*
 * Reads every compile unit's DWARF line table from a debug image through LLVM and turns each
 * usable row into an address span ending at the next row's address. Errors reported by LLVM, or
 * found in row order, are kept and thrown as one line once all units are read; an image with no
 * line table at all is also an error.
 */
#include "LineTable.h"

#include <llvm/DebugInfo/DIContext.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Error.h>

#include <stdexcept>

namespace coverage_report {
namespace {

// The kind of file name a line table gives (the type of getFileNameByIndex's third
// parameter): an absolute path is asked for.
template <typename Method>
struct ThirdParameter;
// Matches a const member function of four parameters and yields its third parameter type, so the
// enum is named without spelling its LLVM type.
template <typename Class, typename A, typename B, typename C, typename D>
struct ThirdParameter<bool (Class::*)(A, B, C, D) const> {
  using Type = C;
};
using FileNameKind = ThirdParameter<decltype(&llvm::DWARFDebugLine::LineTable::getFileNameByIndex)>::Type;

} // namespace

std::vector<LineSpan> ReadLineTable(const std::filesystem::path &debugImage) {
  const std::string name = debugImage.string();
  auto binary = llvm::object::ObjectFile::createObjectFile(name);
  if (!binary) {
    throw std::runtime_error(name + ": " + llvm::toString(binary.takeError()));
  }
  std::string fault;
  // Only the first error's text is kept. llvm::toString consumes every error, so none is left
  // unhandled.
  auto keep = [&fault](llvm::Error error) {
    const std::string text = llvm::toString(std::move(error));
    if (fault.empty()) {
      fault = text;
    }
  };
  const std::unique_ptr<llvm::DWARFContext> context = llvm::DWARFContext::create(
      *binary->getBinary(), llvm::DWARFContext::ProcessDebugRelocations::Process, nullptr, "", keep, keep);
  std::vector<LineSpan> spans;
  size_t units = 0;
  for (const auto &unit : context->compile_units()) {
    const llvm::DWARFDebugLine::LineTable *table = context->getLineTableForUnit(unit.get());
    if (table == nullptr) {
      continue;
    }
    units++;
    const char *directory = unit->getCompilationDir();
    const auto &rows = table->Rows;
    // The last row has no successor to end its span, so it is never emitted.
    for (size_t i = 0; i + 1 < rows.size(); i++) {
      const auto &row = rows[i];
      // A row that shares its address with the end of its sequence stands for no
      // instruction (what follows is another function's).
      if (row.EndSequence || row.Line == 0 ||
          (rows[i + 1].EndSequence && rows[i + 1].Address.Address == row.Address.Address)) {
        continue;
      }
      LineSpan span;
      span.begin = row.Address.Address;
      span.end = rows[i + 1].Address.Address;
      span.line = row.Line;
      // A row whose address goes backwards, or whose file index does not resolve, records a fault
      // and stops this unit's rows. The fault is thrown below after all units.
      if (span.end < span.begin || !table->getFileNameByIndex(row.File, directory != nullptr ? directory : "",
                                                              FileNameKind::AbsoluteFilePath, span.file)) {
        keep(llvm::createStringError(llvm::inconvertibleErrorCode(),
                                     "a line-table row with a file index or address out of order"));
        break;
      }
      spans.push_back(std::move(span));
    }
  }
  if (!fault.empty()) {
    throw std::runtime_error(name + ": its line table does not read: " + fault);
  }
  // units counts only units that had a table, so an image without DWARF line data lands here.
  if (units == 0) {
    throw std::runtime_error(name + ": no line table (not a debug-information link?)");
  }
  return spans;
}

} // namespace coverage_report
