// The pre-memory modules at their entry on the PEI core: their messages reach the
// listener through the services pointer below the IDT, under each module's caller id.
#include "Guid/CallerIds.h"
#include "Scenario.h"

namespace {

void ExpectCallerId(board::Board &board, const EFI_GUID &callerId) {
  ASSERT_FALSE(board.Listener().Records().empty());
  for (const board::StatusCodeRecord &record : board.Listener().Records()) {
    EXPECT_TRUE(record.hasCallerId && SameGuid(record.callerId, callerId)) << GuidText(record.callerId);
  }
}

} // namespace

SCENARIO(RebootLoopPei, Pei, EntryReportsUnderItsCallerIdAndReturnsSuccess) {
  platform.PowerOn();
  const scenario::Run run = platform.RunPeim("RebootLoopPei");
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(platform.GetBoard().Listener().DebugText(),
            "RebootLoopPei Entry Start\nRebootLoopPei Entry End\n");
  ExpectCallerId(platform.GetBoard(), gRebootLoopPeiCallerIdGuid);
}

// A core that lost the services pointer: the module's messages have nowhere to go and
// are dropped; the entry still returns.
SCENARIO(RebootLoopPei, Pei, LostServicesPointerDropsTheMessages) {
  platform.PowerOn();
  platform.GetBoard().Pei().SetValueBelowIdt(0);
  const scenario::Run run = platform.RunPeim("RebootLoopPei");
  EXPECT_EQ(run.outcome, Outcome::Returned);
  EXPECT_EQ(run.status, 0u);
  EXPECT_TRUE(platform.GetBoard().Listener().Records().empty());
}
