// What the loaders rely on in an image of each phase. Each failed property is one line of
// the report: "<image>: <what is wrong>".
#pragma once

#include "PeImage.h"
#include "Report.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace imagecheck {

// A pre-memory image: an IA32 PE32 boot-services driver that links nothing at load time
// and executes in place at its flash address (fixed there, laid out in the file as in
// memory, nothing writable), with no x87/MMX/SSE instruction in its code.
void CheckPei(const std::string &name, const pecoff::PeImage &image, uint64_t flashBase, Report &report);

// A boot-services driver: an X64 PE32+ boot-services driver that links nothing at load
// time and loads at whatever address the DXE core allocates, proven against its link at a
// second base (`secondPath`).
void CheckDxe(const std::string &name, const pecoff::PeImage &image, const std::filesystem::path &secondPath,
              Report &report);

} // namespace imagecheck
