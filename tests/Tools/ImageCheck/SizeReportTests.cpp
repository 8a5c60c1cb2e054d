// The size report on the images and linker maps of the firmware builds, and on maps
// written here to show how sizes are measured and which maps are refused.
#include "SizeReport.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pecoff::PeImage;
using sizes::Item;

const fs::path kIa32Build = SIZES_TEST_IA32_BUILD;
const fs::path kX64Build = SIZES_TEST_X64_BUILD;

PeImage Image(const fs::path &build, const std::string &name) {
  return PeImage::Read(build / "images" / (name + ".efi"));
}

std::vector<Item> RealItems(const fs::path &build, const std::string &name) {
  return sizes::MeasureItems(Image(build, name), build / "maps" / (name + ".map"));
}

// The item one of whose names starts with `prefix`; fails the test if there is none.
const Item *Find(const std::vector<Item> &items, const std::string &prefix) {
  for (const Item &item : items) {
    for (const std::string &name : item.names) {
      if (name.starts_with(prefix)) {
        return &item;
      }
    }
  }
  ADD_FAILURE() << "no item named " << prefix << "...";
  return nullptr;
}

TEST(SizeReport, MeasuresTheFunctionsAndDataOfEachRealImage) {
  struct Case {
    fs::path build;
    const char *image;
  };
  for (const Case &test : {Case{kIa32Build, "BmcBoardTag"}, Case{kX64Build, "RebootLoopDxe"}}) {
    SCOPED_TRACE(test.image);
    PeImage image = Image(test.build, test.image);
    std::vector<Item> items = RealItems(test.build, test.image);
    const pecoff::Section &text = image.Sections().at(0);
    const pecoff::Section &rdata = image.Sections().at(1);
    ASSERT_EQ(rdata.name, ".rdata");

    // A function every image links, demangled, in .text, with a plausible size.
    const Item *report =
        Find(items, "ReportStatusCodeWithData(unsigned int, unsigned int, struct EFI_GUID const *");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->code);
    EXPECT_EQ(report->section, ".text");
    EXPECT_GT(report->size, 32u);
    EXPECT_LT(report->size, text.virtualSize / 2);
    // C names lose the IA32 underscore.
    EXPECT_NE(Find(items, "memcpy"), nullptr);
    // A GUID takes 16 bytes, and the next item follows it.
    const Item *guid = Find(items, "gEfiCallerIdGuid");
    ASSERT_NE(guid, nullptr);
    EXPECT_FALSE(guid->code);
    EXPECT_EQ(guid->size, 16u);

    // The items of a section tile it from the first one to the section's end as the
    // image has it: with link-time optimisation the map's own section table is short.
    for (const pecoff::Section *section : {&text, &rdata}) {
      SCOPED_TRACE(section->name);
      uint32_t end = 0;
      for (const Item &item : items) {
        if (item.section == section->name) {
          EXPECT_TRUE(end == 0 || item.rva == end) << "gap or overlap before " << item.names.front();
          end = item.rva + item.size;
        }
      }
      EXPECT_EQ(end, section->virtualAddress + section->virtualSize);
    }
  }
}

using board::Hex;

// A map's address field: 16 hex digits.
std::string MapAddress(uint64_t address) {
  std::ostringstream text;
  text << std::hex << std::setfill('0') << std::setw(16) << address;
  return text.str();
}

// The lines of a map that come before its symbols, for a link at `base`; the first
// symbol line after them is line 8.
std::string MapHead(uint64_t base) {
  return " RebootLoopDxe\n\n Preferred load address is " + MapAddress(base) +
         "\n\n"
         " Start         Length     Name                   Class\n"
         " 0001:00000000 00000010H .text                   CODE\n\n";
}

// A symbol line: "<section>:<offset> <name> <address> <object>".
std::string MapSymbol(size_t section, uint64_t offset, const std::string &name, uint64_t address) {
  std::ostringstream text;
  text << std::hex << std::setfill('0') << ' ' << std::setw(4) << section << ':' << std::setw(8) << offset
       << "       " << name << ' ' << MapAddress(address) << "     a.obj\n";
  return text.str();
}

