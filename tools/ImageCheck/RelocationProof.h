// Proves that a boot-services driver can be loaded anywhere: the driver linked at its own
// base is compared with the same objects linked at a second base. The loader adds the
// base delta to each DIR64 field and changes nothing else, so the two files must differ
// exactly in the DIR64 fields, by exactly the delta, apart from the header fields that
// record the base. A byte that changes anywhere else is an absolute address the loader
// would leave pointing at the old base.
#pragma once

#include "PeImage.h"
#include "Report.h"

#include <filesystem>
#include <string>

namespace imagecheck {

// Reads the second-base link at `secondPath` (its absence is a failure; a file the reader
// refuses throws pecoff::ImageError) and compares the two links.
void CheckRelocationsCoverAddresses(const std::string &name, const pecoff::PeImage &image,
                                    const std::filesystem::path &secondPath, Report &report);

// The comparison of the two links, each failed property one line of the report.
void CompareWithSecondBase(const std::string &name, const pecoff::PeImage &image,
                           const pecoff::PeImage &second, Report &report);

} // namespace imagecheck
