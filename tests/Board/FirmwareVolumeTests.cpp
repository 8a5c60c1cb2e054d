// Firmware volumes written and read back: the layout of files and sections, an image
// placed at the address it must run at, and every kind of damage the reader meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Flash/FirmwareVolume.h"
#include "GuidText.h"

namespace {

using namespace board::flash;

constexpr EFI_GUID kVolumeName = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kFirst = {0xAAAAAAAA, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kSecond = {0xBBBBBBBB, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint64_t kBase = 0xFFF00000;

// Makes deterministic bytes, byte i being seed + 7i modulo 256 (seed 1 gives 1, 8, 15, ...), so
// two seeds give two distinguishable images.
std::vector<uint8_t> Image(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t index = 0; index < size; index++) {
    bytes[index] = static_cast<uint8_t>(seed + index * 7);
  }
  return bytes;
}

// An executed-in-place module at a given address, then a driver after it.
std::vector<ModuleFile> TwoModules() {
  // The PEIM waits on kSecond and must lie, 32-byte aligned, at kBase + 0x2000. The driver has an
  // empty expression, which builds as TRUE, and no fixed address.
  ModuleFile xip;
  xip.name = "InPlace";
  xip.guid = kFirst;
  xip.type = kFilePeim;
  xip.depex = DependencyExpression(std::vector<EFI_GUID>{kSecond});
  xip.image = Image(1000, 1);
  xip.imageAlignment = 32;
  xip.imageAddress = kBase + 0x2000;
  ModuleFile driver;
  driver.name = "Loaded";
  driver.guid = kSecond;
  driver.type = kFileDriver;
  driver.depex = DependencyExpression({});
  driver.image = Image(333, 9);
  return {xip, driver};
}

TEST(FirmwareVolume, WhatIsWrittenReadsBackFileBySectionWithTheImageWhereItMustRun) {
  const std::vector<ModuleFile> modules = TwoModules();
  // The volume is built to be mapped at kBase and comes out exactly its requested length.
  const std::vector<uint8_t> bytes = BuildVolume(kVolumeName, kBase, 0x8000, modules);
  ASSERT_EQ(bytes.size(), 0x8000u);
  const Volume volume = ReadVolume(bytes);
  EXPECT_TRUE(board::SameGuid(volume.name, kVolumeName));
  EXPECT_EQ(volume.length, 0x8000u);
  // A pad file brings the first image to its address; the driver follows.
  ASSERT_EQ(volume.files.size(), 3u);
  EXPECT_EQ(volume.files[0].type, kFilePad);
  // Skips the pad file: module index maps to file index + 1.
  for (size_t index = 0; index < 2; index++) {
    const File &file = volume.files[index + 1];
    SCOPED_TRACE(modules[index].name);
    EXPECT_EQ(file.fault, "");
    // Each file starts on an 8-byte boundary of the volume.
    EXPECT_EQ(file.offset % 8, 0u);
    EXPECT_TRUE(board::SameGuid(file.guid, modules[index].guid));
    EXPECT_EQ(file.type, modules[index].type);
    EXPECT_EQ(file.Name(), modules[index].name);
    const Section *pe32 = file.Find(kSectionPe32);
    ASSERT_NE(pe32, nullptr);
    EXPECT_EQ(pe32->data, modules[index].image);
    // The PEIM carries a PEI dependency section and the driver a DXE one, each holding the built
    // expression byte for byte.
    const Section *depex = file.Find(index == 0 ? kSectionPeiDepex : kSectionDxeDepex);
    ASSERT_NE(depex, nullptr);
    EXPECT_EQ(depex->data, modules[index].depex);
    ASSERT_NE(file.Find(kSectionVersion), nullptr);
  }
  // The image section's offset counts from the volume's start, so when the volume is mapped at
  // kBase the image runs at kBase + 0x2000.
  EXPECT_EQ(kBase + volume.files[1].Find(kSectionPe32)->offset, kBase + 0x2000);
  // Erased to the end.
  EXPECT_EQ(bytes.back(), 0xFF);
  // Dependency expressions: PUSH each GUID, AND them, END; TRUE for none.
  EXPECT_EQ(DependencyExpression({}), (std::vector<uint8_t>{kDepexTrue, kDepexEnd}));
  const std::vector<uint8_t> two = DependencyExpression(std::vector<EFI_GUID>{kFirst, kSecond});
  // Each PUSH is its opcode plus a 16-byte GUID, 17 bytes in all. So the pushes sit at 0 and 17,
  // AND at 34 and END at 35, for 36 bytes.
  ASSERT_EQ(two.size(), 2 * 17 + 2u);
  EXPECT_EQ(two[0], kDepexPush);
  EXPECT_EQ(two[17], kDepexPush);
  EXPECT_EQ(two[34], kDepexAnd);
  EXPECT_EQ(two[35], kDepexEnd);
}

TEST(FirmwareVolume, ALayoutThatCannotBeMetIsRefusedNamingTheModuleAndBothAddresses) {
  std::vector<ModuleFile> modules = TwoModules();
  modules[0].imageAddress = kBase + 0x40; // before the header and the file's sections end
  try {
    // The refusal names the module, the address asked for and the earliest address a file's image
    // could reach.
    BuildVolume(kVolumeName, kBase, 0x8000, modules);
    ADD_FAILURE() << "placed an image before the volume's first file";
  } catch (const FlashError &error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("InPlace: its image must lie at 0xFFF00040"), std::string::npos) << what;
    EXPECT_NE(what.find("at the earliest"), std::string::npos) << what;
  }
  modules = TwoModules();
  // An image of 0x8000 bytes plus its headers cannot fit a 0x8000-byte volume.
  modules[1].image.assign(0x8000, 0);
  EXPECT_THROW(BuildVolume(kVolumeName, kBase, 0x8000, modules), FlashError)
      << "a file larger than the volume";
  EXPECT_THROW(BuildVolume(kVolumeName, kBase, 0x1234, modules), FlashError) << "a volume of part of a block";
}

// Damage as the reader reports it: the volume's own header refused whole; a damaged
// file kept with its fault, the walk going on where the file's size can be trusted.
TEST(FirmwareVolume, DamageIsFoundAndSaidNeverReadPast) {
  // Built once; each case damages one byte of a fresh copy.
  const std::vector<uint8_t> good = BuildVolume(kVolumeName, kBase, 0x8000, TwoModules());
  const Volume read = ReadVolume(good);
  const File &driverFile = read.files[2];
  const size_t driver = driverFile.offset;
  const size_t firstSection = driver + kFileHeaderSize;
  // Offsets are those of the PI firmware volume and file headers. In the volume header, the
  // signature is at 40, the checksum at 50 and the block map at 56. In a file header, the header
  // checksum is at 16, the data checksum at 17, the size's top byte at 22 and the state at 23.
  const struct {
    const char *what;
    size_t at;
    uint8_t value;
    const char *volumeFault; // the volume refused with this, or
    const char *fileFault;   // the driver's file kept with this
  } cases[] = {
      {"the volume header's checksum", 50, 0x00, "header checksum is wrong", nullptr},
      {"the signature", 40, 'X', "no _FVH signature", nullptr},
      {"the block map", 56, 0x01, "header checksum is wrong", nullptr},
      {"the file header's checksum", driver + 16, 0x00, nullptr, "its header checksum is wrong"},
      {"a byte of the image", driver + driverFile.size - 1, 0x5A, nullptr, "its data checksum is wrong"},
      {"the state of a file being written", driver + 23, 0xFC, nullptr,
       "its state 0xFC is not a complete file's"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.value;
    // Damage to the volume header throws, a changed block map failing the checksum first. Damage
    // inside the driver's file keeps the file with a fault and leaves the file before it sound.
    if (c.volumeFault != nullptr) {
      try {
        ReadVolume(bytes);
        ADD_FAILURE() << "read a damaged volume";
      } catch (const FlashError &error) {
        EXPECT_NE(std::string(error.what()).find(c.volumeFault), std::string::npos) << error.what();
      }
      continue;
    }
    const Volume volume = ReadVolume(bytes);
    ASSERT_EQ(volume.files.size(), 3u);
    EXPECT_EQ(volume.files[1].fault, "");
    EXPECT_NE(volume.files[2].fault.find(c.fileFault), std::string::npos) << volume.files[2].fault;
  }
  // A section whose size reaches past its file: the file is cut short. The checksums
  // are made good again, so that the section is what the reader finds wrong.
  std::vector<uint8_t> cut = good;
  // Section sizes are 24-bit, low byte first: 0xF0 and 0xFF make this one at least 0xFFF0 bytes,
  // far past the driver's file.
  cut[firstSection] = 0xF0;
  cut[firstSection + 1] = 0xFF;
  // Subtracts the two new bytes and adds back the old ones, so the file's byte sum is unchanged
  // and its data checksum still holds.
  cut[driver + 17] =
      static_cast<uint8_t>(cut[driver + 17] - 0xF0 + good[firstSection] - 0xFF + good[firstSection + 1]);
  EXPECT_NE(ReadVolume(cut).files[2].fault.find("is cut short"), std::string::npos)
      << ReadVolume(cut).files[2].fault;
  // A file whose size reaches past the volume ends the walk there.
  std::vector<uint8_t> past = good;
  // With 0x7F as the size's top byte, the file is at least 0x7F0000 bytes, past the end of the
  // 0x8000-byte volume.
  past[driver + 22] = 0x7F;
  // The header checksum byte takes up the change, so only the size is wrong.
  past[driver + 16] = static_cast<uint8_t>(past[driver + 16] - 0x7F + good[driver + 22]);
  const Volume truncated = ReadVolume(past);
  ASSERT_EQ(truncated.files.size(), 3u);
  EXPECT_NE(truncated.files[2].fault.find("reaches past the volume's end"), std::string::npos);
  // Fewer bytes than the volume says it holds.
  EXPECT_THROW(ReadVolume(std::span<const uint8_t>(good).first(0x4000)), FlashError);
}

TEST(FirmwareVolume, DependencyExpressionsAreEvaluatedAsACoreDoes) {
  // A PUSH of a GUID: its opcode, then the GUID's 16 bytes in memory order.
  auto push = [](const EFI_GUID &guid) {
    std::vector<uint8_t> code = {kDepexPush};
    const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
    code.insert(code.end(), bytes, bytes + sizeof(guid));
    return code;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> code;
    for (const auto &part : parts) {
      code.insert(code.end(), part.begin(), part.end());
    }
    return code;
  };
  // Only kFirst counts as installed.
  const auto installed = [](const EFI_GUID &guid) { return board::SameGuid(guid, kFirst); };
  // Both an operator short of operands and more than one value left at END count as malformed.
  const struct {
    const char *what;
    std::vector<uint8_t> program;
    bool holds;
    const char *why;
  } cases[] = {
      {"TRUE", {kDepexTrue, kDepexEnd}, true, ""},
      {"FALSE", {0x07, kDepexEnd}, false, "it waits for nothing: it is FALSE"},
      {"installed", join({push(kFirst), {kDepexEnd}}), true, ""},
      {"AND with one missing", join({push(kFirst), push(kSecond), {kDepexAnd, kDepexEnd}}), false,
       "it waits for BBBBBBBB-0001-0002-0102-030405060708 (not installed)"},
      {"OR with one there", join({push(kSecond), push(kFirst), {0x04, kDepexEnd}}), true, ""},
      {"NOT of a missing one", join({push(kSecond), {0x05, kDepexEnd}}), true, ""},
      {"no END", {kDepexTrue}, false, "its dependency expression has no END"},
      {"AND of one value", join({push(kFirst), {kDepexAnd, kDepexEnd}}), false,
       "its dependency expression is malformed"},
      {"a GUID cut short", {kDepexPush, 1, 2, 3}, false, "its dependency expression is cut short"},
      {"BEFORE", join({{0x00}, std::vector<uint8_t>(16, 0), {kDepexEnd}}), false,
       "its dependency expression uses opcode 0x00, which this board does not schedule"},
      {"two values left",
       {kDepexTrue, kDepexTrue, kDepexEnd},
       false,
       "its dependency expression is malformed"},
  };
  for (const auto &c : cases) {
    std::string why;
    // DependenciesMet returns whether the expression holds and sets why to the reason it does not,
    // leaving it empty when it holds. A missing GUID is named in registry form, and a malformed or
    // unscheduled program is refused with its reason.
    EXPECT_EQ(DependenciesMet(c.program, installed, &why), c.holds) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST(FirmwareVolume, VolumesAreFoundInAFlashImageAtBlockBoundaries) {
  // Erased flash of two 64 KiB halves, with the volume copied to the start of the second half; the
  // rest, all 0xFF, holds no volume.
  std::vector<uint8_t> flash(0x20000, 0xFF);
  const std::vector<uint8_t> volume = BuildVolume(kVolumeName, kBase, 0x8000, TwoModules());
  std::copy(volume.begin(), volume.end(), flash.begin() + 0x10000);
  // FindVolumes gives each volume found together with its offset in the flash.
  const auto found = FindVolumes(flash);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 0x10000u);
  EXPECT_EQ(found[0].second.files.size(), 3u);
}

} // namespace
