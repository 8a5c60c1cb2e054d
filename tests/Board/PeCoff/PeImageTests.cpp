// The PE/COFF reader on the real images of the firmware builds, on patched copies of
// them that it must refuse, and on a small image made here where the real ones have
// nothing to show (HIGHLOW relocations).
#include "PeImage.h"
#include "PlatformModules.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pecoff::ImageError;
using pecoff::PeImage;

// Directories come from the PECOFF_TEST_* build macros. The x64 directory also holds a
// "second-base" subdirectory with a second link of the same driver at another image base.
const fs::path kIa32Images = PECOFF_TEST_IA32_IMAGES;
const fs::path kX64Images = PECOFF_TEST_X64_IMAGES;

// Reads in host byte order through memcpy, so an unaligned offset works. The caller must keep at +
// 4 within bytes, because nothing here checks it.
uint32_t Get32(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}
uint16_t Get16(const std::vector<uint8_t> &bytes, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}
// Writes in host byte order through memcpy. The caller must keep at + 4 within bytes; Put16 and
// Put64 below follow the same rule with 2 and 8 bytes.
void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}
void Put16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  std::memcpy(bytes.data() + at, &value, 2);
}
void Put64(std::vector<uint8_t> &bytes, size_t at, uint64_t value) {
  std::memcpy(bytes.data() + at, &value, 8);
}
// A value as the reader's messages show it: "0x" and upper-case hex digits.
using board::Hex;

// Where the headers of an image are, found the way a patch tool would find them.
struct Places {
  // The 32-bit value at 0x3C gives the offset of "PE\0\0", and the COFF file header starts 4 bytes
  // after it. The optional header follows the 20-byte file header. Its data directories start 112
  // bytes in for magic 0x20B (PE32+) and 96 bytes in otherwise. The section table starts after
  // SizeOfOptionalHeader, which is read at file header + 16. Example: 0x40 at 0x3C gives
  // fileHeader 0x44, optional 0x58, and directories 0xB8 for PE32.
  explicit Places(const std::vector<uint8_t> &bytes)
      : fileHeader(Get32(bytes, 0x3C) + 4), optional(fileHeader + 20),
        directories(optional + (Get16(bytes, optional) == 0x20B ? 112 : 96)),
        sectionTable(optional + Get16(bytes, fileHeader + 16)) {}
  // Each section header is 40 bytes, and each data-directory entry below is 8 bytes (a 32-bit RVA,
  // then a 32-bit size).
  size_t Section(size_t index) const { return sectionTable + 40 * index; }
  size_t Directory(size_t index) const { return directories + 8 * index; }
  size_t fileHeader;
  size_t optional;
  size_t directories;
  size_t sectionTable;
};

// Offsets in the optional header and a section header.
constexpr size_t kEntryPoint = 16;
// This and kEntryPoint are offsets within the optional header. The next three are offsets within a
// 40-byte section header.
constexpr size_t kSizeOfImage = 56;
constexpr size_t kVirtualSize = 8;
constexpr size_t kVirtualAddress = 12;
constexpr size_t kPointerToRawData = 20;
// This is an index among the data directories, not a byte offset: the base-relocation RVA lies at
// Directory(5) and its size 4 bytes after it.
constexpr size_t kBaseRelocationDirectory = 5;

// The bytes come from a file the reader has accepted, so every patched copy starts from a valid
// image.
std::vector<uint8_t> FileBytes(const fs::path &path) {
  return PeImage::Read(path).Bytes();
}

// The message of the refusal of `bytes`, or "" if they are accepted.
std::string Refusal(const std::string &name, std::vector<uint8_t> bytes) {
  // The bytes are moved into Parse. Only ImageError is caught; any other exception reaches the
  // test framework as an error.
  try {
    PeImage::Parse(name, std::move(bytes));
  } catch (const ImageError &error) {
    return error.what();
  }
  return "";
}

