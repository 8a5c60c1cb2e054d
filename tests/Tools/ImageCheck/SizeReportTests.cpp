// The size report on the images and linker maps of the firmware builds, and on maps
// written here to show how sizes are measured and which maps are refused.
#include "SizeReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// RebootLoopDxe: .text at RVA 0x220 (0xA90 bytes), .rdata at 0xCC0, .data at 0x1140.
constexpr const char *kMapHead = " RebootLoopDxe\n\n Preferred load address is 0000000000000000\n\n"
                                 " Start         Length     Name                   Class\n"
                                 " 0001:00000000 00000010H .text                   CODE\n\n";

TEST(SizeReport, SharedAddressesAreOneItemAndTheLastReachesTheSectionEnd) {
  PeImage image = Image(kX64Build, "RebootLoopDxe");
  std::string map = std::string(kMapHead) +
                    " 0001:00000000       first    0000000000000220     a.obj\n"
                    " 0001:00000000       alias    0000000000000220     a.obj\n"
                    " 0000:00000000       __ImageBase 0000000000000000     b.obj\n"
                    " 0001:00000100       ?gST@@3PEAUEFI_SYSTEM_TABLE@@EA 0000000000000320 a.obj\n"
                    " 0003:00000008       counter  0000000000001148     c.obj\n"
                    " entry point at         0001:00000000\n";
  std::vector<Item> items = sizes::MeasureItems(image, "made.map", map);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].names, (std::vector<std::string>{"first", "alias"}));
  EXPECT_EQ(items[0].size, 0x100u);
  EXPECT_EQ(items[1].names, (std::vector<std::string>{"gST"}));
  EXPECT_EQ(items[1].size, 0xA90u - 0x100u);
  EXPECT_EQ(items[2].section, ".data");
  EXPECT_EQ(items[2].size, 0x38u - 8u);
  EXPECT_FALSE(items[2].code);

  std::ostringstream out;
  sizes::PrintLargest(out, "RebootLoopDxe", items, 1);
  EXPECT_EQ(out.str(), "RebootLoopDxe: 2 functions, 2704 bytes; 1 data items, 48 bytes\n"
                       "   bytes  section   largest functions\n"
                       "    2448  .text     gST\n"
                       "   bytes  section   largest data\n"
                       "      48  .data     counter\n");
}

TEST(SizeReport, RefusesMapsThatAreNotOfTheImage) {
  PeImage image = Image(kX64Build, "RebootLoopDxe");
  struct Case {
    const char *what;
    std::string map;
    std::string fault;
  };
  const std::string head = kMapHead;
  const Case cases[] = {
      {"no map at all",
       "\x7f"
       "ELF\x02\x01",
       "not a linker map: it has no 'Preferred load address' line"},
      {"a map of a link at another base",
       " Preferred load address is 0000000040000000\n 0001:00000000 f 0000000040000220 a.obj\n",
       "the map is of a link at 0x40000000, the image is linked at 0x0: the map of another link than"},
      {"a section the image does not have", head + " 0009:00000000 f 0000000000000220 a.obj\n",
       "line 8: f is in section 9, the image has 4: the map of another link than"},
      {"an address the image does not have there", head + " 0001:00000010 f 0000000000000220 a.obj\n",
       "line 8: f is at 0x220, which is not offset 0x10 of section .text (RVA 0x220, 0xA90 bytes) of the "
       "image"},
      {"an offset past the end of its section", head + " 0002:00001000 f 0000000000001CC0 a.obj\n",
       "line 8: f at offset 0x1000 lies past the end of section .rdata (0x478 bytes): the map of another "
       "link"},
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
