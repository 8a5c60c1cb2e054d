/*
 * Lists the .efi files directly inside one folder, in sorted order, for the table and size
 * commands.
 */
#include "ImageFiles.h"

#include <algorithm>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace imagecheck {

std::optional<std::vector<fs::path>> ImagesIn(const fs::path &dir) {
  std::error_code error;
  // The error_code form turns an unlistable folder into a message and nullopt instead of an
  // exception.
  fs::directory_iterator entries(dir, error);
  if (error) {
    std::cerr << "ImageCheck: cannot list " << dir.string() << ": " << error.message() << "\n";
    return std::nullopt;
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : entries) {
    if (entry.is_regular_file() && entry.path().extension() == ".efi") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration order is unspecified, so sorting keeps output stable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "ImageCheck: no .efi images in " << dir.string() << "\n";
  }
  return files;
}

} // namespace imagecheck
