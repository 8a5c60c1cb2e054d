// The four images through whole boots on the board, and what only running the images
// themselves can show: a write into an image executing in place, a driver that behaves
// the same wherever it is loaded, a relocation table the loader refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "EmulatedBoard.h"
#include "PeImage.h"
#include "Protocol/LpcPolicy.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;
using board::BoardReset;
using board::emulator::BootEnd;
using board::emulator::BootStep;
using board::emulator::EmulatedBoard;
using board::emulator::ModuleImage;

// The platform's modules in the images of the firmware builds.
const board::emulator::ModuleImages kImages = board::emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES);

// A platform whose setup record has reset cycling off.
void StoreSetupCyclingOff(board::Board &board) {
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, 0x3,
                              std::vector<uint8_t>(SYSTEM_CONFIGURATION_SIZE, 0));
}

void WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file offset of an RVA inside a section's raw data.
size_t FileOffset(const pecoff::PeImage &image, uint32_t rva) {
  const pecoff::Section *section = image.SectionContaining(rva);
  EXPECT_NE(section, nullptr);
  return section == nullptr ? 0 : rva - section->virtualAddress + section->pointerToRawData;
}

// A scratch folder for patched copies of the images.
class PatchedImages : public ::testing::Test {
protected:
  PatchedImages() : folder_(fs::temp_directory_path() / ("wholeboot-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
  }
  ~PatchedImages() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST(WholeBoot, FourImagesBootToTheOsHandoffAgainAndAgainWithTheSameTrace) {
  EmulatedBoard platform(kImages);
  board::Board &board = platform.GetBoard();
  StoreSetupCyclingOff(board);
  const BootEnd first = platform.Boot();
  ASSERT_EQ(first.kind, BootEnd::Kind::OsHandoff) << first.detail;
  const std::string text = board.Listener().DebugText();
  EXPECT_EQ(text.rfind("RebootLoopPei Entry Start\nRebootLoopPei Entry End\nBmc_BoardTag: Start \n"
                       "Bmc_BoardTag:Send Board ID to BMC: It's Vellomar CRB\n"
                       "Bmc_BoardTag:Send Board ID to BMC(): Success.\n"
                       "ResetBeforeMRC Callback Entry Start\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(board.Baseboard().Requests().size(), 1u) << "the reference board reports itself to the BMC";
  EXPECT_NE(board.Dxe().FindProtocol(gLpcPolicyProtocolGuid), 0u) << "the LPC policy is installed";
  EXPECT_NE(text.find("ResetAfterMRC Callback Entry End\n"), std::string::npos) << text;
  const std::vector<board::StatusCodeRecord> records = board.Listener().Records();

  // The engines are kept; the next boot starts from power-on and sees the same.
  board.Listener().Clear();
  const BootEnd second = platform.Boot();
  ASSERT_EQ(second.kind, BootEnd::Kind::OsHandoff) << second.detail;
  ASSERT_EQ(board.Listener().Records().size(), records.size());
  for (size_t index = 0; index < records.size(); index++) {
    EXPECT_EQ(board.Listener().Records()[index].data, records[index].data) << index;
  }
  // Every module's calls used some stack, and none came near the pre-memory stack's end.
  ASSERT_FALSE(platform.PeiEngine().StackPeaks().empty());
  for (const board::emulator::StackPeak &peak : platform.PeiEngine().StackPeaks()) {
    EXPECT_GT(peak.bytes, 0u) << peak.where;
    EXPECT_LT(peak.bytes, board::emulator::MemoryMap::kPeiStackSize / 2) << peak.where;
  }
}

// The same driver at two load bases: the same records, the same accesses.
TEST(WholeBoot, ADriverBehavesTheSameAtTwoLoadBases) {
  // RebootLoopDxe in its slot of the dispatch order, and in another with the drivers
  // loaded in reverse.
  const std::vector<ModuleImage> &drivers = kImages.drivers;
  const auto found = std::find_if(drivers.begin(), drivers.end(),
                                  [](const ModuleImage &driver) { return driver.name == "RebootLoopDxe"; });
  ASSERT_NE(found, drivers.end());
  const size_t slot = static_cast<size_t>(found - drivers.begin());
  const size_t reversedSlot = drivers.size() - 1 - slot;
  EmulatedBoard first(kImages);
  EmulatedBoard second(kImages.peims, std::vector<ModuleImage>(drivers.rbegin(), drivers.rend()));
  ASSERT_NE(first.DriverBase(slot), second.DriverBase(reversedSlot))
      << "the two loads must be at different bases";
  std::vector<std::vector<uint8_t>> seen[2];
  std::vector<board::Access> accesses[2];
  int which = 0;
  for (auto [platform, index] : {std::pair{&first, slot}, std::pair{&second, reversedSlot}}) {
    platform->PowerOn();
    platform->StartDxe({true, board::boot::Table::Missing, board::boot::Table::Present});
    platform->GetBoard().ReleaseHalts(true);
    EXPECT_EQ(platform->RunDriver(index), EFI_NOT_FOUND);
    for (const board::StatusCodeRecord &record : platform->GetBoard().Listener().Records()) {
      seen[which].push_back(record.data);
    }
    accesses[which] = platform->GetBoard().Log().Entries();
    which++;
  }
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(accesses[0], accesses[1]);
}

// A pre-memory image patched to store into its own headers: the write into flash is a
// fault that names the image and the offset of the store.
TEST_F(PatchedImages, AWriteIntoAnImageExecutingInPlaceIsAFaultNamingImageAndOffset) {
  const pecoff::PeImage image = pecoff::PeImage::Read(FW_IA32_IMAGES "/RebootLoopPei.efi");
  std::vector<uint8_t> bytes = image.Bytes();
  const uint32_t entry = image.EntryPointRva();
  const uint32_t target = static_cast<uint32_t>(image.ImageBase()) + image.SizeOfHeaders();
  // mov dword [target], 0x12345678
  const uint8_t store[] = {0xC7,
                           0x05,
                           static_cast<uint8_t>(target),
                           static_cast<uint8_t>(target >> 8),
                           static_cast<uint8_t>(target >> 16),
                           static_cast<uint8_t>(target >> 24),
                           0x78,
                           0x56,
                           0x34,
                           0x12};
  std::memcpy(&bytes[FileOffset(image, entry)], store, sizeof(store));
  WriteFile(folder_ / "RebootLoopPei.efi", bytes);

  EmulatedBoard platform({{"RebootLoopPei", folder_ / "RebootLoopPei.efi"}}, {});
  StoreSetupCyclingOff(platform.GetBoard());
  const BootEnd end = platform.Boot();
  ASSERT_EQ(end.kind, BootEnd::Kind::Fault);
  const std::string offset = "at RebootLoopPei+" + board::Hex(entry);
  EXPECT_NE(end.detail.find("write into the read-only image RebootLoopPei"), std::string::npos) << end.detail;
  EXPECT_NE(end.detail.find(offset), std::string::npos) << end.detail;
}

// A driver whose relocation table points outside the image is refused before anything
// runs, with one line that names the file.
// A pre-memory image must lie inside the flash and apart from the other: one whose
// size reaches past 4 GiB, or that sits on top of the other, is refused before anything
// is mapped.
TEST_F(PatchedImages, APreMemoryImageOutsideTheFlashOrOverAnotherIsRefused) {
  const pecoff::PeImage image = pecoff::PeImage::Read(FW_IA32_IMAGES "/RebootLoopPei.efi");
  std::vector<uint8_t> bytes = image.Bytes();
  uint32_t peHeader = 0;
  std::memcpy(&peHeader, &bytes[0x3C], sizeof(peHeader));
  // ImageBase: 28 bytes into the PE32 optional header, after the signature and file
  // header. The top page below 4 GiB: the image would reach past it.
  const size_t imageBase = peHeader + 4 + 20 + 28;
  const uint32_t top = 0xFFFFF000;
  std::memcpy(&bytes[imageBase], &top, sizeof(top));
  const fs::path patched = folder_ / "RebootLoopPei.efi";
  WriteFile(patched, bytes);
  try {
    EmulatedBoard platform({{"RebootLoopPei", patched}}, {});
    FAIL() << "an image reaching past the flash was mapped";
  } catch (const pecoff::ImageError &error) {
    EXPECT_EQ(std::string(error.what()), patched.string() + ": reaches outside the flash (0xFFFFF000 to " +
                                             board::Hex(uint64_t{top} + image.SizeOfImage()) +
                                             ", the flash is 0xFF000000 to 0x100000000)");
  }
  try {
    EmulatedBoard platform({{"RebootLoopPei", FW_IA32_IMAGES "/RebootLoopPei.efi"},
                            {"Again", FW_IA32_IMAGES "/RebootLoopPei.efi"}},
                           {});
    FAIL() << "two images at one place were mapped";
  } catch (const pecoff::ImageError &error) {
    EXPECT_EQ(std::string(error.what()), std::string(FW_IA32_IMAGES "/RebootLoopPei.efi") + ": overlaps " +
                                             FW_IA32_IMAGES "/RebootLoopPei.efi in the flash");
  }
}

TEST_F(PatchedImages, ADamagedRelocationTableIsRefusedWithOneLine) {
  const pecoff::PeImage image = pecoff::PeImage::Read(FW_X64_IMAGES "/RebootLoopDxe.efi");
  const pecoff::DataDirectoryEntry relocations = image.DataDirectory(pecoff::DirectoryIndex::BaseRelocation);
  ASSERT_TRUE(relocations.Present());
  std::vector<uint8_t> bytes = image.Bytes();
  // The first block's page RVA, far outside the image.
  const size_t block = FileOffset(image, relocations.rva);
  const uint32_t outside = 0x00400000;
  std::memcpy(&bytes[block], &outside, sizeof(outside));
  const fs::path damaged = folder_ / "RebootLoopDxe.efi";
  WriteFile(damaged, bytes);

  try {
    EmulatedBoard platform(kImages.peims, {{"RebootLoopDxe", damaged}});
    FAIL() << "the damaged driver was loaded";
  } catch (const pecoff::ImageError &error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind(damaged.string() + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("outside the image"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Pre-memory runs through both phases: RebootLoopPei's resets, then at the end of the
// run RebootLoopDxe's prompt, and what each answer makes of the following boots.
TEST(WholeBoot, APreMemoryRunEndsInThePromptAndTheAnswersDecideTheNextBoots) {
  for (uint8_t point : {V_RESET_EVENT_BEFORE_MRC, V_RESET_EVENT_AFTER_MRC}) {
    SCOPED_TRACE(int{point});
    EmulatedBoard platform(kImages);
    board::Board &board = platform.GetBoard();
    board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                                board::SetupRecord({V_RESET_RANDOM_RST, point, 4}));
    auto word = [&] { return board::ResetCounterWord(board.State()); };

    const BoardReset::Kind kinds[] = {BoardReset::Kind::Cold, BoardReset::Kind::Warm,
                                      BoardReset::Kind::PowerCycle, BoardReset::Kind::CpuInit};
    for (int boot = 0; boot < 4; boot++) {
      const BootEnd end = platform.Boot();
      ASSERT_EQ(end.kind, BootEnd::Kind::Reset) << end.detail;
      EXPECT_EQ(end.reset, kinds[boot]);
      EXPECT_EQ(end.module, "RebootLoopPei");
      EXPECT_EQ(end.step,
                point == V_RESET_EVENT_BEFORE_MRC ? BootStep::BeforeMemoryInit : BootStep::PermanentMemory);
      EXPECT_EQ(word(), 0x8001 + boot);
    }
    // Boot 5 passes the pre-memory phase and stops at the prompt: nobody has answered.
    EXPECT_EQ(platform.Boot().kind, BootEnd::Kind::Waiting);
    EXPECT_EQ(board.Screen().Row(0), "Reset Test is 'Random Reset'");
    EXPECT_EQ(board.Screen().Row(3), " Outer Counter Value:    4");

    // ESC: the boot goes on to the OS; the next boot shows the prompt again.
    board.Screen().Press({SCAN_ESC, 0});
    EXPECT_EQ(platform.Boot().kind, BootEnd::Kind::OsHandoff);
    EXPECT_EQ(word(), 0x8004);
    // G: the word cleared, a cold reset, and a new run starts with its first reset.
    board.Screen().Press({0, u'G'});
    const BootEnd answered = platform.Boot();
    EXPECT_EQ(answered.kind, BootEnd::Kind::Reset);
    EXPECT_EQ(answered.reset, BoardReset::Kind::Cold);
    EXPECT_EQ(answered.module, "RebootLoopDxe");
    EXPECT_EQ(answered.step, BootStep::ReadyToBoot);
    EXPECT_EQ(word(), 0);
    EXPECT_EQ(platform.Boot().reset, BoardReset::Kind::Cold) << "the new run's first reset";
    EXPECT_EQ(word(), 0x8001);
    // The new run to its prompt, then D: cycling off, the word cleared, and the boots
    // after it go to the OS without a prompt.
    for (int boot = 1; boot < 4; boot++) {
      EXPECT_EQ(platform.Boot().reset, kinds[boot]);
    }
    board.Screen().Press({0, u'D'});
    EXPECT_EQ(platform.Boot().kind, BootEnd::Kind::OsHandoff);
    EXPECT_EQ(word(), 0);
    EXPECT_EQ(
        board::ResetFieldsOf(board.State().variables.Get(kSetupVariableName, gSetupVariableGuid)->data)->kind,
        V_RESET_OFF);
    board.Screen().ClearScreen();
    EXPECT_EQ(platform.Boot().kind, BootEnd::Kind::OsHandoff);
    EXPECT_EQ(board.Screen().Text(), "") << "no prompt";
  }
}

// The boot manager signals ready-to-boot twice in one boot: a ready-to-boot run counts
// two passes in it.
TEST(WholeBoot, EverySignalOfReadyToBootInOneBootIsAPass) {
  EmulatedBoard platform(kImages);
  board::Board &board = platform.GetBoard();
  // Kind 7 issues no reset: the pass goes on.
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                              board::SetupRecord({7, V_RESET_EVENT_READY_TO_BOOT, 9}));
  board.Config().readyToBootSignals = 2;
  ASSERT_EQ(platform.Boot().kind, BootEnd::Kind::OsHandoff);
  const std::optional<board::Variable> record =
      board.State().variables.Get(kResetTestingVarName, gResetTestingVarGuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->data[0], 2) << "OuterCounter";
}

TEST(WholeBoot, AnImageOfTheOtherPhaseIsRefused) {
  try {
    EmulatedBoard platform({{"RebootLoopDxe", FW_X64_IMAGES "/RebootLoopDxe.efi"}}, {});
    FAIL() << "a 64-bit driver was taken as a pre-memory module";
  } catch (const pecoff::ImageError &error) {
    EXPECT_STREQ(error.what(),
                 FW_X64_IMAGES "/RebootLoopDxe.efi: machine X64, but a pre-memory module is IA32");
  }
}

} // namespace
