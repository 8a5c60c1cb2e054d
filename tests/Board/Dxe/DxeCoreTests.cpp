// The DXE core model: what it accepts, refuses, and in which order it calls back into
// module code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFixture.h"

namespace {

constexpr EFI_GUID kGroupA = {0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kGroupB = {0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// The TPL seen at each notify call, in call order; it is cleared at the start of the test that
// reads it.
std::vector<EFI_TPL> gNotifyLevels;

VOID EFIAPI RecordLevel(EFI_EVENT, VOID *) {
  gNotifyLevels.push_back(board::Board::Current().Dxe().CurrentTpl());
}

TEST(DxeCoreModel, GroupSignalNotifiesEveryMemberHighestLevelFirstAtItsLevel) {
  board::Board board;
  gNotifyLevels.clear();
  EFI_BOOT_SERVICES &bs = NativeBootServices(board);
  EFI_EVENT callback = nullptr;
  EFI_EVENT notify = nullptr;
  EFI_EVENT other = nullptr;
  // Two members of group A at different levels, and one member of group B that must not run.
  ASSERT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordLevel, nullptr, &kGroupA, &callback),
            EFI_SUCCESS);
  ASSERT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordLevel, nullptr, &kGroupA, &notify),
            EFI_SUCCESS);
  ASSERT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordLevel, nullptr, &kGroupB, &other),
            EFI_SUCCESS);

  // Raised to TPL_NOTIFY, nothing runs until the level comes down.
  EFI_TPL old = bs.RaiseTPL(TPL_NOTIFY);
  // Signalling one member signals all of group A; at TPL_NOTIFY both notifies wait.
  ASSERT_EQ(bs.SignalEvent(callback), EFI_SUCCESS);
  EXPECT_TRUE(gNotifyLevels.empty());
  // Lowering the level runs the queued notifies highest level first, each at its own level, then
  // leaves the level where it was restored to.
  bs.RestoreTPL(old);
  EXPECT_EQ(gNotifyLevels, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK}));
  EXPECT_EQ(board.Dxe().CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
}

TEST(DxeCoreModel, RefusesWhatTheInterfaceForbids) {
  board::Board board;
  EFI_BOOT_SERVICES &bs = NativeBootServices(board);
  EFI_EVENT event = nullptr;
  // Refused in turn: a notify type with no function, a notify at TPL_APPLICATION, and no place to
  // return the event.
  EXPECT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &kGroupA, &event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordLevel, nullptr, &kGroupA, &event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordLevel, nullptr, &kGroupA, nullptr),
            EFI_INVALID_PARAMETER);

  int local = 0;
  // A pointer that did not come from AllocatePool is refused with a status rather than used.
  EXPECT_EQ(bs.FreePool(&local), EFI_INVALID_PARAMETER) << "not a pool block";
  VOID *block = nullptr;
  ASSERT_EQ(bs.AllocatePool(EfiBootServicesData, 8, &block), EFI_SUCCESS);
  EXPECT_EQ(bs.FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(bs.FreePool(block), EFI_INVALID_PARAMETER) << "freed twice";
  EXPECT_EQ(bs.AllocatePool(EfiMaxMemoryType, 8, &block), EFI_INVALID_PARAMETER);

  bs.RaiseTPL(TPL_NOTIFY);
  EXPECT_THROW(bs.RaiseTPL(TPL_CALLBACK), board::BoardFault) << "a raise may not lower the level";
  // Breaking these rules ends in a BoardFault exception rather than a returned status, as does
  // calling SetTime.
  EXPECT_THROW(NativeSystemTable(board)->RuntimeServices->SetTime(), board::BoardFault);
}

TEST(DxeCoreModel, FailureInjectionSkipsThenRefuses) {
  board::Board board;
  EFI_BOOT_SERVICES &bs = NativeBootServices(board);
  // As the loop below expects: one allocation is let through, the next two are refused, then
  // allocations succeed again.
  board.Dxe().FailAllocations(2, 1);
  VOID *blocks[4] = {};
  const EFI_STATUS expected[4] = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_SUCCESS};
  for (int index = 0; index < 4; index++) {
    EXPECT_EQ(bs.AllocatePool(EfiBootServicesData, 16, &blocks[index]), expected[index]) << index;
  }
  // Refused allocations leave no block behind, and the two successes were never freed.
  EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 2u);
}

} // namespace
