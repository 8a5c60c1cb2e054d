/*
 * Runs the --check mode. Each module of the pre-memory and driver lists is read as <name>.efi from
 * its phase's folder, then given its phase's checks and the debug-link comparison. Every problem
 * goes into one shared Report, so a missing or refused image is recorded and the loop moves on.
 * The exit status depends only on the Report's failure count at the end.
 */
#include "ExpectedImages.h"

#include "Checks.h"
#include "DebugLink.h"
#include "PeImage.h"
#include "PlatformModules.h"
#include "Report.h"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace imagecheck {

using pecoff::PeImage;

namespace {

// Reads an expected image, reporting it missing or refused instead of throwing.
std::optional<PeImage> inspect(const std::string &name, const fs::path &path, Report &report) {
  // A missing file is one report line rather than an exception, so the other modules are still
  // checked.
  if (!fs::is_regular_file(path)) {
    report.Fail(name, "missing (expected " + path.string() + ")");
    return std::nullopt;
  }
  try {
    return PeImage::Read(path);
  } catch (const pecoff::ImageError &error) {
    report.Fail(name, error.what());
    return std::nullopt;
  }
}

} // namespace

int RunCheck(const fs::path &peiDir, const fs::path &dxeDir) {
  Report report;
  size_t checked = 0;
  const std::vector<board::PlatformModule> peims = board::PreMemoryModules();
  const std::vector<board::PlatformModule> drivers = board::Drivers();
  for (const board::PlatformModule &expected : peims) {
    std::string name = expected.name;
    if (std::optional<PeImage> image = inspect(name, peiDir / (name + ".efi"), report)) {
      // Anything thrown as std::runtime_error while checking, such as the Disassembler failing to
      // start, becomes one line for this module instead of ending the run.
      try {
        CheckPei(name, *image, expected.flashBase, report);
        CheckDebugLink(name, *image, peiDir / "debug" / (name + ".efi"), report);
      } catch (const std::runtime_error &error) {
        report.Fail(name, error.what());
      }
      // Counted once the image itself was read, whether or not its checks passed; only the OK line
      // prints it.
      ++checked;
    }
  }
  for (const board::PlatformModule &expected : drivers) {
    std::string name = expected.name;
    if (std::optional<PeImage> image = inspect(name, dxeDir / (name + ".efi"), report)) {
      try {
        CheckDxe(name, *image, dxeDir / "second-base" / (name + ".efi"), report);
        CheckDebugLink(name, *image, dxeDir / "debug" / (name + ".efi"), report);
      } catch (const std::runtime_error &error) {
        report.Fail(name, error.what());
      }
      ++checked;
    }
  }
  // Any failure, including a missing image, makes the status 1.
  if (report.Failures() != 0) {
    std::cout << "ImageCheck: " << report.Failures() << " failure(s)\n";
    return 1;
  }
  std::cout << "ImageCheck: OK: " << checked << " images (" << peims.size() << " execute-in-place PE32, "
            << drivers.size() << " relocatable PE32+ with every absolute address relocated)\n";
  return 0;
}

} // namespace imagecheck
