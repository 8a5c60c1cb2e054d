// The board booting from flash: the same boots as from the loose images, modules
// dispatched by their dependency expressions as a core does, and a damaged or
// unsatisfiable flash told in the boot's record, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EmulatedBoard.h"
#include "Flash/FirmwareVolume.h"
#include "GuidText.h"
#include "PeImage.h"
#include "PlatformFlash.h"
#include "Protocol/LpcPolicy.h"
#include "ResetTestRecords.h"
#include "ResetTesting.h"
#include "Trace/BootRecord.h"

namespace {

namespace fs = std::filesystem;
using namespace board;
using board::emulator::EmulatedBoard;
using board::emulator::ModuleImages;

std::vector<uint8_t> Bytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every event of `boots` boots of a ready-to-boot campaign (three passes, then G and D
// at the prompts), one line each, addresses and all.
std::vector<std::string> CampaignRecord(const ModuleImages &images, int boots) {
  EmulatedBoard platform(images);
  Board &board = platform.GetBoard();
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                              SetupRecord({V_RESET_COLD_RST, V_RESET_EVENT_READY_TO_BOOT, 3}));
  ScriptedOperator keys({Key{0, u'G'}, Key{0, u'D'}});
  board.Screen().SetOperator(&keys);
  std::vector<std::string> lines;
  for (int boot = 0; boot < boots; boot++) {
    platform.Boot();
  }
  for (const Event &event : board.Record().Events()) {
    lines.push_back(EventLine(event, false));
  }
  board.Screen().SetOperator(nullptr);
  return lines;
}

TEST(FlashBoot, BootingFromFlashIsBootingTheImagesEventForEvent) {
  const ModuleImages flash = emulator::ModuleImagesFromFlash(FW_FLASH);
  EXPECT_TRUE(flash.refused.empty());
  ASSERT_EQ(flash.peims.size(), 2u);
  ASSERT_EQ(flash.drivers.size(), 2u);
  const std::vector<std::string> fromFlash = CampaignRecord(flash, 8);
  const std::vector<std::string> loose =
      CampaignRecord(emulator::ModuleImagesIn(FW_IA32_IMAGES, FW_X64_IMAGES), 8);
  ASSERT_GT(fromFlash.size(), 500u);
  EXPECT_EQ(fromFlash, loose);
}

// A flash built here from the real images, with the dependencies, order and damage each
// case needs.
class BuiltFlash : public ::testing::Test {
public:
  struct Plan {
    std::map<std::string, std::vector<EFI_GUID>> depends; // by module; none: TRUE
    bool driversSwapped = false;                          // RebootLoopDxe's file before SioPolicyDxe's
    bool secondRebootLoopDxe = false;                     // a second file of RebootLoopDxe's name
  };

  void Build(const Plan &plan) {
    image_.assign(kFlashSize, 0xFF);
    for (const FlashVolume &volume : kFlashVolumes) {
      std::vector<flash::ModuleFile> files;
      for (const FlashModule &module : kFlashModules) {
        if (module.phase != volume.phase) {
          continue;
        }
        const bool preMemory = module.phase == ModulePhase::PreMemory;
        flash::ModuleFile entry;
        entry.name = module.name;
        entry.guid = module.file;
        entry.type = preMemory ? flash::kFilePeim : flash::kFileDriver;
        const auto depends = plan.depends.find(module.name);
        entry.depex = flash::DependencyExpression(depends == plan.depends.end() ? std::vector<EFI_GUID>{}
                                                                                : depends->second);
        entry.image =
            Bytes(fs::path(preMemory ? FW_IA32_IMAGES : FW_X64_IMAGES) / (std::string(module.name) + ".efi"));
        if (preMemory) {
          entry.imageAddress = FindModule(module.name)->flashBase;
          entry.imageAlignment = 32;
        }
        files.push_back(entry);
      }
      if (volume.phase == ModulePhase::BootServices) {
        if (plan.driversSwapped) {
          std::swap(files[0], files[1]);
        }
        if (plan.secondRebootLoopDxe) {
          files.push_back(files[plan.driversSwapped ? 0 : 1]);
        }
      }
      const std::vector<uint8_t> bytes = flash::BuildVolume(volume.guid, volume.base, volume.size, files);
      std::copy(bytes.begin(), bytes.end(),
                image_.begin() + static_cast<std::ptrdiff_t>(volume.base - kFlashBase));
    }
  }

  // Where a module's file lies in the flash image, and what the reader finds there.
  std::pair<size_t, flash::File> FileOf(const EFI_GUID &guid) const {
    for (const auto &[offset, volume] : flash::FindVolumes(image_)) {
      for (const flash::File &file : volume.files) {
        if (SameGuid(file.guid, guid)) {
          return {offset + file.offset, file};
        }
      }
    }
    ADD_FAILURE() << "no file " << GuidText(guid);
    return {};
  }

