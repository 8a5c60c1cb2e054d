// Configuration tables, the ready-to-boot event, pool allocation and the status-code
// path of the boot-services flavour.
#include <cstring>
#include <vector>

#include "Guid/EventGroup.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "LibraryFixture.h"
#include "ReportStatusCodeLibInternal.h"

namespace {

// kTableA and kTableB differ only in their last byte (0xBB against 0xBC), so a lookup that stopped
// comparing early would confuse them.
constexpr EFI_GUID kTableA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kTableB = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};

class UefiLibTest : public LibraryTest {};

TEST_F(UefiLibTest, ConfigurationTableLookupTakesTheFirstMatch) {
  int first = 0;
  int second = 0;
  int other = 0;
  // kTableB goes in first, so the kTableA lookup must step past an entry that does not match. The
  // two kTableA entries then follow in order, and only the earlier one, &first, may come back.
  board_.Dxe().AddConfigurationTable(kTableB, board::AddressOf(&other));
  board_.Dxe().AddConfigurationTable(kTableA, board::AddressOf(&first));
  board_.Dxe().AddConfigurationTable(kTableA, board::AddressOf(&second));

  VOID *table = nullptr;
  EXPECT_EQ(LocateConfigurationTable(&kTableA, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &first);
  EXPECT_EQ(LocateConfigurationTable(&kTableB, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &other);

  // A GUID that differs only in its last byte is not a match.
  constexpr EFI_GUID kMissing = {
      0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBD}};
  // table starts non-null here, so the check below shows that a failed lookup writes null rather
  // than leaving the old value.
  table = &first;
  EXPECT_EQ(LocateConfigurationTable(&kMissing, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(UefiLibTest, ConfigurationTableLookupWithNoEntriesFindsNothing) {
  // The pointer is aimed at itself only to make it non-null, so that EFI_NOT_FOUND must also clear
  // it.
  VOID *table = &table;
  EXPECT_EQ(LocateConfigurationTable(&kTableA, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(UefiLibTest, ConfigurationTableLookupChecksItsArguments) {
  VOID *table = nullptr;
  // Each null argument halts at its own check in UefiLib.cpp. The expected expression is the check
  // text as recorded, with NULL already expanded.
  auto noGuid = RunToHalt(board_, [&] { LocateConfigurationTable(nullptr, &table); });
  ASSERT_TRUE(noGuid);
  EXPECT_EQ(noGuid->file, "UefiLib.cpp");
  EXPECT_EQ(noGuid->expression, "TableGuid != ((void *) 0)");
  auto noTable = RunToHalt(board_, [&] { LocateConfigurationTable(&kTableA, nullptr); });
  ASSERT_TRUE(noTable);
  EXPECT_EQ(noTable->expression, "Table != ((void *) 0)");
}

// Adds one to the int that Context points at, so any event created with this callback needs an
// int's address as its context.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) {
  ++*static_cast<int *>(Context);
}

TEST_F(UefiLibTest, ReadyToBootEventJoinsTheGroupAndIsNotifiedWhenSignalled) {
  int notifications = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, CountNotify, &notifications, &event), EFI_SUCCESS);

  // The event handle is looked up as a board address, and the board's record gives the type, TPL
  // and group that the library asked for.
  const board::DxeCore::Event *created = board_.Dxe().FindEvent(board::AddressOf(event));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->type, (uint32_t)EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(created->notifyTpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_TRUE(created->inGroup && SameGuid(created->group, gEfiEventReadyToBootGuid));

  // Two group signals give two notifications, so the event is neither closed nor taken out of the
  // group after the first one.
  board_.Dxe().SignalGroup(gEfiEventReadyToBootGuid);
  board_.Dxe().SignalGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(notifications, 2) << "the event stays in the group for every signal";
}

TEST_F(UefiLibTest, ReadyToBootEventWithoutNotifyFunctionGetsTheEmptyOne) {
  EFI_EVENT event = nullptr;
  // The notify function and context are both null; the created record shows EmptyNotify put in
  // their place, and signalling still counts one notification on it.
  ASSERT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
  const board::DxeCore::Event *created = board_.Dxe().FindEvent(board::AddressOf(event));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->notifyFunction, board::AddressOf(reinterpret_cast<const void *>(EmptyNotify)));
  board_.Dxe().SignalGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(created->notifications, 1u);
}

// Event groups came with revision 2.0: exactly 0x00020000 creates the event, anything
// below halts with the message.
TEST_F(UefiLibTest, ReadyToBootEventNeedsRevisionTwo) {
  // Each case pairs a system-table revision with whether creation succeeds. 0x0001FFFF sits one
  // below 0x00020000 and halts, while 0x0002001E lies above it and succeeds.
  const struct {
    uint32_t revision;
    bool created;
  } cases[] = {{0x00020000, true}, {0x0002001E, true}, {0x0001000A, false}, {0x0001FFFF, false}};
  for (const auto &c : cases) {
    // Clearing first leaves DebugText holding only this case's message.
    board_.Listener().Clear();
    board_.Dxe().SetRevision(c.revision);
    EFI_EVENT event = nullptr;
    if (c.created) {
      EXPECT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS)
          << std::hex << c.revision;
      EXPECT_TRUE(board_.Listener().Records().empty());
      continue;
    }
    auto assertion =
        RunToHalt(board_, [&] { CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &event); });
    ASSERT_TRUE(assertion) << std::hex << c.revision;
    // The message is written first, and then the halt comes from a check that can never hold.
    EXPECT_EQ(board_.Listener().DebugText(), "EFI1.1 can't support ReadyToBootEvent!");
    EXPECT_EQ(assertion->file, "UefiLib.cpp");
    EXPECT_EQ(assertion->expression, "((BOOLEAN)(0==1))");
  }
  // Past a released halt the creation reports it is unsupported and creates nothing.
  board_.ReleaseHalts(true);
  // The revision left over from the loop is 0x0001FFFF. Once the halt is released, creation
  // returns EFI_UNSUPPORTED, and the group still holds just the 2 events from the two succeeding
  // cases.
  EFI_EVENT event = nullptr;
  EXPECT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &event), EFI_UNSUPPORTED);
  EXPECT_TRUE(board_.Dxe().EventsInGroup(gEfiEventReadyToBootGuid).size() == 2u);
}

