// ImageCheck --table: one row per image of the folders given, with its machine, format,
// image base, file size, and the bytes of its code and of its read-only data.
#pragma once

#include "PeImage.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace imagecheck {

// Bytes of code: the sizes in memory of the sections that hold code.
uint64_t CodeBytes(const pecoff::PeImage &image);
// Bytes of read-only data: the sizes in memory of the sections of initialized data the
// image neither writes nor discards after loading (so not .reloc).
uint64_t ReadOnlyDataBytes(const pecoff::PeImage &image);

// Prints the table of the images of `dirs`, in the order of the folders and, within one,
// of the file names. An image the reader refuses, or a folder that cannot be listed, is
// one line on standard error and makes the exit status 1; the rest are printed.
int RunTable(const std::vector<std::filesystem::path> &dirs);

} // namespace imagecheck
