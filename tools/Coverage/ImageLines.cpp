#include "ImageLines.h"

#include "PeImage.h"
#include "PlatformModules.h"

namespace coverage_report {

namespace coverage = board::emulator::coverage;
using board::emulator::Width;

ImageLines CollectImageLines(const std::vector<coverage::ImageRuns> &raw,
                             const std::filesystem::path &ia32Images, const std::filesystem::path &x64Images,
                             const std::filesystem::path &root) {
  ImageLines result;
  std::set<std::pair<std::string, Width>> modules;
  for (const board::PlatformModule &module : board::kPlatformModules) {
    const Width width = module.width == 32 ? Width::Ia32 : Width::X64;
    modules.emplace(module.name, width);
    const std::filesystem::path folder = width == Width::Ia32 ? ia32Images : x64Images;
    const pecoff::PeImage image = pecoff::PeImage::Read(folder / (std::string(module.name) + ".efi"));
    const std::vector<LineSpan> rows = ReadLineTable(folder / "debug" / (std::string(module.name) + ".efi"));

    // The debug link's addresses are the shipped image's (the image check proves its
    // sections lie at the same addresses with the same bytes): the image's base plus an
    // offset, whatever base the board loaded it at.
    std::vector<AddressRange> code;
    for (const pecoff::Section &section : image.Sections()) {
      if (section.IsCode()) {
        code.push_back({image.ImageBase() + section.virtualAddress,
                        image.ImageBase() + section.virtualAddress + section.MemorySize()});
      }
    }
    std::vector<RanRange> ran;
    for (const coverage::ImageRuns &runs : raw) {
      if (runs.image.name != module.name || runs.image.width != width) {
        continue;
      }
      // The bytes the engine ran there: the image laid out, relocated to where it ran (an
      // image whose relocations are not stripped runs anywhere, with none at all too).
      std::vector<uint8_t> layout = image.Layout();
      bool placed = runs.image.base == image.ImageBase();
      if (!placed && (image.FileCharacteristics() & pecoff::kFileRelocsStripped) == 0) {
        image.Relocate(layout, runs.image.base);
        placed = true;
      }
      for (const coverage::Range &range : runs.ranges) {
        if (!placed || range.offset > layout.size() || range.bytes > layout.size() - range.offset ||
            coverage::Hash(layout.data() + range.offset, range.bytes) != range.hash) {
          result.foreignStretches++;
          continue;
        }
        ran.push_back(
            {image.ImageBase() + range.offset, image.ImageBase() + range.offset + range.bytes, range.runs});
      }
    }
    const std::string base = root.string();
    AddImageLines(
        rows, code, ran, [&](const std::string &file) { return ReportedSource(base, file); }, result.lines);
  }
  for (const coverage::ImageRuns &runs : raw) {
    if (modules.count({runs.image.name, runs.image.width}) == 0) {
      result.otherImages.insert(runs.image.name);
    }
  }
  return result;
}

} // namespace coverage_report
