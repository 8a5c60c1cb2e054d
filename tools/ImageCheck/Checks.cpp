/*
 * Checks PE images against the rules of their phase and reports each broken rule to Report; a
 * failure does not stop the later checks. CheckPei covers 32-bit PE32 pre-memory images that
 * execute in place at a fixed flash address. CheckDxe covers 64-bit PE32+ drivers that must be
 * relocatable. Both start with checkCommon and checkMachine and then add the rules of their own
 * phase, so one bad image can produce many failures.
 */
#include "Checks.h"

#include "FloatingPointScan.h"
#include "Formatting.h"
#include "RelocationProof.h"
#include "Text.h"

#include <array>
#include <string_view>

namespace imagecheck {

using board::Hex;
using pecoff::DataDirectoryEntry;
using pecoff::DirectoryIndex;
using pecoff::PeImage;
using pecoff::Section;

namespace {

constexpr uint64_t kSubsystemEfiBootServiceDriver = 11;

// Properties every image has: a boot-services driver that neither imports nor exports
// anything (nothing would resolve them) and needs no thread-local storage.
void checkCommon(const std::string &name, const PeImage &image, Report &report) {
  if (image.Subsystem() != kSubsystemEfiBootServiceDriver) {
    report.Fail(name, "subsystem is " + std::to_string(image.Subsystem()) + ", expected " +
                          std::to_string(kSubsystemEfiBootServiceDriver) + " (EFI boot service driver)");
  }
  struct Forbidden {
    DirectoryIndex directory;
    std::string_view description;
  };
  // Each directory that is Present() is its own failure, and the message gives its RVA and size.
  constexpr std::array<Forbidden, 6> kForbidden = {{
      {DirectoryIndex::Import, "an import directory"},
      {DirectoryIndex::ImportAddressTable, "an import address table"},
      {DirectoryIndex::Export, "an export directory"},
      {DirectoryIndex::DelayImport, "a delay-import directory"},
      {DirectoryIndex::BoundImport, "a bound-import directory"},
      {DirectoryIndex::Tls, "a TLS directory"},
  }};
  for (const Forbidden &forbidden : kForbidden) {
    const DataDirectoryEntry directory = image.DataDirectory(forbidden.directory);
    if (directory.Present()) {
      report.Fail(name, "has " + std::string(forbidden.description) + " (RVA " + Hex(directory.rva) +
                            ", size " + Hex(directory.size) + "); firmware images link nothing at load time");
    }
  }
}

// The machine and the optional-header format an image of its phase must have.
void checkMachine(const std::string &name, const PeImage &image, uint16_t machine, bool pe32Plus,
                  Report &report) {
  // The machine and the header format are checked separately, so an image wrong on both gets two
  // failures.
  if (image.Machine() != machine) {
    report.Fail(name, "machine is " + pecoff::MachineName(image.Machine()) + " (" + Hex(image.Machine()) +
                          "), expected " + pecoff::MachineName(machine) + " (" + Hex(machine) + ")");
  }
  if (image.IsPe32Plus() != pe32Plus) {
    report.Fail(name,
                "optional header is " + FormatName(image) + ", expected " + (pe32Plus ? "PE32+" : "PE32"));
  }
}

} // namespace

void CheckPei(const std::string &name, const PeImage &image, uint64_t flashBase, Report &report) {
  checkCommon(name, image, report);
  checkMachine(name, image, pecoff::kMachineI386, false, report);
  // The expected base comes from the caller; any difference at all fails, since this image is
  // never moved.
  if (image.ImageBase() != flashBase) {
    report.Fail(name, "image base is " + Hex(image.ImageBase()) + ", expected its flash address " +
                          Hex(flashBase) + " (" + name + "'s line in Platform/Modules.cmake)");
  }
  // Four relocation rules follow: relocations stripped, DYNAMIC_BASE clear, no base-relocation
  // directory and no .reloc section. Each is reported on its own.
  if ((image.FileCharacteristics() & pecoff::kFileRelocsStripped) == 0) {
    report.Fail(name, "IMAGE_FILE_RELOCS_STRIPPED is clear: the image must run only at its flash address "
                      "(link with /fixed)");
  }
  if ((image.DllCharacteristics() & pecoff::kDllDynamicBase) != 0) {
    report.Fail(name, "DYNAMIC_BASE is set: an execute-in-place image cannot be moved");
  }
  if (const DataDirectoryEntry relocations = image.DataDirectory(DirectoryIndex::BaseRelocation);
      relocations.Present()) {
    report.Fail(name, "has a base-relocation directory (RVA " + Hex(relocations.rva) + ", size " +
                          Hex(relocations.size) + "): an execute-in-place image is never relocated");
  }
  for (const Section &section : image.Sections()) {
    if (section.name == ".reloc") {
      report.Fail(name, "has a .reloc section: an execute-in-place image is never relocated");
    }
  }
  // Equal alignments, plus each section's RVA matching its file offset, make the file bytes a copy
  // of the image in memory. For example, a section at RVA 0x1000 must also be at file offset
  // 0x1000.
  if (image.SectionAlignment() != image.FileAlignment()) {
    report.Fail(name, "section alignment " + Hex(image.SectionAlignment()) + " differs from file alignment " +
                          Hex(image.FileAlignment()) +
                          ": the image in flash would not be laid out as in memory");
  }
  for (const Section &section : image.Sections()) {
    if (section.virtualAddress != section.pointerToRawData) {
      report.Fail(name, "section " + pecoff::Printable(section.name) + " is at RVA " +
                            Hex(section.virtualAddress) + " but at file offset " +
                            Hex(section.pointerToRawData) +
                            ": it would not be where the code expects it in flash");
    } else if (section.virtualSize > section.rawDataSize) {
      report.Fail(name, "section " + pecoff::Printable(section.name) + " is " + Hex(section.virtualSize) +
                            " bytes in memory but only " + Hex(section.rawDataSize) +
                            " in the file: the rest does not exist in flash");
    }
    // This is checked for every section, whatever the checks above found.
    if ((section.characteristics & pecoff::kSectionMemWrite) != 0) {
      report.Fail(name, "section " + pecoff::Printable(section.name) +
                            " is writable (IMAGE_SCN_MEM_WRITE): an image executing in "
                            "place from flash cannot be written to");
    }
  }
  CheckNoFloatingPoint(name, image, report);
}

void CheckDxe(const std::string &name, const PeImage &image, const std::filesystem::path &secondPath,
              Report &report) {
  checkCommon(name, image, report);
  checkMachine(name, image, pecoff::kMachineAmd64, true, report);
  if ((image.FileCharacteristics() & pecoff::kFileRelocsStripped) != 0) {
    report.Fail(name,
                "IMAGE_FILE_RELOCS_STRIPPED is set: the driver could not be loaded anywhere but its base");
  }
  // These two flags are the reverse of CheckPei's rules: a driver must keep its relocation
  // information and allow a dynamic base.
  if ((image.DllCharacteristics() & pecoff::kDllDynamicBase) == 0) {
    report.Fail(name, "DYNAMIC_BASE is clear: the driver must be relocatable");
  }
  // A driver without a base-relocation directory holds no absolute address (the
  // second-base comparison below proves it) and loads anywhere as it is.
  CheckRelocationsCoverAddresses(name, image, secondPath, report);
}

} // namespace imagecheck