// The IA32 pre-memory module is linked at its flash base (taken from the platform module table)
// with relocations stripped. The x64 driver is linked at base 0 and marked for a dynamic base.
TEST(PeImage, ReadsTheHeadersOfBothFormats) {
  PeImage pei = PeImage::Read(kIa32Images / "BmcBoardTag.efi");
  EXPECT_EQ(pei.Machine(), pecoff::kMachineI386);
  EXPECT_EQ(pecoff::MachineName(pei.Machine()), "IA32");
  EXPECT_FALSE(pei.IsPe32Plus());
  const board::PlatformModule *bmcBoardTag = board::FindModule("BmcBoardTag");
  ASSERT_NE(bmcBoardTag, nullptr);
  EXPECT_EQ(pei.ImageBase(), bmcBoardTag->flashBase);
  EXPECT_EQ(pei.FileCharacteristics() & pecoff::kFileRelocsStripped, pecoff::kFileRelocsStripped);
  EXPECT_FALSE(pei.DataDirectory(pecoff::DirectoryIndex::BaseRelocation).Present());
  EXPECT_TRUE(pei.Relocations().empty());

  PeImage dxe = PeImage::Read(kX64Images / "RebootLoopDxe.efi");
  EXPECT_EQ(dxe.Machine(), pecoff::kMachineAmd64);
  EXPECT_EQ(pecoff::MachineName(dxe.Machine()), "X64");
  EXPECT_TRUE(dxe.IsPe32Plus());
  EXPECT_EQ(dxe.ImageBase(), 0u);
  EXPECT_EQ(dxe.DllCharacteristics() & pecoff::kDllDynamicBase, pecoff::kDllDynamicBase);

  // Both links: /subsystem:efi_boot_service_driver /filealign:32, sixteen directories.
  // The pre-memory image lies in memory as in the file (/align:32: the headers end
  // where the first section starts); the driver's sections each start a page (/align:4096).
  for (const PeImage *image : {&pei, &dxe}) {
    SCOPED_TRACE(image->Name());
    // The two images differ only in section alignment. Example: a SizeOfHeaders of 0x2A0 puts
    // .text at 0x2A0 when the alignment is 32, and at 0x1000 when it is 4096.
    const uint32_t alignment = image == &pei ? 32u : 4096u;
    EXPECT_EQ(image->Subsystem(), 11);
    EXPECT_EQ(image->SectionAlignment(), alignment);
    EXPECT_EQ(image->FileAlignment(), 32u);
    EXPECT_EQ(image->NumberOfDataDirectories(), 16u);
    // Index 16 lies past the sixteen declared directories, and the test expects it to read as an
    // empty entry rather than fail.
    EXPECT_EQ(image->DataDirectory(16).rva, 0u);
    // Checks the reader's offset against the one Places finds on its own from the raw bytes.
    EXPECT_EQ(image->OptionalHeaderOffset(), Places(image->Bytes()).optional);
    ASSERT_FALSE(image->Sections().empty());
    EXPECT_EQ(image->Sections().front().name, ".text");
    EXPECT_EQ(image->Sections().front().virtualAddress,
              (image->SizeOfHeaders() + alignment - 1) / alignment * alignment);
    for (const pecoff::Section &section : image->Sections()) {
      EXPECT_EQ(section.virtualAddress % alignment, 0u) << section.name;
    }
    // The entry point must resolve to a section, and that section must be .text.
    const pecoff::Section *entry = image->SectionContaining(image->EntryPointRva());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, ".text");
  }
}

TEST(PeImage, ListsEveryBaseRelocationEntry) {
  PeImage dxe = PeImage::Read(kX64Images / "RebootLoopDxe.efi");
  const pecoff::DataDirectoryEntry directory = dxe.DataDirectory(pecoff::DirectoryIndex::BaseRelocation);
  ASSERT_TRUE(directory.Present());
  size_t dir64 = 0;
  for (const pecoff::BaseRelocation &relocation : dxe.Relocations()) {
    // An x64 driver is expected to carry only DIR64 fixups and ABSOLUTE entries, which pad a block
    // and patch nothing.
    ASSERT_TRUE(relocation.type == pecoff::kRelocationDir64 || relocation.type == pecoff::kRelocationAbsolute)
        << pecoff::RelocationTypeName(relocation.type) << " at " << relocation.rva;
    // The bool adds 0 or 1, so this counts the DIR64 entries.
    dir64 += relocation.type == pecoff::kRelocationDir64;
  }
  EXPECT_GT(dir64, 0u);
  // Each block is an 8-byte header and 2-byte entries: with every entry listed, the
  // entries fill the directory apart from the block headers.
  const std::vector<uint8_t> layout = dxe.Layout();
  size_t blocks = 0;
  // Walks the blocks in the laid-out image, since the directory RVA is a memory address. Each
  // block's SizeOfBlock, at offset 4 of its header, steps to the next block.
  for (size_t offset = 0; offset < directory.size; offset += Get32(layout, directory.rva + offset + 4)) {
    ++blocks;
  }
  // Example: two blocks with 10 and 6 entries give 16 * 2 + 2 * 8 = 48 bytes, the directory size.
  EXPECT_EQ(dxe.Relocations().size() * 2 + blocks * 8, directory.size);
}