TEST_F(UefiLibTest, ReadyToBootEventNeedsSomewhereToPutTheEvent) {
  auto assertion = RunToHalt(board_, [] { CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, nullptr); });
  ASSERT_TRUE(assertion);
  EXPECT_EQ(assertion->expression, "ReadyToBootEvent != ((void *) 0)");
}

TEST_F(UefiLibTest, PoolAllocationsAreZeroedOrNull) {
  // An odd size such as 37 checks that every byte is zeroed. The block counts as outstanding until
  // FreePool returns it.
  auto *block = static_cast<UINT8 *>(AllocateZeroedBootPool(37));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::vector<UINT8>(block, block + 37), std::vector<UINT8>(37, 0));
  EXPECT_EQ(board_.Dxe().OutstandingPoolBlocks(), 1u);
  gBS->FreePool(block);

  // A refused allocation yields null, and no zero fill runs on it (which would fail
  // its null check).
  board_.Dxe().FailAllocations(2);
  EXPECT_EQ(AllocateBootPool(16), nullptr);
  EXPECT_EQ(AllocateZeroedBootPool(16), nullptr);
  EXPECT_TRUE(board_.Listener().Records().empty());
  EXPECT_EQ(board_.Dxe().OutstandingPoolBlocks(), 0u);
}

//
// The status-code path of the boot-services flavour.
//
TEST_F(UefiLibTest, StatusCodeProtocolIsLocatedOnlyUntilFound) {
  // The cached protocol pointer is cleared and the globals are pointed at a board without the
  // protocol, so the first lookups must fail.
  mStatusCodeProtocol = nullptr;
  board::Board late; // a board whose status-code protocol comes later in the run
  gST = NativeSystemTable(late);
  gBS = gST->BootServices;

  // Without the protocol, both the status code and the debug message look it up and give up. That
  // makes 2 lookups, and "lost" is dropped.
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 1, nullptr, nullptr, 0), EFI_UNSUPPORTED);
  DebugMessage(DEBUG_ERROR, "lost\n");
  EXPECT_EQ(late.Dxe().LocateProtocolCalls(gEfiStatusCodeRuntimeProtocolGuid), 2u) << "every code looks anew";
  EXPECT_TRUE(late.Listener().Records().empty());

  // After installation, "one" makes the third lookup and keeps the result. "two" and the status
  // code reuse it, so the count stays at 3 and the three reports become 3 records.
  late.Dxe().InstallStatusCodeProtocol();
  DebugMessage(DEBUG_ERROR, "one\n");
  DebugMessage(DEBUG_ERROR, "two\n");
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 1, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(late.Dxe().LocateProtocolCalls(gEfiStatusCodeRuntimeProtocolGuid), 3u) << "found once, then kept";
  EXPECT_EQ(late.Listener().DebugText(), "one\ntwo\n");
  EXPECT_EQ(late.Listener().Records().size(), 3u);
}

