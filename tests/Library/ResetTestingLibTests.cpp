// The CPU INIT of the reset-cycling modules: its debug message, then port 0x92 read and
// written back with bit 0 set and the other bits kept; the INIT comes only when bit 0
// rises.
#include <vector>

#include "Library/ResetTestingLib.h"
#include "LibraryFixture.h"

namespace {

using board::Access;
using board::AccessKind;

TEST_F(LibraryTest, CpuInitResetReportsItselfSetsBit0OfPort92AndTheInitTakesTheProcessor) {
  struct Case {
    uint8_t before; // port 0x92 before the call
    Outcome outcome;
  };
  const Case cases[] = {
      {0x00, Outcome::Reset},
      {0x02, Outcome::Reset}, // fast A20 on: kept
      {0x01, Outcome::Stuck}, // bit 0 already set: no rising edge, no INIT, the processor waits
      {0x03, Outcome::Stuck},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.before});
    // The register keeps what is written, even a write whose rising bit 0 is an INIT.
    RunModuleCode([&] { board_.Io().Write(0x92, c.before); });
    board_.Log().Clear();
    board_.Listener().Clear();

    Outcome outcome = Outcome::Returned;
    try {
      CpuInitReset();
    } catch (const board::BoardReset &reset) {
      outcome = Outcome::Reset;
      EXPECT_EQ(reset.kind(), board::BoardReset::Kind::CpuInit);
    } catch (const board::ProcessorStuck &) {
      outcome = Outcome::Stuck;
    }
    EXPECT_EQ(outcome, c.outcome);
    const std::vector<Access> expected = {{AccessKind::IoRead, 0x92, 1, c.before},
                                          {AccessKind::IoWrite, 0x92, 1, uint64_t{c.before} | 0x01}};
    EXPECT_EQ(board_.Log().Entries(), expected);
    EXPECT_EQ(board_.Listener().DebugText(), "V_RESET_CPU_INIT_RST\n");
  }
}

} // namespace
