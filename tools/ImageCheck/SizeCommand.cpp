/*
 * Walks the folder pairs of --sizes: each image in the first folder is read, measured against its
 * map in the second folder, and printed. An image that fails is reported on standard error and
 * skipped, and the others are still printed.
 */
#include "SizeCommand.h"

#include "ImageFiles.h"
#include "PeImage.h"
#include "SizeReport.h"

#include <iostream>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace imagecheck {

int RunSizes(size_t top, const std::vector<fs::path> &dirs) {
  int status = 0;
  bool first = true;
  // Folders are taken two at a time, so a last folder left without a partner map folder is
  // ignored.
  for (size_t pair = 0; pair + 1 < dirs.size(); pair += 2) {
    std::optional<std::vector<fs::path>> files = ImagesIn(dirs[pair]);
    if (!files) {
      status = 1;
      continue;
    }
    for (const fs::path &file : *files) {
      try {
        pecoff::PeImage image = pecoff::PeImage::Read(file);
        std::vector<sizes::Item> items =
            sizes::MeasureItems(image, dirs[pair + 1] / (file.stem().string() + ".map"));
        std::cout << (first ? "" : "\n");
        first = false;
        sizes::PrintLargest(std::cout, file.stem().string(), items, top);
      } catch (const std::runtime_error &error) {
        std::cerr << "ImageCheck: " << error.what() << "\n";
        status = 1;
      }
    }
  }
  return status;
}

} // namespace imagecheck
