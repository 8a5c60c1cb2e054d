/*
 * Builds the --table output. Every .efi of each folder becomes a row of text fields, and rows are
 * printed only after all folders are read, so the name column fits the longest name. Code and
 * read-only bytes are summed from section flags and virtual sizes, not file sizes.
 */
#include "ImageTable.h"

#include "Formatting.h"
#include "ImageFiles.h"
#include "Text.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace imagecheck {

using pecoff::PeImage;
using pecoff::Section;

namespace {

std::string imageBaseText(const PeImage &image) {
  // Sixteen hex digits for a PE32+ base and eight for PE32, the widths of their ImageBase fields.
  return board::Hex(image.ImageBase(), image.IsPe32Plus() ? 16 : 8);
}

} // namespace

uint64_t CodeBytes(const PeImage &image) {
  uint64_t bytes = 0;
  for (const Section &section : image.Sections()) {
    if ((section.characteristics & pecoff::kSectionCntCode) != 0) {
      bytes += section.virtualSize;
    }
  }
  return bytes;
}

uint64_t ReadOnlyDataBytes(const PeImage &image) {
  uint64_t bytes = 0;
  for (const Section &section : image.Sections()) {
    uint32_t flags = section.characteristics;
    // A section flagged both as code and as initialized data is counted here as well as in
    // CodeBytes.
    if ((flags & pecoff::kSectionCntInitializedData) != 0 &&
        (flags & (pecoff::kSectionMemWrite | pecoff::kSectionMemDiscardable)) == 0) {
      bytes += section.virtualSize;
    }
  }
  return bytes;
}

int RunTable(const std::vector<fs::path> &dirs) {
  struct Row {
    std::string name;
    std::string machine;
    std::string format;
    std::string base;
    std::string size;
    std::string code;
    std::string readOnly;
    std::string dir;
  };
  std::vector<Row> rows;
  // A failure sets this but never stops the loop, so rows already gathered are still printed.
  int status = 0;
  for (const fs::path &dir : dirs) {
    std::optional<std::vector<fs::path>> files = ImagesIn(dir);
    if (!files) {
      status = 1;
      continue;
    }
    for (const fs::path &file : *files) {
      try {
        PeImage image = PeImage::Read(file);
        rows.push_back({file.stem().string(), pecoff::MachineName(image.Machine()), FormatName(image),
                        imageBaseText(image), std::to_string(image.Bytes().size()),
                        std::to_string(CodeBytes(image)), std::to_string(ReadOnlyDataBytes(image)),
                        dir.string()});
      } catch (const pecoff::ImageError &error) {
        std::cerr << "ImageCheck: " << error.what() << "\n";
        status = 1;
      }
    }
  }
  // Starts at 4, the length of the "Name" heading, so the heading always fits.
  size_t nameWidth = 4;
  for (const Row &row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
  }
  // Columns other than the name have fixed widths; a longer value is not cut but pushes the rest
  // of its row right.
  auto printRow = [&](const Row &row) {
    std::cout << std::left << std::setw(static_cast<int>(nameWidth)) << row.name << "  " << std::setw(7)
              << row.machine << "  " << std::setw(6) << row.format << "  " << std::setw(18) << row.base
              << "  " << std::right << std::setw(8) << row.size << "  " << std::setw(6) << row.code << "  "
              << std::setw(7) << row.readOnly << "  " << std::left << row.dir << "\n";
  };
  // The heading goes through the same printer, so it lines up with the rows.
  printRow({"Name", "Machine", "Format", "Image base", "Size", "Code", "RO data", "Directory"});
  for (const Row &row : rows) {
    printRow(row);
  }
  return status;
}

} // namespace imagecheck