TEST(PeImage, LaysOutHeadersAndSectionsAtTheirAddresses) {
  PeImage dxe = PeImage::Read(kX64Images / "RebootLoopDxe.efi");
  std::vector<uint8_t> layout = dxe.Layout();
  ASSERT_EQ(layout.size(), dxe.SizeOfImage());
  const std::vector<uint8_t> &file = dxe.Bytes();
  // The headers are copied unchanged to offset 0 of the layout.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + dxe.SizeOfHeaders(), layout.begin()));
  bool sawZeroFill = false;
  for (const pecoff::Section &section : dxe.Sections()) {
    SCOPED_TRACE(section.name);
    auto inMemory = layout.begin() + section.virtualAddress;
    // Only FileBackedSize bytes of each section come from the file, placed at its virtual address.
    EXPECT_TRUE(
        std::equal(inMemory, inMemory + section.FileBackedSize(), file.begin() + section.pointerToRawData));
    // What the file does not hold is zero (.data of this driver is all uninitialised).
    for (uint32_t offset = section.FileBackedSize(); offset < section.MemorySize(); ++offset) {
      EXPECT_EQ(layout[section.virtualAddress + offset], 0) << "offset " << offset;
      sawZeroFill = true;
    }
  }
  // At least one byte was zero-filled, so the loop above actually checked something.
  EXPECT_TRUE(sawZeroFill);
}

// The driver's layout relocated to the base of its second link is that link's layout,
// and the other way round; only the header field that records the base differs.
TEST(PeImage, RelocatedLayoutIsTheLayoutOfTheLinkAtThatBase) {
  PeImage first = PeImage::Read(kX64Images / "RebootLoopDxe.efi");
  PeImage second = PeImage::Read(kX64Images / "second-base" / "RebootLoopDxe.efi");
  ASSERT_NE(first.ImageBase(), second.ImageBase());
  // In PE32+ the 8-byte ImageBase field sits 24 bytes into the optional header. PE32 keeps a
  // 4-byte ImageBase at offset 28, as MakePe32 writes it.
  const size_t imageBaseField = first.OptionalHeaderOffset() + 24;
  // Writes the target's base into the header field first, so a difference in that field alone does
  // not count. After that, every other byte must match the target's own layout.
  auto sameBut = [&](std::vector<uint8_t> relocated, const PeImage &target) {
    std::vector<uint8_t> expected = target.Layout();
    EXPECT_NE(relocated, expected) << "the layouts differ only in the image base: nothing was relocated";
    Put64(relocated, imageBaseField, target.ImageBase());
    return relocated == expected;
  };
  std::vector<uint8_t> up = first.Layout();
  // Relocate patches the layout in place, from the image's own base to the base given.
  first.Relocate(up, second.ImageBase());
  EXPECT_TRUE(sameBut(up, second));
  std::vector<uint8_t> down = second.Layout();
  second.Relocate(down, first.ImageBase());
  EXPECT_TRUE(sameBut(down, first));
}

