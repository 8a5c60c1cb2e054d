// ImageCheck --sizes: the size report (SizeReport.h) of every image of the folders given,
// each measured from the linker map of its link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace imagecheck {

// `dirs` are pairs: a folder of images, then the folder of their maps (<image>.map).
// Prints the `top` largest functions and data items of each image, a blank line between
// images. An image or map that cannot be read, or a folder that cannot be listed, is one
// line on standard error and makes the exit status 1; the rest are printed.
int RunSizes(size_t top, const std::vector<std::filesystem::path> &dirs);

} // namespace imagecheck