TEST_F(UefiLibTest, StatusCodesNeedBootServices) {
  // Each missing service makes the report return EFI_UNSUPPORTED. gBS is restored before FreePool
  // is cleared, so the second case fails on FreePool alone.
  EFI_BOOT_SERVICES *services = gBS;
  gBS = nullptr;
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 1, nullptr, nullptr, 0), EFI_UNSUPPORTED);
  gBS = services;
  NativeBootServices(board_).FreePool = nullptr;
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 1, nullptr, nullptr, 0), EFI_UNSUPPORTED);
  EXPECT_TRUE(board_.Listener().Records().empty());
}

// The data block comes from pool at TPL_NOTIFY and below and from a 512-byte stack
// block above, where 492 bytes of data fit and 493 do not.
TEST_F(UefiLibTest, StatusCodeDataBlockFollowsTheTaskPriority) {
  // index*7, truncated to a byte, gives a pattern in which a shifted or partial copy would not
  // compare equal.
  std::vector<UINT8> data(493);
  for (size_t index = 0; index < data.size(); index++) {
    data[index] = static_cast<UINT8>(index * 7);
  }
  const struct {
    EFI_TPL tpl;
    size_t size;
    bool failPool;
    EFI_STATUS status;
    size_t poolAllocations;
  } cases[] = {
      {TPL_APPLICATION, 493, false, EFI_SUCCESS, 1},
      {TPL_NOTIFY, 493, false, EFI_SUCCESS, 1},
      {TPL_HIGH_LEVEL, 492, false, EFI_SUCCESS, 0},
      {TPL_HIGH_LEVEL, 493, false, EFI_OUT_OF_RESOURCES, 0},
      // A refused pool block falls back to the stack; the message about data too large
      // for it then comes through pool again.
      {TPL_CALLBACK, 492, true, EFI_SUCCESS, 1},
      {TPL_CALLBACK, 493, true, EFI_OUT_OF_RESOURCES, 2},
  };
  // Every case gets a fresh board, an empty protocol cache and globals aimed at that board, so
  // allocation counts start at zero.
  for (const auto &c : cases) {
    board::Board board;
    mStatusCodeProtocol = nullptr;
    board.Dxe().InstallStatusCodeProtocol();
    gST = NativeSystemTable(board);
    gBS = gST->BootServices;
    board.Dxe().SetTpl(c.tpl);
    if (c.failPool) {
      board.Dxe().FailAllocations(1);
    }

    // Example for the last case: the refused pool block counts as 1 allocation, and the stack
    // fallback holds only 492 bytes, so 493 fails. The message then takes a second pool block,
    // making 2, and the result is EFI_OUT_OF_RESOURCES.
    EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 5, nullptr, data.data(), c.size), c.status)
        << c.tpl << " " << c.size;
    EXPECT_EQ(board.Dxe().AllocationCount(), c.poolAllocations) << c.tpl << " " << c.size;
    EXPECT_EQ(board.Dxe().OutstandingPoolBlocks(), 0u);
    EXPECT_EQ(board.Dxe().CurrentTpl(), c.tpl) << "the priority is only probed";
    const auto &records = board.Listener().Records();
    // Each case leaves exactly one record: the status code with its payload on success, or the
    // debug message on failure.
    ASSERT_EQ(records.size(), 1u);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(records[0].Payload(), std::vector<UINT8>(data.begin(), data.begin() + c.size));
    } else {
      EXPECT_EQ(board.Listener().DebugText(), "Status code extended data is too large to be reported!\n");
    }
  }
}

TEST_F(UefiLibTest, StatusCodeDataThatTheSizeFieldCannotDescribeIsRefused) {
  // 0x10000 is 65536, one more than 0xFFFF, so it is refused with EFI_INVALID_PARAMETER. 0xFFFF
  // itself is reported with its whole payload.
  std::vector<UINT8> data(0x10000);
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 5, nullptr, data.data(), data.size()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, 5, nullptr, data.data(), 0xFFFF), EFI_SUCCESS);
  EXPECT_EQ(LastRecord().Payload().size(), 0xFFFFu);
}

} // namespace
