#include "DebugLink.h"

#include "Text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fs = std::filesystem;

namespace imagecheck {

using board::Hex;
using pecoff::PeImage;
using pecoff::Section;

void CheckDebugLink(const std::string &name, const PeImage &image, const fs::path &debugPath,
                    Report &report) {
  if (!fs::is_regular_file(debugPath)) {
    report.Fail(name, "missing debug-information link " + debugPath.string());
    return;
  }
  CompareWithDebugLink(name, image, PeImage::Read(debugPath), report);
}

void CompareWithDebugLink(const std::string &name, const PeImage &image, const PeImage &debug,
                          Report &report) {
  // Addresses are compared as loaded (base + RVA): an execute-in-place image's debug
  // link sits at a lower base, its larger headers below the same sections.
  const uint64_t entry = image.ImageBase() + image.EntryPointRva();
  if (debug.ImageBase() + debug.EntryPointRva() != entry || debug.Machine() != image.Machine()) {
    report.Fail(name, "debug-information link differs in entry point or machine (entry " +
                          Hex(debug.ImageBase() + debug.EntryPointRva()) + " against " + Hex(entry) + ")");
    return;
  }
  const std::vector<Section> &shipped = image.Sections();
  const std::vector<Section> &linked = debug.Sections();
  for (size_t index = 0; index < shipped.size(); ++index) {
    const Section &section = shipped[index];
    if (index >= linked.size() || linked[index].name != section.name ||
        debug.ImageBase() + linked[index].virtualAddress != image.ImageBase() + section.virtualAddress ||
        linked[index].characteristics != section.characteristics ||
        linked[index].MemorySize() < section.MemorySize()) {
      report.Fail(name, "debug-information link lays out section " + section.name +
                            " differently (expected at " + Hex(image.ImageBase() + section.virtualAddress) +
                            ", " + std::to_string(section.MemorySize()) + " bytes)");
      return;
    }
    // The bytes as loaded: the file-backed part, then zeros up to the section's size.
    auto loaded = [](const PeImage &file, const Section &in, uint32_t offset) -> uint8_t {
      return offset < in.FileBackedSize() ? file.Bytes()[in.pointerToRawData + offset] : 0;
    };
    // Past the file-backed bytes of both, both are zeros: no need to walk a section that
    // claims gigabytes of memory.
    const uint32_t backed = std::max(section.FileBackedSize(), linked[index].FileBackedSize());
    for (uint32_t offset = 0; offset < std::min(section.MemorySize(), backed); ++offset) {
      if (loaded(image, section, offset) != loaded(debug, linked[index], offset)) {
        report.Fail(name, "debug-information link differs from the image in section " + section.name +
                              " at " + Hex(image.ImageBase() + section.virtualAddress + offset) +
                              ": it would describe other code than the image's");
        return;
      }
    }
  }
}

} // namespace imagecheck
