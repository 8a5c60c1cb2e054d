// SioPolicyDxe at load: three service globals, no runtime services needed, its own
// caller id on every status code.
#include "BoardFixture.h"
#include "Guid/CallerIds.h"
#include "Library/DebugLib.h"
#include "Library/ModuleEntryPoint.h"
#include "Library/UefiBootServicesTableLib.h"
#include "ReportStatusCodeLibInternal.h"

namespace {

// Each test starts as a fresh load of the image: the three service globals and the status code
// protocol pointer are globals that keep their values between tests, so they are cleared here
// first.
class SioPolicyDxeLoadTest : public ::testing::Test {
protected:
  SioPolicyDxeLoadTest() {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    mStatusCodeProtocol = nullptr;
    board_.Dxe().InstallStatusCodeProtocol();
    // What the driver's own work needs of the platform.
    board_.Dxe().InstallCpuIo2Protocol();
    board_.Dxe().InstallPlatformInfoProtocol(81);
  }

  board::Board board_;
};

TEST_F(SioPolicyDxeLoadTest, LoadsWithoutRuntimeServicesOrConfigurationTables) {
  // With no runtime services the entry still succeeds and nothing halts, which shows this driver's
  // entry path never requires them.
  NativeSystemTable(board_)->RuntimeServices = nullptr;
  EFI_HANDLE image = NativeImageHandle(board_);
  EXPECT_EQ(_ModuleEntryPoint(image, NativeSystemTable(board_)), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, image);
  EXPECT_EQ(gST, NativeSystemTable(board_));
  EXPECT_EQ(gBS, &NativeBootServices(board_));
  EXPECT_EQ(board_.HaltCount(), 0u);
}

TEST_F(SioPolicyDxeLoadTest, MissingBootServicesHalt) {
  // The check on boot services halts before gBS is filled, so gBS stays null afterwards.
  NativeSystemTable(board_)->BootServices = nullptr;
  EXPECT_EQ(RunModuleCode([&] { _ModuleEntryPoint(NativeImageHandle(board_), NativeSystemTable(board_)); }),
            Outcome::Halted);
  EXPECT_EQ(gBS, nullptr);
}

TEST_F(SioPolicyDxeLoadTest, StatusCodesCarryTheModuleCallerId) {
  ASSERT_EQ(_ModuleEntryPoint(NativeImageHandle(board_), NativeSystemTable(board_)), EFI_SUCCESS);
  // Called after the entry has returned, so the message goes out through the globals the entry
  // filled; exactly one record must arrive, carrying this module's caller id.
  DebugMessage(DEBUG_ERROR, "policy %d\n", 3);
  ASSERT_EQ(board_.Listener().Records().size(), 1u);
  EXPECT_TRUE(SameGuid(board_.Listener().Records()[0].callerId, gSioPolicyDxeCallerIdGuid));
  EXPECT_EQ(board_.Listener().DebugText(), "policy 3\n");
}

} // namespace