  // The events of one boot of a platform with reset cycling off that tell which modules
  // ran and which did not: the entry calls, the LPC policy's install, what was refused
  // or never dispatched.
  std::vector<std::string> Told() {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char *>(image_.data()), static_cast<std::streamsize>(image_.size()));
    EmulatedBoard platform(emulator::ModuleImagesFromFlash(path_));
    Board &board = platform.GetBoard();
    board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                                SetupRecord({V_RESET_OFF, V_RESET_EVENT_BEFORE_MRC, 0}));
    const BootEnd end = platform.Boot();
    EXPECT_EQ(end.kind, BootEnd::Kind::OsHandoff) << end.detail;
    std::vector<std::string> told;
    for (const Event &event : board.Record().Events()) {
      const bool entry = event.kind == EventKind::Call &&
                         (event.text == "pre-memory module entry" || event.text == "driver entry");
      const bool lpc =
          event.kind == EventKind::ProtocolInstall && SameGuid(event.guid, gLpcPolicyProtocolGuid);
      if (entry || lpc || event.kind == EventKind::ModuleRefused || event.kind == EventKind::NotDispatched) {
        told.push_back(EventLine(event, false));
      }
    }
    return told;
  }

  ~BuiltFlash() override { fs::remove(path_); }
  std::vector<uint8_t> image_;
  fs::path path_ = fs::temp_directory_path() / ("flash-boot-" + std::to_string(::getpid()) + ".fd");
};

const std::string kPeim = "call function=\"pre-memory module entry\"";
const std::string kDriver = "call function=\"driver entry\"";
const std::string kLpcInstall = "protocol-install guid=" + GuidText(gLpcPolicyProtocolGuid);

TEST_F(BuiltFlash, ModulesRunWhenTheirDependenciesHoldAsACoreDispatches) {
  constexpr EFI_GUID kNeverInstalled = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Plan plan;
  // RebootLoopDxe's file first, waiting for the LPC policy that SioPolicyDxe installs:
  // the core runs it on its second pass. BmcBoardTag waits for a PPI nothing installs.
  plan.driversSwapped = true;
  plan.depends["RebootLoopDxe"] = {gLpcPolicyProtocolGuid};
  plan.depends["SioPolicyDxe"] = {gEfiCpuIo2ProtocolGuid, gPlatformInfoProtocolGuid};
  plan.depends["BmcBoardTag"] = {kNeverInstalled};
  Build(plan);
  EXPECT_EQ(Told(), (std::vector<std::string>{kPeim,
                                              "not-dispatched module=\"BmcBoardTag\" why=\"it waits for "
                                              "0BADF00D-0001-0002-0304-05060708090A (not installed)\"",
                                              kDriver, kLpcInstall, kDriver}));
}

TEST_F(BuiltFlash, DamageIsToldInTheRecordAndTheRestBoots) {
  const struct {
    const char *what;
    std::function<void(BuiltFlash &)> damage;
    std::vector<std::string> told;
  } cases[] = {
      {"a second file of one name",
       nullptr,
       {"module-refused module=\"RebootLoopDxe\" why=\"not run: a second file named " +
            GuidText(FlashModuleNamed("RebootLoopDxe").file) + "\"",
        kPeim, kPeim, kDriver, kLpcInstall, kDriver}},
      {"a byte of BmcBoardTag's image",
       [](BuiltFlash &flash) {
         const auto [at, file] = flash.FileOf(FlashModuleNamed("BmcBoardTag").file);
         flash.image_[at + file.size - 1] ^= 0xFF;
       },
       {"module-refused module=\"file " + GuidText(FlashModuleNamed("BmcBoardTag").file) +
            "\" why=\"not run: its data checksum is wrong\"",
        kPeim, kDriver, kLpcInstall, kDriver}},
      {"SioPolicyDxe's image section cut short",
       [](BuiltFlash &flash) {
         const auto [at, file] = flash.FileOf(FlashModuleNamed("SioPolicyDxe").file);
         const size_t section = at + (file.Find(flash::kSectionPe32)->offset - file.offset) - 4;
         flash.image_[section + 2] = 0x7F; // its size now reaches past the file
         flash.image_[at + 17] =
             static_cast<uint8_t>(flash.image_[at + 17] - 0x7F); // the data checksum again
       },
       {"module-refused module=\"SioPolicyDxe\" why=\"not run: its section at 0x" /* offset follows */, kPeim,
        kPeim, kDriver}},
      {"the pre-memory volume's header",
       [](BuiltFlash &flash) { flash.image_[kFlashVolumes[1].base - kFlashBase + 50] ^= 0x01; },
       {"module-refused module=\"volume at offset 0x70000\" why=\"not read: header checksum is wrong "
        "(the header's 16-bit sum is 0x" /* the sum follows */,
        kDriver, kLpcInstall, kDriver}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan;
    plan.secondRebootLoopDxe = c.damage == nullptr;
    Build(plan);
    if (c.damage) {
      c.damage(*this);
    }
    std::vector<std::string> told = Told();
    // A refusal that names an offset or a sum is compared up to it.
    if (!told.empty() && c.told[0].ends_with("0x") && told[0].rfind(c.told[0], 0) == 0) {
      told[0] = c.told[0];
    }
    EXPECT_EQ(told, c.told);
  }
}

} // namespace
