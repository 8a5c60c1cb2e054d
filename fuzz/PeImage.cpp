// PeImage (64 bits): the project's PE/COFF reader (Board/Emulator/PeCoff) over any file:
// its checks of the headers, the sections and the base relocations, then, for a file it
// takes, the layout a loader makes of it and its relocation to another base.
//
// The input: 8 bytes of the base to relocate to, then the file.
//
// Invariants, beside the sanitizers': a file is read or refused with an ImageError (one
// line naming the file), never with another failure; a file that is read has every
// section in the image, the entry point in a code section and every base relocation's
// field in the image; its layout (of an image no larger than the flash, the largest
// place the board's loaders put one) is SizeOfImage bytes with the headers and each
// section's file-backed bytes where the loader puts them and zeros elsewhere; a
// relocation to another base changes no byte outside the fields of its base
// relocations, or is refused and leaves the layout as it was.
#include <cstring>
#include <optional>
#include <vector>

#include "FuzzInput.h"
#include "PeImage.h"

namespace {

constexpr uint32_t kLargestPlace = 0x01000000;

unsigned FieldWidth(uint8_t type) {
  switch (type) {
  case pecoff::kRelocationDir64:
    return 8;
  case pecoff::kRelocationHighLow:
    return 4;
  case pecoff::kRelocationHigh:
  case pecoff::kRelocationLow:
  case pecoff::kRelocationHighAdj:
    return 2;
  default:
    return 0;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint64_t newBase = in.Number<uint64_t>();
  const std::vector<uint8_t> file = in.Rest();

  std::optional<pecoff::PeImage> image;
  try {
    image.emplace(pecoff::PeImage::Parse("fuzz.efi", file));
  } catch (const pecoff::ImageError &refused) {
    const std::string what = refused.what();
    FUZZ_CHECK(what.rfind("fuzz.efi: ", 0) == 0 && what.find('\n') == std::string::npos,
               "a refusal that is not one line naming the file: " + what);
    return 0;
  } catch (const std::exception &failure) {
    FUZZ_CHECK(false, std::string("the reader failed otherwise than by refusing: ") + failure.what());
  }

  const uint32_t imageSize = image->SizeOfImage();
  FUZZ_CHECK(image->SizeOfHeaders() <= imageSize && image->SizeOfHeaders() <= file.size(),
             "the headers lie outside the image or the file");
  for (const pecoff::Section &section : image->Sections()) {
    FUZZ_CHECK(uint64_t{section.virtualAddress} + section.MemorySize() <= imageSize,
               "a section outside the image");
    FUZZ_CHECK(section.FileBackedSize() == 0 ||
                   uint64_t{section.pointerToRawData} + section.FileBackedSize() <= file.size(),
               "a section's data outside the file");
  }
  const pecoff::Section *entry = image->SectionContaining(image->EntryPointRva());
  FUZZ_CHECK(entry != nullptr && entry->IsCode(), "the entry point lies outside every code section");
  for (const pecoff::BaseRelocation &relocation : image->Relocations()) {
    FUZZ_CHECK(uint64_t{relocation.rva} + FieldWidth(relocation.type) <= imageSize,
               "a base relocation's field outside the image");
  }

  // The board's loaders lay out only an image that fits its place, the flash (16 MiB) or
  // a driver's slot, and refuse a larger one before: nor does this target lay it out, or
  // map its fields (a map of a SizeOfImage of gigabytes made every input take 600 MB).
  if (imageSize > kLargestPlace) {
    return 0;
  }
  std::vector<bool> field(imageSize, false);
  for (const pecoff::BaseRelocation &relocation : image->Relocations()) {
    for (unsigned index = 0; index < FieldWidth(relocation.type); index++) {
      field[relocation.rva + index] = true;
    }
  }
  std::vector<uint8_t> layout = image->Layout();
  FUZZ_CHECK(layout.size() == imageSize, "the layout is not SizeOfImage bytes");
  std::vector<uint8_t> expected(imageSize, 0);
  std::memcpy(expected.data(), file.data(), image->SizeOfHeaders());
  for (const pecoff::Section &section : image->Sections()) {
    if (section.FileBackedSize() != 0) {
      std::memcpy(expected.data() + section.virtualAddress, file.data() + section.pointerToRawData,
                  section.FileBackedSize());
    }
  }
  FUZZ_CHECK(layout == expected, "the layout is not the headers and the sections' bytes where they belong");

  std::vector<uint8_t> relocated = layout;
  try {
    image->Relocate(relocated, newBase);
  } catch (const pecoff::ImageError &refused) {
    FUZZ_CHECK(relocated == layout, "a refused relocation changed the layout");
    return 0;
  }
  for (size_t index = 0; index < imageSize; index++) {
    FUZZ_CHECK(field[index] || relocated[index] == layout[index],
               "a byte outside every relocated field changed");
  }
  return 0;
}