// The first data section of the image of which the file holds less than the memory it
// takes (the loader zero-fills the rest), or the number of sections if there is none.
size_t ZeroFilledSection(const PeImage &image) {
  const std::vector<pecoff::Section> &sections = image.Sections();
  size_t index = 0;
  while (index < sections.size() &&
         (sections[index].IsCode() || sections[index].FileBackedSize() == sections[index].MemorySize())) {
    ++index;
  }
  return index;
}

TEST(SizeReport, SharedAddressesAreOneItemAndTheLastReachesTheSectionEnd) {
  PeImage image = Image(kX64Build, "RebootLoopDxe");
  const pecoff::Section &text = image.Sections().at(0);
  ASSERT_TRUE(text.IsCode());
  const size_t dataIndex = ZeroFilledSection(image);
  ASSERT_LT(dataIndex, image.Sections().size()) << "no zero-filled data section";
  const pecoff::Section &data = image.Sections()[dataIndex];
  // Offsets of the second function and of the data item; the second function must be
  // the larger one to be the one listed below.
  constexpr uint32_t kSecond = 0x100, kCounter = 8;
  ASSERT_GT(text.MemorySize(), 2 * kSecond);
  ASSERT_GT(data.MemorySize(), kCounter);
  const uint64_t base = image.ImageBase();
  std::string map =
      MapHead(base) + MapSymbol(1, 0, "first", base + text.virtualAddress) +
      MapSymbol(1, 0, "alias", base + text.virtualAddress) + " 0000:00000000       __ImageBase " +
      MapAddress(base) + "     b.obj\n" +
      MapSymbol(1, kSecond, "?gST@@3PEAUEFI_SYSTEM_TABLE@@EA", base + text.virtualAddress + kSecond) +
      MapSymbol(dataIndex + 1, kCounter, "counter", base + data.virtualAddress + kCounter) +
      " entry point at         0001:00000000\n";
  std::vector<Item> items = sizes::MeasureItems(image, "made.map", map);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].names, (std::vector<std::string>{"first", "alias"}));
  EXPECT_EQ(items[0].size, kSecond);
  EXPECT_EQ(items[1].names, (std::vector<std::string>{"gST"}));
  const uint32_t secondSize = text.MemorySize() - kSecond;
  EXPECT_EQ(items[1].size, secondSize);
  EXPECT_EQ(items[2].section, data.name);
  // To the end of the section in memory, beyond the bytes the file holds.
  const uint32_t counterSize = data.MemorySize() - kCounter;
  EXPECT_EQ(items[2].size, counterSize);
  EXPECT_FALSE(items[2].code);

  auto row = [](uint32_t size, const std::string &section, const std::string &name) {
    std::ostringstream text;
    text << "  " << std::setw(6) << size << "  " << std::left << std::setw(8) << section << "  " << name
         << "\n";
    return text.str();
  };
  std::ostringstream out;
  sizes::PrintLargest(out, "RebootLoopDxe", items, 1);
  EXPECT_EQ(out.str(), "RebootLoopDxe: 2 functions, " + std::to_string(text.MemorySize()) +
                           " bytes; 1 data items, " + std::to_string(counterSize) + " bytes\n" +
                           "   bytes  section   largest functions\n" + row(secondSize, text.name, "gST") +
                           "   bytes  section   largest data\n" + row(counterSize, data.name, "counter"));
}

