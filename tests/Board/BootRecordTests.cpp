// The board's one ordered record of a boot: events of every kind in the order module
// code caused them, and a comparison of two records that sees that order.
#include <gtest/gtest.h>

#include <string>

#include "Board.h"
#include "Devices/RtcCmos.h"
#include "Pi/StatusCode.h"
#include "Trace/BootRecord.h"

namespace {

// A progress code without data, as any module reports one.
void ReportProgress(board::Board &board, uint32_t value) {
  // No caller id and no data block; the value lands in the event's numbers[1].
  board.Listener().Record(EFI_PROGRESS_CODE, value, 0, nullptr, nullptr);
}

// One masked line per event, the text FirstDifference compares line by line.
std::string RecordText(const board::Board &board) {
  std::string text;
  for (const board::Event &event : board.Record().Events()) {
    text += board::EventLine(event, true) + "\n";
  }
  return text;
}

TEST(BootRecord, KeepsEventsOfEveryKindInTheOrderTheyHappened) {
  board::Board board;
  // Powering on records a PowerOn event of its own, so four calls give five events.
  board.PowerOnDevices();
  ReportProgress(board, 1);
  // The port goes in numbers[0] and the value written in numbers[2]; the port is 0x70, as the
  // comparison test's line shows.
  board.Io().Write(board::RtcCmos::kIndexPort, 0x33);
  ReportProgress(board, 2);
  // Reading the data port beside it records an IoRead.
  board.Io().Read(board::RtcCmos::kIndexPort + 1);

  const auto &events = board.Record().Events();
  ASSERT_EQ(events.size(), 5u);
  const board::EventKind kinds[] = {board::EventKind::PowerOn, board::EventKind::StatusCode,
                                    board::EventKind::IoWrite, board::EventKind::StatusCode,
                                    board::EventKind::IoRead};
  for (size_t index = 0; index < events.size(); index++) {
    EXPECT_EQ(events[index].kind, kinds[index]) << index;
    // Sequences count from 0 within a boot, and boots from 1.
    EXPECT_EQ(events[index].sequence, index);
    EXPECT_EQ(events[index].boot, 1u);
  }
  EXPECT_EQ(events[1].numbers[1], 1u);
  EXPECT_EQ(events[2].numbers[0], board::RtcCmos::kIndexPort);
  EXPECT_EQ(events[2].numbers[2], 0x33u);
}

TEST(BootRecord, ANewBootCountsOnAndStartsItsPlacesAgain) {
  board::Board board;
  board.PowerOnDevices();
  ReportProgress(board, 1);
  // A second power-on starts boot 2, whose PowerOn event takes sequence 0, so the progress code
  // after it is at 1.
  board.PowerOnDevices();
  ReportProgress(board, 2);
  const auto &events = board.Record().Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].boot, 2u);
  EXPECT_EQ(events[3].sequence, 1u);
}

TEST(BootRecord, DroppingKeepsPositionsValid) {
  board::Board board;
  board.PowerOnDevices();
  ReportProgress(board, 1);
  // A position outlives Drop: Since(mark) still finds the one event reported after it though
  // Events() was emptied.
  const uint64_t mark = board.Record().Position();
  board.Record().Drop();
  EXPECT_TRUE(board.Record().Events().empty());
  ReportProgress(board, 2);
  ASSERT_EQ(board.Record().Since(mark).size(), 1u);
  EXPECT_EQ(board.Record().Since(mark)[0].numbers[1], 2u);
}

// The comparison of two backends' traces sees the order across kinds: a port access
// moved before a status code is a difference, named at its line.
TEST(BootRecord, ComparisonCatchesAnAccessMovedBeforeAStatusCode) {
  std::string inOrder;
  std::string moved;
  {
    board::Board board;
    board.PowerOnDevices();
    ReportProgress(board, 7);
    board.Io().Write(board::RtcCmos::kIndexPort, 0x34);
    inOrder = RecordText(board);
  }
  {
    board::Board board;
    board.PowerOnDevices();
    board.Io().Write(board::RtcCmos::kIndexPort, 0x34);
    ReportProgress(board, 7);
    moved = RecordText(board);
  }
  // Equal records give no difference.
  EXPECT_FALSE(board::FirstDifference(inOrder, inOrder, "a", "b"));
  const std::optional<std::string> difference = board::FirstDifference(inOrder, moved, "native", "emulated");
  ASSERT_TRUE(difference);
  EXPECT_NE(difference->find("line 2:"), std::string::npos) << *difference;
  EXPECT_NE(difference->find("native: status-code"), std::string::npos) << *difference;
  EXPECT_NE(difference->find("emulated: io-write port=0x70"), std::string::npos) << *difference;
}

TEST(BootRecord, MasksOnlyWhatIsAnAddress) {
  board::Event event;
  event.kind = board::EventKind::PoolAllocate;
  event.numbers[0] = 32;
  event.numbers[1] = 0;
  event.numbers[2] = 0x10000040;
  EXPECT_EQ(board::EventLine(event, false), "pool-allocate size=0x20 status=0x0 block=0x10000040");
  // Masking hides only the block address; size and status stay.
  EXPECT_EQ(board::EventLine(event, true), "pool-allocate size=0x20 status=0x0 block=@@");

  board::Event code;
  code.kind = board::EventKind::StatusCode;
  code.data = {0xAA, 0xBB, 0xCC};
  // Masks the data's byte at offset 1: AA BB CC renders as AA@@CC, and the text, holding an
  // address, is replaced whole.
  code.addressBytes = {{1, 1}};
  code.text = "at 0x1234";
  EXPECT_EQ(
      board::EventLine(code, true),
      "status-code type=0x0 value=0x0 instance=0x0 callerId=\"\" data=AA@@CC text=(text with addresses)");
}

} // namespace
