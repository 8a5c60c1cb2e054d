// ImageCheck --check: the images of the platform's modules (PlatformModules.h, from
// Platform/Modules.cmake), each read from the folder of its phase's build and checked.
#pragma once

#include <filesystem>

namespace imagecheck {

// Checks the pre-memory images in `peiDir` and the boot-services drivers (with their
// second-base links in second-base/) in `dxeDir`, printing each failure and a closing
// line. Returns the exit status: 0 when every image is there and passes, 1 otherwise.
int RunCheck(const std::filesystem::path &peiDir, const std::filesystem::path &dxeDir);

} // namespace imagecheck