TEST(SizeReport, RefusesMapsThatAreNotOfTheImage) {
  PeImage image = Image(kX64Build, "RebootLoopDxe");
  const std::vector<pecoff::Section> &sections = image.Sections();
  ASSERT_GE(sections.size(), 2u);
  const pecoff::Section &text = sections[0];
  const pecoff::Section &second = sections[1];
  const uint64_t base = image.ImageBase();
  const uint64_t otherBase = base + 0x40000000;
  const uint64_t pastSecond = second.MemorySize() + 1;
  struct Case {
    const char *what;
    std::string map;
    std::string fault;
  };
  const std::string head = MapHead(base);
  const Case cases[] = {
      {"no map at all",
       "\x7f"
       "ELF\x02\x01",
       "not a linker map: it has no 'Preferred load address' line"},
      {"a map of a link at another base",
       " Preferred load address is " + MapAddress(otherBase) + "\n" +
           MapSymbol(1, 0, "f", otherBase + text.virtualAddress),
       "the map is of a link at " + Hex(otherBase) + ", the image is linked at " + Hex(base) +
           ": the map of another link than"},
      {"a section the image does not have",
       head + MapSymbol(sections.size() + 1, 0, "f", base + text.virtualAddress),
       "line 8: f is in section " + std::to_string(sections.size() + 1) + ", the image has " +
           std::to_string(sections.size()) + ": the map of another link than"},
      {"an address the image does not have there", head + MapSymbol(1, 0x10, "f", base + text.virtualAddress),
       "line 8: f is at " + Hex(base + text.virtualAddress) + ", which is not offset 0x10 of section " +
           text.name + " (RVA " + Hex(text.virtualAddress) + ", " + Hex(text.MemorySize()) +
           " bytes) of the image"},
      {"an offset past the end of its section",
       head + MapSymbol(2, pastSecond, "f", base + second.virtualAddress + pastSecond),
       "line 8: f at offset " + Hex(pastSecond) + " lies past the end of section " + second.name + " (" +
           Hex(second.MemorySize()) + " bytes): the map of another link"},
      {"no symbols", head, "lists no symbols in the sections of the image"},
      {"a load address that is not a number", " Preferred load address is zero\n",
       "line 1: the preferred load address is not a number"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    try {
      sizes::MeasureItems(image, "made.map", test.map);
      ADD_FAILURE() << "not refused";
    } catch (const sizes::MapError &error) {
      std::string message = error.what();
      EXPECT_EQ(message.find("made.map: " + test.fault), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST(SizeReport, NamesAMapThatIsMissingOrUnreadable) {
  PeImage image = Image(kX64Build, "RebootLoopDxe");
  const fs::path missing = kX64Build / "maps" / "NoSuchImage.map";
  const fs::path directory = kX64Build / "maps";
  struct Case {
    fs::path map;
    std::string message;
  };
  for (const Case &test : {Case{missing, missing.string() + ": missing: no linker map for "},
                           Case{directory, directory.string() + ": cannot read it"}}) {
    try {
      sizes::MeasureItems(image, test.map);
      ADD_FAILURE() << "not refused: " << test.map;
    } catch (const sizes::MapError &error) {
      EXPECT_EQ(std::string(error.what()).find(test.message), 0u) << error.what();
    }
  }
}

TEST(SizeReport, ShowsNamesAsTheCodeWritesThem) {
  struct Case {
    const char *linkName;
    uint16_t machine;
    const char *shown;
  };
  const Case cases[] = {
      {"?AsciiStrLen@@YA_KPEBD@Z", pecoff::kMachineAmd64, "AsciiStrLen(char const *)"},
      {"?gImageHandle@@3PEAXEA", pecoff::kMachineAmd64, "gImageHandle"},
      {"??_C@_0L@HJKDFAGD@String?4cpp?$AA@", pecoff::kMachineAmd64, "\"String.cpp\""},
      {"memcpy", pecoff::kMachineAmd64, "memcpy"},
      {"_memcpy", pecoff::kMachineAmd64, "_memcpy"},
      {"_memcpy", pecoff::kMachineI386, "memcpy"},
      {"__ModulePeiEntryPoint", pecoff::kMachineI386, "_ModulePeiEntryPoint"},
      {"_Stdcall@12", pecoff::kMachineI386, "Stdcall"},
      {"@Fastcall@8", pecoff::kMachineI386, "Fastcall"},
      {"?Broken@@", pecoff::kMachineI386, "?Broken@@"},
  };
  for (const Case &test : cases) {
    EXPECT_EQ(sizes::DisplayName(test.linkName, test.machine), test.shown) << test.linkName;
  }
}

} // namespace
