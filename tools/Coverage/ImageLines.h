// The lines the images ran: the raw coverage of the engines (Coverage.h of the engine)
// for each module of the platform table, checked against the build's image and laid over
// the line table of its debug-information link.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Coverage.h"
#include "LineCoverage.h"

namespace coverage_report {

struct ImageLines {
  LineRuns lines;
  // Raw images that are no module of the platform (a test's own code), by name.
  std::set<std::string> otherImages;
  // Stretches recorded under a module's name whose bytes are not the build's image there
  // (a test that runs a changed copy), left out.
  size_t foreignStretches = 0;
};

// Every module of board::kPlatformModules: its image <name>.efi and its debug link
// debug/<name>.efi in ia32Images or x64Images by its width. Lines are those of files
// under root/Platform and root/Library. Throws pecoff::ImageError or std::runtime_error
// (one line naming the file) for an image or a link that does not read.
ImageLines CollectImageLines(const std::vector<board::emulator::coverage::ImageRuns> &raw,
                             const std::filesystem::path &ia32Images, const std::filesystem::path &x64Images,
                             const std::filesystem::path &root);

} // namespace coverage_report
