// Proves that an image's debug-information link (images/debug/<Module>.efi) describes
// the shipped image: the same objects linked with the same flags, with the DWARF
// sections kept. A debugger and the coverage report read the debug link and apply what
// it says to the shipped image, so every section of the shipped image must be in the
// debug link at the same address with the same bytes, with the same entry point.
// The debug link may only add: its own sections after the shipped ones, and bytes past
// the end of a shipped section (the linker's debug directory at the end of .rdata).
#pragma once

#include "PeImage.h"
#include "Report.h"

#include <filesystem>
#include <string>

namespace imagecheck {

// Reads the debug link at `debugPath` (its absence is a failure; a file the reader
// refuses throws pecoff::ImageError) and compares the two links.
void CheckDebugLink(const std::string &name, const pecoff::PeImage &image,
                    const std::filesystem::path &debugPath, Report &report);

// The comparison, each failed property one line of the report.
void CompareWithDebugLink(const std::string &name, const pecoff::PeImage &image, const pecoff::PeImage &debug,
                          Report &report);

} // namespace imagecheck
