// The images of a folder, for the table and the size report.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace imagecheck {

// The .efi files of a directory, sorted; nullopt (after saying why on standard error) if
// it cannot be listed. A folder without images is said on standard error too, and gives
// an empty list.
std::optional<std::vector<std::filesystem::path>> ImagesIn(const std::filesystem::path &dir);

} // namespace imagecheck
