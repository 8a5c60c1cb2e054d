/*
 * Proves that a relocatable image's base relocations cover every absolute address in it, by
 * comparing it with the same image linked at a second base. Each byte that differs between the two
 * links must be explained by a header field that records the base or by a DIR64 relocation whose
 * 8-byte field moves by exactly the base delta. On the way, relocations of another type, outside
 * section data or listed twice are collected, and every failure kind becomes one report line.
 */
#include "RelocationProof.h"

#include "Formatting.h"
#include "Text.h"

#include <cstdint>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace imagecheck {

using board::Hex;
using pecoff::PeImage;
using pecoff::Section;

namespace {

// File offsets, relative to the start of the optional header, of the fields whose
// value depends on the base an image is linked at.
constexpr uint64_t kCheckSumOffset = 64;
constexpr uint64_t kCheckSumSize = 4;
// ImageBase is 4 bytes at 28 in PE32 but 8 bytes at 24 in PE32+, which has no BaseOfData field;
// the checksum sits at 64 in both.
constexpr uint64_t kPe32ImageBaseOffset = 28;
constexpr uint64_t kPe32ImageBaseSize = 4;
constexpr uint64_t kPe32PlusImageBaseOffset = 24;
constexpr uint64_t kPe32PlusImageBaseSize = 8;
// Size of the field a DIR64 base relocation fixes up.
constexpr uint64_t kDir64Size = 8;

// The section whose file-backed bytes hold [rva, rva + size), if any.
const Section *sectionHolding(const PeImage &image, uint64_t rva, uint64_t size) {
  for (const Section &section : image.Sections()) {
    // Only file-backed bytes count, since a field in the zero-filled tail has nothing in the file
    // to compare; the 64-bit sum cannot wrap.
    if (rva >= section.virtualAddress &&
        rva + size <= uint64_t{section.virtualAddress} + section.FileBackedSize()) {
      return &section;
    }
  }
  return nullptr;
}

// The section whose raw data contains the file offset, if any.
const Section *sectionAtOffset(const PeImage &image, uint64_t offset) {
  for (const Section &section : image.Sections()) {
    // Sections without raw data are skipped, so an offset in the headers or past every section
    // gives nullptr.
    if (section.rawDataSize != 0 && offset >= section.pointerToRawData &&
        offset < uint64_t{section.pointerToRawData} + section.rawDataSize) {
      return &section;
    }
  }
  return nullptr;
}

} // namespace

void CheckRelocationsCoverAddresses(const std::string &name, const PeImage &image, const fs::path &secondPath,
                                    Report &report) {
  if (!fs::is_regular_file(secondPath)) {
    report.Fail(name, "missing second-base link " + secondPath.string() + " to prove the base relocations");
    return;
  }
  CompareWithSecondBase(name, image, PeImage::Read(secondPath), report);
}