// A PE32 image made here: .text at RVA 0x1000 holding absolute addresses, .reloc at
// 0x2000 with one block for the .text page.
std::vector<uint8_t> MakePe32(uint32_t base, const std::vector<uint16_t> &entries) {
  // The file is 0x600 bytes in three 0x200-byte parts: headers, .text raw data at 0x200, and
  // .reloc raw data at 0x400.
  std::vector<uint8_t> bytes(0x600, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The PE signature goes at 0x40, so the file header is at 0x44, the optional header at 0x58 and
  // the section table at 0x138.
  Put32(bytes, 0x3C, 0x40);
  std::memcpy(bytes.data() + 0x40, "PE\0\0", 4);
  const size_t file = 0x44, optional = file + 20, sections = optional + 96 + 16 * 8;
  Put16(bytes, file, pecoff::kMachineI386);
  // NumberOfSections is 2, and SizeOfOptionalHeader is 96 + 16 * 8 = 224, the PE32 fields plus
  // sixteen directories.
  Put16(bytes, file + 2, 2);
  Put16(bytes, file + 16, 96 + 16 * 8);
  Put16(bytes, optional, 0x10B);
  Put32(bytes, optional + kEntryPoint, 0x1000);
  // In PE32, ImageBase is a 4-byte field at offset 28.
  Put32(bytes, optional + 28, base);
  Put32(bytes, optional + 32, 0x1000); // section alignment
  Put32(bytes, optional + 36, 0x200);  // file alignment
  Put32(bytes, optional + kSizeOfImage, 0x3000);
  Put32(bytes, optional + 60, 0x200); // size of headers
  // Subsystem 11 and NumberOfRvaAndSizes 16 match what the real images show in the first test.
  Put16(bytes, optional + 68, 11);
  Put32(bytes, optional + 92, 16);
  // The directory holds exactly one block. Example: three entries give 8 + 3 * 2 = 14 bytes.
  const uint32_t blockSize = static_cast<uint32_t>(8 + 2 * entries.size());
  Put32(bytes, optional + 96 + 8 * kBaseRelocationDirectory, 0x2000);
  Put32(bytes, optional + 96 + 8 * kBaseRelocationDirectory + 4, blockSize);
  // Writes one header: the name (at most 8 bytes, the rest left zero), VirtualSize,
  // VirtualAddress, a SizeOfRawData of 0x200 at offset 16, PointerToRawData, and Characteristics
  // at offset 36.
  auto section = [&](size_t index, const char *name, uint32_t rva, uint32_t size, uint32_t raw,
                     uint32_t flags) {
    size_t at = sections + 40 * index;
    std::memcpy(bytes.data() + at, name, std::strlen(name));
    Put32(bytes, at + kVirtualSize, size);
    Put32(bytes, at + kVirtualAddress, rva);
    Put32(bytes, at + 16, 0x200);
    Put32(bytes, at + kPointerToRawData, raw);
    Put32(bytes, at + 36, flags);
  };
  section(0, ".text", 0x1000, 0x200, 0x200, pecoff::kSectionCntCode | pecoff::kSectionMemExecute);
  // VirtualSize is only the block size, while the file reserves 0x200 bytes for it.
  section(1, ".reloc", 0x2000, blockSize, 0x400,
          pecoff::kSectionCntInitializedData | pecoff::kSectionMemDiscardable);
  // File offset 0x210 lies at RVA 0x1000 + 0x10 = 0x1010 once laid out.
  Put32(bytes, 0x200 + 0x10, base + 0x1100); // an absolute address in .text
  // With a delta of 0x100000, 0xFFFFFFF0 + 0x100000 carries past 32 bits.
  Put32(bytes, 0x200 + 0x20, 0xFFFFFFF0);    // one that wraps when moved up
  // The block header at RVA 0x2000 names page RVA 0x1000 and gives the same size as the directory.
  Put32(bytes, 0x400, 0x1000);
  Put32(bytes, 0x404, blockSize);
  for (size_t index = 0; index < entries.size(); ++index) {
    // Each 16-bit entry holds the type in its top 4 bits and the offset within the page in its low
    // 12 bits.
    Put16(bytes, 0x408 + 2 * index, entries[index]);
  }
  return bytes;
}

// Example: HighLow(0x10) puts the HIGHLOW type above offset 0x10, which addresses RVA 0x1010 in
// the block's page.
constexpr uint16_t HighLow(uint16_t offset) {
  return static_cast<uint16_t>(pecoff::kRelocationHighLow << 12 | offset);
}

TEST(PeImage, AppliesHighLowRelocationsModulo32Bits) {
  // Entry 0 has type 0, which is ABSOLUTE, so it patches nothing. Moving from 0x400000 to 0x500000
  // gives a delta of 0x100000.
  PeImage image = PeImage::Parse("made.efi", MakePe32(0x400000, {HighLow(0x10), HighLow(0x20), 0}));
  ASSERT_EQ(image.Relocations().size(), 3u);
  EXPECT_EQ(image.Relocations()[2].type, pecoff::kRelocationAbsolute);
  std::vector<uint8_t> layout = image.Layout();
  std::vector<uint8_t> before = layout;
  image.Relocate(layout, 0x500000);
  // 0x401100 + 0x100000 = 0x501100.
  EXPECT_EQ(Get32(layout, 0x1010), 0x501100u);
  // 0xFFFFFFF0 + 0x100000 = 0x1000FFFF0; only the low 32 bits, 0x000FFFF0, are kept.
  EXPECT_EQ(Get32(layout, 0x1020), 0x000FFFF0u);
  Put32(before, 0x1010, 0x501100);
  Put32(before, 0x1020, 0x000FFFF0);
  // Patching the expected bytes into the unrelocated copy shows that nothing else changed,
  // including at offset 0 of the ABSOLUTE entry.
  EXPECT_EQ(layout, before) << "bytes other than the two fields changed";
}

TEST(PeImage, RelocateRefusesWhatItCannotApplyAndLeavesTheLayout) {
  // This entry addresses RVA 0x1000 + 0x30 = 0x1030.
  const uint16_t high = pecoff::kRelocationHigh << 12 | 0x30;
  PeImage image = PeImage::Parse("made.efi", MakePe32(0x400000, {HighLow(0x10), high}));
  struct Case {
    const char *what;
    std::vector<uint8_t> layout;
    uint64_t base;
    std::string message;
  };
  std::vector<uint8_t> shortLayout = image.Layout();
  // 0x1000 bytes is 4096, not the image's SizeOfImage of 0x3000.
  shortLayout.resize(0x1000);
  const Case cases[] = {
      {"a type it does not apply", image.Layout(), 0x500000,
       "made.efi: base relocation at RVA 0x1030 is of type HIGH, which is not applied"},
      {"a layout of another size", shortLayout, 0x500000, "made.efi: cannot relocate a layout of 4096 bytes"},
      {"a base beyond 32 bits", image.Layout(), 0x100000000, "made.efi: cannot load at 0x100000000"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    // The work is done on a copy, so the case's own layout remains to compare against after the
    // refusal.
    std::vector<uint8_t> layout = test.layout;
    try {
      image.Relocate(layout, test.base);
      ADD_FAILURE() << "not refused";
    } catch (const ImageError &error) {
      // The message must begin with the expected text; anything may follow it.
      EXPECT_EQ(std::string(error.what()).find(test.message), 0u) << error.what();
    }
    EXPECT_EQ(layout, test.layout);
  }
}

// Copies of a real driver, each broken in one place, and the start of the line that
// must refuse it (after "<file>: "). Every place patched and every value a message
// shows is taken from the driver itself, so the cases hold however its layout changes.
struct BadImage {
  const char *what;
  std::function<void(std::vector<uint8_t> &)> patch;
  std::string fault;
};

TEST(PeImage, RefusesBrokenImagesWithOneLineNamingFileAndFault) {
  const std::vector<uint8_t> good = FileBytes(kX64Images / "RebootLoopDxe.efi");
  const Places at(good);
  // The accepted, unpatched image supplies the sizes, sections and directory that the expected
  // messages quote.
  const PeImage image = PeImage::Parse("good", good);
  ASSERT_TRUE(image.IsPe32Plus());
  const uint32_t fileSize = static_cast<uint32_t>(good.size());
  const std::string ofFile = " (the file has " + std::to_string(fileSize) + " bytes)";
  const uint32_t sizeOfImage = image.SizeOfImage();
  const std::string ofImage = " (SizeOfImage " + Hex(sizeOfImage) + ")";
  const uint16_t optionalSize = Get16(good, at.fileHeader + 16);
  // PE32+ directories start 112 bytes into the optional header, 8 bytes each. Example: a 240-byte
  // optional header has room for (240 - 112) / 8 = 16.
  const uint32_t directoryRoom = (optionalSize - 112) / 8;

  // The sections broken: code first and data after it, the last, and one of which the
  // file holds less than the memory it takes (the rest is zero-filled).
  const std::vector<pecoff::Section> &sections = image.Sections();
  ASSERT_GE(sections.size(), 3u);
  // The roles of text and rdata are taken by position, and the assertions that follow confirm
  // them.
  const size_t text = 0, rdata = 1, last = sections.size() - 1;
  ASSERT_TRUE(sections[text].IsCode());
  ASSERT_FALSE(sections[rdata].IsCode());
  ASSERT_GT(sections[rdata].rawDataSize, 0u);
  ASSERT_GE(sections[rdata].name.size(), 4u);
  // data is the first section whose file data is shorter than the memory it takes.
  size_t data = 0;
  while (data < sections.size() && sections[data].FileBackedSize() == sections[data].MemorySize()) {
    ++data;
  }
  ASSERT_LT(data, sections.size()) << "no section is zero-filled in part";
  const uint32_t textEnd = sections[text].virtualAddress + sections[text].MemorySize();
  const uint32_t lastEnd = sections[last].virtualAddress + sections[last].MemorySize();
  const uint32_t alignment = image.SectionAlignment();
  // Example: lastEnd 0x5234 with alignment 0x1000 rounds up to 0x6000.
  const uint32_t contentEnd = (lastEnd + alignment - 1) / alignment * alignment;
  const uint32_t cutInText = sections[text].pointerToRawData + sections[text].rawDataSize / 2;
  // Cutting halfway through .text's raw data leaves the headers whole, so only the section check
  // can fail.
  ASSERT_GE(sections[text].pointerToRawData, image.SizeOfHeaders());
  // .rdata's raw data moved to run one byte past the end of the file.
  const uint32_t rdataPastEnd = fileSize - sections[rdata].rawDataSize + 1;
  // This is the RVA where the zero-filled tail of that section starts; the next line gives the
  // tail's length.
  const uint32_t zeroFilled = sections[data].virtualAddress + sections[data].FileBackedSize();
  const uint32_t zeroFilledSize = sections[data].MemorySize() - sections[data].FileBackedSize();
  // One entry more than fits between the section table and the end of the headers.
  const size_t tooManySections = (image.SizeOfHeaders() - at.sectionTable) / 40 + 1;
  const std::string withControl =
      sections[rdata].name.substr(0, 3) + "\\x0A" + sections[rdata].name.substr(4);

  const pecoff::DataDirectoryEntry relocations = image.DataDirectory(pecoff::DirectoryIndex::BaseRelocation);
  ASSERT_TRUE(relocations.Present());
  const pecoff::Section *relocSection = image.SectionContaining(relocations.rva);
  ASSERT_NE(relocSection, nullptr);
  // This is the file offset of the first block: the section's raw pointer plus the directory's
  // distance from the section start.
  const size_t block = relocSection->pointerToRawData + (relocations.rva - relocSection->virtualAddress);
  // Ten bytes are an 8-byte header and one entry, which the field-past-the-image case overwrites.
  ASSERT_GE(Get32(good, block + 4), 10u) << "the first block has no entry";
  const std::string firstBlock = "base-relocation block at RVA " + Hex(relocations.rva);
  const std::string directory =
      "base-relocation directory (RVA " + Hex(relocations.rva) + ", " + Hex(relocations.size) + " bytes)";
  // A DIR64 field whose last 4 bytes lie past the image, and the page of its block.
  const uint32_t fieldPastEnd = sizeOfImage - 4;
  // Example: SizeOfImage 0x6000 gives field 0x5FFC, page 0x5000 and in-page offset 0xFFC, which
  // fits in 12 bits.
  const uint32_t fieldPage = fieldPastEnd & ~0xFFFu;

  // cut, section and sectionRange build a truncating patch, a patch of one 32-bit section-header
  // field, and the expected memory-range message.
  auto cut = [](size_t size) { return [size](std::vector<uint8_t> &bytes) { bytes.resize(size); }; };
  auto section = [&](size_t index, size_t field, uint32_t value) {
    return [=](std::vector<uint8_t> &bytes) { Put32(bytes, at.Section(index) + field, value); };
  };
  auto sectionRange = [&](size_t index, uint64_t end) {
    return "section " + sections[index].name + ": memory range RVA " + Hex(sections[index].virtualAddress) +
           "-" + Hex(end) + " lies outside the image";
  };
  const BadImage cases[] = {
      {"an empty file", cut(0), "not a PE/COFF image: no MZ signature"},
      {"text",
       [](auto &bytes) {
         // Five bytes, too short for the MZ header and without its signature.
         bytes.assign({'h', 'e', 'l', 'l', 'o'});
       },
       "not a PE/COFF image: no MZ signature"},
      {"an MZ header cut short", cut(40), "truncated: the MZ header needs 64 bytes (the file has 40 bytes)"},
      {"a PE signature offset past the end", [&](auto &bytes) { Put32(bytes, 0x3C, fileSize); },
       "not a PE/COFF image: the MZ header puts the PE signature at file offset " + Hex(fileSize) +
           ", past the end of the file" + ofFile},
      {"no PE signature", [&](auto &bytes) { bytes[at.fileHeader - 4] = 'X'; },
       "not a PE/COFF image: no PE signature at file offset " + Hex(at.fileHeader - 4)},
      {"a file header cut short", cut(at.fileHeader + 10),
       "truncated: the COFF file header at file offset " + Hex(at.fileHeader) +
           " runs past the end of the file (the file has " + std::to_string(at.fileHeader + 10) + " bytes)"},
      {"no optional header", [&](auto &bytes) { Put16(bytes, at.fileHeader + 16, 0); },
       "no optional header: a COFF object file"},
      {"an optional header cut short", cut(at.optional + 40),
       "truncated: the optional header (" + std::to_string(optionalSize) + " bytes at file offset " +
           Hex(at.optional) + ") runs past the end of the file (the file has " +
           std::to_string(at.optional + 40) + " bytes)"},
      {"an unknown optional-header magic", [&](auto &bytes) { Put16(bytes, at.optional, 0x333); },
       "optional header magic 0x333 is neither PE32 (0x10B) nor PE32+ (0x20B)"},
      {"an optional header too short for its format",
       [&](auto &bytes) { Put16(bytes, at.fileHeader + 16, 96); },
       "the optional header is 96 bytes, too short for a PE32+ header (112 bytes)"},
      {"more directories than the optional header holds",
       [&](auto &bytes) { Put32(bytes, at.optional + 108, directoryRoom + 1); },
       "the optional header (" + std::to_string(optionalSize) + " bytes) cannot hold the " +
           std::to_string(directoryRoom + 1) + " data directories it declares"},
      {"a section table cut short", cut(at.Section(last) + 8),
       "truncated: the section table (" + std::to_string(sections.size()) + " entries at file offset " +
           Hex(at.sectionTable) + ") runs past the end of the file (the file has " +
           std::to_string(at.Section(last) + 8) + " bytes)"},
      {"more sections than the headers hold",
       [&](auto &bytes) {
         // Only the section count changes. The blank entries after it keep each added section
         // empty.
         Put16(bytes, at.fileHeader + 2, static_cast<uint16_t>(tooManySections));
         // Blank entries, so that only where the table ends is wrong.
         std::fill(bytes.begin() + at.Section(sections.size()), bytes.begin() + at.Section(tooManySections),
                   0);
       },
       "the section table ends at file offset " + Hex(at.Section(tooManySections)) + ", past SizeOfHeaders " +
           Hex(image.SizeOfHeaders()) + ": a loader would not copy all of it"},
      {"a file cut inside .text", cut(cutInText),
       "section " + sections[text].name + ": raw data (" + Hex(sections[text].rawDataSize) +
           " bytes at file offset " + Hex(sections[text].pointerToRawData) +
           ") runs past the end of the file (" + std::to_string(cutInText) + " bytes)"},
      {"raw data past the end of the file", section(rdata, kPointerToRawData, rdataPastEnd),
       "section " + sections[rdata].name + ": raw data (" + Hex(sections[rdata].rawDataSize) +
           " bytes at file offset " + Hex(rdataPastEnd) + ") runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)"},
      {"a section past SizeOfImage",
       section(data, kVirtualSize, sizeOfImage + 1 - sections[data].virtualAddress),
       sectionRange(data, sizeOfImage + 1) + ofImage},
      {"a SizeOfImage that ends inside the last section",
       [&](auto &bytes) { Put32(bytes, at.optional + kSizeOfImage, lastEnd - 1); },
       sectionRange(last, lastEnd) + " (SizeOfImage " + Hex(lastEnd - 1) + ")"},
      {"a control character in the name of a refused section",
       [&](auto &bytes) {
         // The raw data is also moved past the end of the file, so the section is refused and its
         // name appears in the message. The name must still keep the message on one line.
         bytes[at.Section(rdata) + 3] = '\n';
         Put32(bytes, at.Section(rdata) + kPointerToRawData, rdataPastEnd);
       },
       "section " + withControl + ": raw data"},
      {"a SizeOfImage past the last section",
       [&](auto &bytes) { Put32(bytes, at.optional + kSizeOfImage, contentEnd + 1); },
       "SizeOfImage " + Hex(contentEnd + 1) + " runs past the end of section " + sections[last].name +
           " (RVA " + Hex(lastEnd) + ", " + Hex(contentEnd) + " at section alignment " + Hex(alignment) +
           ")"},
      {"a section alignment that is not a power of two",
       [&](auto &bytes) { Put32(bytes, at.optional + 32, 48); },
       "section alignment 0x30 is not a power of two"},
      {"overlapping sections", section(rdata, kVirtualAddress, textEnd - 1),
       "section " + sections[rdata].name + ": starts at RVA " + Hex(textEnd - 1) +
           ", before the end of section " + sections[text].name + " (RVA " + Hex(textEnd) + ")"},
      {"an entry point in data",
       [&](auto &bytes) { Put32(bytes, at.optional + kEntryPoint, sections[rdata].virtualAddress); },
       "entry point RVA " + Hex(sections[rdata].virtualAddress) + " lies outside every code section"},
      {"an entry point past the image",
       [&](auto &bytes) { Put32(bytes, at.optional + kEntryPoint, sizeOfImage); },
       "entry point RVA " + Hex(sizeOfImage) + " lies outside every code section"},
      {"a relocation directory outside the image",
       [&](auto &bytes) {
         // The directory then ends one byte past SizeOfImage.
         Put32(bytes, at.Directory(kBaseRelocationDirectory), sizeOfImage - relocations.size + 1);
       },
       "base-relocation directory (RVA " + Hex(sizeOfImage - relocations.size + 1) + ", " +
           Hex(relocations.size) + " bytes) lies outside the image" + ofImage},
      {"a relocation directory without file data",
       [&](auto &bytes) {
         // The directory is placed exactly over the zero-filled tail, which has memory but no file
         // data.
         Put32(bytes, at.Directory(kBaseRelocationDirectory), zeroFilled);
         Put32(bytes, at.Directory(kBaseRelocationDirectory) + 4, zeroFilledSize);
       },
       "base-relocation directory (RVA " + Hex(zeroFilled) + ", " + Hex(zeroFilledSize) +
           " bytes) does not lie in the file-backed data of a section"},
      {"a relocation block of an odd size", [&](auto &bytes) { Put32(bytes, block + 4, 9); },
       firstBlock + " has size 0x9, not an 8-byte header followed by 2-byte entries"},
      {"a relocation block longer than the directory",
       [&](auto &bytes) { Put32(bytes, block + 4, relocations.size + 2); },
       firstBlock + " (" + Hex(relocations.size + 2) + " bytes) runs past the end of the " + directory},
      {"a directory too short for a block header",
       [&](auto &bytes) { Put32(bytes, at.Directory(kBaseRelocationDirectory) + 4, 6); },
       firstBlock + " is cut off by the end of the directory (6 bytes left, its header takes 8)"},
      {"a relocation block for a page outside the image",
       [&](auto &bytes) { Put32(bytes, block, sizeOfImage); },
       firstBlock + " fixes up page RVA " + Hex(sizeOfImage) + ", outside the image" + ofImage},
      {"a relocated field that runs past the image",
       [&](auto &bytes) {
         // The first block is moved to the page of the field, and its first entry becomes DIR64 at
         // offset fieldPastEnd - fieldPage.
         Put32(bytes, block, fieldPage);
         Put16(bytes, block + 8,
               static_cast<uint16_t>(pecoff::kRelocationDir64 << 12 | (fieldPastEnd - fieldPage)));
       },
       "base relocation DIR64 at RVA " + Hex(fieldPastEnd) + " (in the " + firstBlock +
           ") patches bytes outside the image" + ofImage},
  };
  // The unpatched copy is accepted, so each refusal below comes from its own patch.
  ASSERT_EQ(Refusal("good", good), "");
  for (const BadImage &test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint8_t> bytes = good;
    test.patch(bytes);
    // The copy is parsed under the driver's file name, which each message must start with.
    std::string message = Refusal("RebootLoopDxe.efi", bytes);
    EXPECT_EQ(message.find("RebootLoopDxe.efi: " + test.fault), 0u) << message;
    // A refusal is a single line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(PeImage, ReadNamesTheFileItCannotRead) {
  const fs::path missing = kX64Images / "NoSuchImage.efi";
  try {
    PeImage::Read(missing);
    FAIL() << "read a missing file";
  } catch (const ImageError &error) {
    // A missing file reports the system's text for a file that does not exist.
    EXPECT_EQ(std::string(error.what()), missing.string() + ": cannot read: No such file or directory");
  }
  try {
    // A directory cannot be read as a file either. Only the start of the message is checked, since
    // the reason given may vary.
    PeImage::Read(kX64Images);
    FAIL() << "read a directory";
  } catch (const ImageError &error) {
    EXPECT_EQ(std::string(error.what()).find(kX64Images.string() + ": cannot read: "), 0u) << error.what();
  }
}

} // namespace
