// The four images through whole boots on the board.
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "EmulatedPlatform.h"
#include "Guid/CallerIds.h"

namespace {

using board::emulator::BootEnd;
using board::emulator::EmulatedPlatform;
using board::emulator::ModuleImage;

TEST(WholeBoot, FourImagesBootToTheOsHandoff) {
  EmulatedPlatform platform({{"RebootLoopPei", FW_IA32_IMAGES "/RebootLoopPei.efi"},
                             {"BmcBoardTag", FW_IA32_IMAGES "/BmcBoardTag.efi"}},
                            {{"SioPolicyDxe", FW_X64_IMAGES "/SioPolicyDxe.efi"},
                             {"RebootLoopDxe", FW_X64_IMAGES "/RebootLoopDxe.efi"}});
  const BootEnd end = platform.Boot();
  EXPECT_EQ(end.kind, BootEnd::Kind::OsHandoff) << end.detail;
  EXPECT_EQ(platform.GetBoard().Listener().DebugText(),
            "RebootLoopPei Entry Start\nRebootLoopPei Entry End\nBmc_BoardTag: Start \n");
}

} // namespace