void CompareWithSecondBase(const std::string &name, const PeImage &image, const PeImage &second,
                           Report &report) {
  // Unsigned: a lower second base wraps the delta, and after - before wraps the same way, so
  // either order of bases works.
  uint64_t delta = second.ImageBase() - image.ImageBase();
  if (delta == 0) {
    report.Fail(name, "second-base link has the same image base " + Hex(image.ImageBase()) +
                          ", so comparing them proves nothing");
    return;
  }
  const std::vector<uint8_t> &first = image.Bytes();
  const std::vector<uint8_t> &moved = second.Bytes();
  // The byte-by-byte comparison needs each file offset to mean the same place in both links.
  if (first.size() != moved.size()) {
    report.Fail(name, "links at " + Hex(image.ImageBase()) + " and " + Hex(second.ImageBase()) +
                          " differ in size (" + std::to_string(first.size()) + " and " +
                          std::to_string(moved.size()) + " bytes): a base-independent layout was expected");
    return;
  }
  // One flag per file byte, set for each byte a header field or relocation accounts for.
  std::vector<bool> explained(first.size(), false);
  auto explain = [&](uint64_t offset, uint64_t size) {
    for (uint64_t index = offset; index < offset + size && index < explained.size(); ++index) {
      explained[index] = true;
    }
  };
  // Header fields that record the base: ImageBase and the checksum over the file.
  bool pe32 = !image.IsPe32Plus();
  explain(image.OptionalHeaderOffset() + (pe32 ? kPe32ImageBaseOffset : kPe32PlusImageBaseOffset),
          pe32 ? kPe32ImageBaseSize : kPe32PlusImageBaseSize);
  explain(image.OptionalHeaderOffset() + kCheckSumOffset, kCheckSumSize);

  std::vector<std::string> badTypes;
  std::vector<std::string> outside;
  std::vector<std::string> repeated;
  std::vector<std::string> wrongDelta;
  std::set<uint64_t> fieldsSeen;
  for (const pecoff::BaseRelocation &relocation : image.Relocations()) {
    if (relocation.type == pecoff::kRelocationAbsolute) {
      continue; // padding that ends a block on a four-byte boundary
    }
    if (relocation.type != pecoff::kRelocationDir64) {
      badTypes.push_back(pecoff::RelocationTypeName(relocation.type) + " at RVA " + Hex(relocation.rva));
      continue;
    }
    const Section *section = sectionHolding(image, relocation.rva, kDir64Size);
    if (section == nullptr) {
      outside.push_back("RVA " + Hex(relocation.rva));
      continue;
    }
    // The RVA is recorded only once its section is found; a repeat is reported and not checked
    // again.
    if (!fieldsSeen.insert(relocation.rva).second) {
      repeated.push_back("RVA " + Hex(relocation.rva) + " in " + pecoff::Printable(section->name));
      continue;
    }
    // Example: RVA 0x1010 in a section at RVA 0x1000 with raw data at 0x400 reads file offset
    // 0x410; sectionHolding already proved all 8 bytes are in the file.
    uint64_t offset = relocation.rva - section->virtualAddress + section->pointerToRawData;
    uint64_t before = 0;
    uint64_t after = 0;
    for (uint64_t index = 0; index < kDir64Size; ++index) {
      before |= static_cast<uint64_t>(first[offset + index]) << (8 * index);
      after |= static_cast<uint64_t>(moved[offset + index]) << (8 * index);
    }
    if (after - before != delta) {
      wrongDelta.push_back("RVA " + Hex(relocation.rva) + " in " + pecoff::Printable(section->name) + " (" +
                           Hex(before) + " -> " + Hex(after) + ")");
    }
    // Marked even when the delta was wrong, so that field is reported once as a wrong delta, not
    // again as unexplained.
    explain(offset, kDir64Size);
  }

  // Differing bytes no relocation explains, gathered into runs for the message.
  std::vector<std::string> unexplained;
  for (uint64_t offset = 0; offset < first.size(); ++offset) {
    if (first[offset] == moved[offset] || explained[offset]) {
      continue;
    }
    // The run grows while bytes keep differing unexplained; an equal or explained byte, or the
    // file's end, stops it.
    uint64_t end = offset + 1;
    while (end < first.size() && first[end] != moved[end] && !explained[end]) {
      ++end;
    }
    std::string place;
    if (const Section *section = sectionAtOffset(image, offset)) {
      place = "RVA " + Hex(offset - section->pointerToRawData + section->virtualAddress) + " in " +
              pecoff::Printable(section->name);
    } else {
      place = "file offset " + Hex(offset) + (offset < image.SizeOfHeaders() ? " in the headers" : "");
    }
    unexplained.push_back(place + " (" + std::to_string(end - offset) + " byte(s))");
    // The loop's ++offset then also skips byte end, which is already known not to start a run.
    offset = end;
  }

  std::string bases = Hex(image.ImageBase()) + " and " + Hex(second.ImageBase());
  // Each list is cut to kListedPlaces places by ListPlaces.
  if (!badTypes.empty()) {
    report.Fail(name, "base relocations of a type other than DIR64 or ABSOLUTE: " + ListPlaces(badTypes));
  }
  if (!outside.empty()) {
    report.Fail(name,
                "DIR64 relocations outside the file-backed data of any section: " + ListPlaces(outside));
  }
  if (!repeated.empty()) {
    report.Fail(name, "DIR64 relocations listed twice (the loader would add the delta twice): " +
                          ListPlaces(repeated));
  }
  if (!wrongDelta.empty()) {
    report.Fail(name, "DIR64 fields that do not move by the base delta " + Hex(delta) +
                          " between the links at " + bases + ": " + ListPlaces(wrongDelta));
  }
  if (!unexplained.empty()) {
    report.Fail(name, "bytes that change between the links at " + bases +
                          " without a DIR64 relocation (absolute addresses the loader would not fix up): " +
                          ListPlaces(unexplained));
  }
}

} // namespace imagecheck
