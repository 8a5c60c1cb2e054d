// The second-base comparison on a real driver and its second-base link, and on copies of
// them changed in memory the way a broken link or relocation table would change them.
#include "RelocationProof.h"

#include "PeImage.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using board::Hex;
using pecoff::PeImage;

const fs::path kX64Images = IMAGECHECK_TEST_X64_IMAGES;
const std::string kDriver = "RebootLoopDxe";

// The file offset of an RVA in the file-backed data of a section.
uint64_t FileOffset(const PeImage &image, uint32_t rva) {
  const pecoff::Section *section = image.SectionContaining(rva);
  EXPECT_NE(section, nullptr) << "RVA " << Hex(rva);
  return section == nullptr ? 0 : rva - section->virtualAddress + section->pointerToRawData;
}

// The comparison of the two links given as bytes: its failure lines and their count.
struct Outcome {
  std::string lines;
  int failures = 0;
};

Outcome Compare(std::vector<uint8_t> first, std::vector<uint8_t> second) {
  std::ostringstream out;
  imagecheck::Report report(out);
  imagecheck::CompareWithSecondBase(kDriver, PeImage::Parse(kDriver + ".efi", std::move(first)),
                                    PeImage::Parse("second-base/" + kDriver + ".efi", std::move(second)),
                                    report);
  return {out.str(), report.Failures()};
}

class RelocationProof : public testing::Test {
protected:
  PeImage first_ = PeImage::Read(kX64Images / (kDriver + ".efi"));
  PeImage second_ = PeImage::Read(kX64Images / "second-base" / (kDriver + ".efi"));

  std::vector<uint32_t> Dir64Fields() const {
    std::vector<uint32_t> fields;
    for (const pecoff::BaseRelocation &relocation : first_.Relocations()) {
      if (relocation.type == pecoff::kRelocationDir64) {
        fields.push_back(relocation.rva);
      }
    }
    return fields;
  }
};

// The real links differ in their base and every relocated field, and in nothing else: the
// proof holds, and it has something to prove.
TEST_F(RelocationProof, HoldsForTheRealDriver) {
  ASSERT_NE(first_.ImageBase(), second_.ImageBase());
  ASSERT_FALSE(Dir64Fields().empty());
  const uint64_t field = FileOffset(first_, Dir64Fields().front());
  ASSERT_FALSE(std::equal(first_.Bytes().begin() + field, first_.Bytes().begin() + field + 8,
                          second_.Bytes().begin() + field));

  Outcome outcome = Compare(first_.Bytes(), second_.Bytes());
  EXPECT_EQ(outcome.failures, 0);
  EXPECT_EQ(outcome.lines, "");

  // The checksum over the file (at 64 in the optional header) records the base too, when
  // the linker fills it in.
  std::vector<uint8_t> summed = second_.Bytes();
  summed[second_.OptionalHeaderOffset() + 64] ^= 0x5A;
  EXPECT_EQ(Compare(first_.Bytes(), summed).lines, "");
}

// Each broken link or relocation table is named in one line of its own.
TEST_F(RelocationProof, NamesEachWayTheLinksCanDisagree) {
  const std::vector<uint32_t> fields = Dir64Fields();
  const uint32_t field = fields.front();
  const uint64_t fieldOffset = FileOffset(first_, field);
  const std::string bases = Hex(first_.ImageBase()) + " and " + Hex(second_.ImageBase());

  // A byte of .text that no relocated field covers.
  std::set<uint64_t> relocated;
  for (uint32_t rva : fields) {
    for (uint64_t offset = FileOffset(first_, rva); offset < FileOffset(first_, rva) + 8; ++offset) {
      relocated.insert(offset);
    }
  }
  const pecoff::Section &text = first_.Sections().at(0);
  ASSERT_EQ(text.name, ".text");
  uint64_t plain = text.pointerToRawData;
  while (relocated.contains(plain)) {
    ++plain;
  }

  // The first block of the relocation table: its page, its size, then two-byte entries
  // (type in the top four bits, offset in the page below them).
  const uint64_t table = FileOffset(first_, first_.DataDirectory(pecoff::DirectoryIndex::BaseRelocation).rva);
  auto entry = [&](std::vector<uint8_t> &bytes, int index) -> uint8_t * {
    return &bytes[table + 8 + 2 * index];
  };
  ASSERT_EQ(first_.Bytes()[table + 9] >> 4, pecoff::kRelocationDir64) << "the table starts with a DIR64";

  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &first, std::vector<uint8_t> &second)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an address in code without a relocation",
       [&](std::vector<uint8_t> &, std::vector<uint8_t> &second) { second[plain] ^= 0x01; },
       "bytes that change between the links at " + bases +
           " without a DIR64 relocation (absolute addresses the loader would not fix up): RVA " +
           Hex(plain - text.pointerToRawData + text.virtualAddress) + " in .text (1 byte(s))"},
      {"a relocated field that moves by another amount",
       [&](std::vector<uint8_t> &, std::vector<uint8_t> &second) { second[fieldOffset + 1] ^= 0x01; },
       "DIR64 fields that do not move by the base delta " + Hex(second_.ImageBase() - first_.ImageBase()) +
           " between the links at " + bases + ": RVA " + Hex(field)},
      {"a relocation of another type",
       [&](std::vector<uint8_t> &first, std::vector<uint8_t> &) {
         uint8_t *high = entry(first, 0) + 1;
         *high = static_cast<uint8_t>((*high & 0x0F) | 0x30);
       },
       "base relocations of a type other than DIR64 or ABSOLUTE: HIGHLOW at RVA " + Hex(field)},
      {"a field relocated twice",
       [&](std::vector<uint8_t> &first, std::vector<uint8_t> &) {
         entry(first, 1)[0] = entry(first, 0)[0];
         entry(first, 1)[1] = entry(first, 0)[1];
       },
       "DIR64 relocations listed twice (the loader would add the delta twice): RVA " + Hex(field)},
      {"relocations of a page in the headers",
       [&](std::vector<uint8_t> &first, std::vector<uint8_t> &) {
         for (int index = 0; index < 4; ++index) {
           first[table + index] = 0;
         }
       },
       "DIR64 relocations outside the file-backed data of any section: RVA "},
      {"a second link at the same base",
       [&](std::vector<uint8_t> &first, std::vector<uint8_t> &second) { second = first; },
       "second-base link has the same image base " + Hex(first_.ImageBase()) +
           ", so comparing them proves nothing"},
      {"a second link of another size",
       [&](std::vector<uint8_t> &, std::vector<uint8_t> &second) { second.push_back(0); },
       "links at " + bases + " differ in size (" + std::to_string(first_.Bytes().size()) + " and " +
           std::to_string(second_.Bytes().size() + 1) + " bytes): a base-independent layout was expected"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint8_t> first = first_.Bytes();
    std::vector<uint8_t> second = second_.Bytes();
    test.change(first, second);
    Outcome outcome = Compare(first, second);
    EXPECT_GE(outcome.failures, 1);
    EXPECT_NE(outcome.lines.find(kDriver + ": " + test.expected), std::string::npos) << outcome.lines;
  }
}

} // namespace
