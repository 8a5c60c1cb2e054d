// RebootLoopPei (32 bits): the module's entry and its two callbacks (before and after
// memory initialisation), boot after boot, over any Setup variable (absent, of any
// size, with any reset-test fields), any CMOS counter word, the variable PPI installed
// or not, and the chipset reset PPI resetting, absent or returning.
//
// The input: a mode byte (halts released; the variable PPI installed; the reset PPI's
// behaviour), the boots to run (1 to 4), the CMOS word, the reset-test fields (kind,
// point, count), Setup's size (0: absent) and the bytes that fill the rest of it.
//
// Invariants, beside the sanitizers' and runs without fault: a boot touches no CMOS
// byte but the counter word's two; the word advances by one step of the run (a word
// without the run's mark starts the run at 0) exactly when the settings ask for a
// reset at a point of this module and the run's count is not reached, and stays as it
// was otherwise; a reset the board sees is of the kind the settings name (a random run
// goes cold, warm, power cycle, CPU INIT by the count) and comes only after the step.
#include <optional>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "ModuleProgram.h"
#include "SetupBytes.h"
#include "ResetTesting.h"

namespace {

const char *ResetName(uint8_t kind) {
  switch (kind) {
  case V_RESET_COLD_RST:
    return "reset cold";
  case V_RESET_WARM_RST:
    return "reset warm";
  case V_RESET_POWER_CYCLE_RST:
    return "reset power-cycle";
  case V_RESET_CPU_INIT_RST:
    return "reset cpu-init";
  default:
    return nullptr;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const bool release = (mode & 1) != 0;
  const bool variablePpi = (mode & 2) == 0;
  const board::ResetService resetPpi = static_cast<board::ResetService>((mode >> 2) % 3);
  const unsigned boots = 1 + in.Byte() % 4;
  const uint16_t word = in.Number<uint16_t>();
  const fuzz::SetupCase setupCase = fuzz::ReadSetupCase(in);
  const uint8_t kind = setupCase.kind;
  const uint8_t point = setupCase.point;
  const uint16_t count = setupCase.count;
  const size_t setupSize = setupCase.size;
  const std::vector<uint8_t> &setup = setupCase.bytes;

  fuzz::ModuleProgram program("RebootLoopPei");
  board::Board &board = program.Board();
  board.ReleaseHalts(release);
  board.Config().resetPpi = resetPpi;
  if (setupSize != 0) {
    board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES, setup);
  }
  board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG] = static_cast<uint8_t>(word);
  board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG_HIGH] = static_cast<uint8_t>(word >> 8);

  // Settings a callback acts on: a record that holds the three fields and fits the
  // module's copy, a kind that is not off, a point of this module, a reset PPI to
  // reset the board through.
  const bool settings = variablePpi && setupSize >= SYSTEM_CONFIGURATION_RESET_FIELDS_END &&
                        setupSize <= sizeof(SYSTEM_CONFIGURATION) && kind != V_RESET_OFF &&
                        (point == V_RESET_EVENT_BEFORE_MRC || point == V_RESET_EVENT_AFTER_MRC) &&
                        resetPpi != board::ResetService::Absent;

  for (unsigned boot = 0; boot < boots; boot++) {
    const std::array<uint8_t, 256> before = board.State().cmos;
    const uint16_t start = static_cast<uint16_t>(before[RTC_RESET_TESTING_COUNT_1_REG] |
                                                 before[RTC_RESET_TESTING_COUNT_1_REG_HIGH] << 8);
    const uint16_t run = (start & RESET_TESTING_RUN_STARTED) != 0 ? start : RESET_TESTING_RUN_STARTED;
    const uint16_t done = run & RESET_TESTING_COUNT_MASK;
    const bool counts = settings && done < count;

    board::boot::PeiSetup pei;
    pei.variablePpi = variablePpi;
    pei.chipsetResetPpi = resetPpi != board::ResetService::Absent;
    std::optional<std::string> ended = program.Run([&] { program.Sequencer().PowerOn(pei); });
    if (!ended) {
      ended = program.Run([&] { program.Sequencer().RunPeim(0); });
    }
    if (!ended) {
      ended = program.Run([&] { program.Sequencer().InstallBeforeMemoryInitPpi(); });
    }
    if (!ended) {
      ended = program.Run([&] { program.Sequencer().InstallPermanentMemoryPpi(); });
    }

    const std::array<uint8_t, 256> &after = board.State().cmos;
    for (size_t index = 0; index < after.size(); index++) {
      if (index != RTC_RESET_TESTING_COUNT_1_REG && index != RTC_RESET_TESTING_COUNT_1_REG_HIGH) {
        FUZZ_CHECK(after[index] == before[index], "a CMOS byte other than the counter's changed");
      }
    }
    const uint16_t end = static_cast<uint16_t>(after[RTC_RESET_TESTING_COUNT_1_REG] |
                                               after[RTC_RESET_TESTING_COUNT_1_REG_HIGH] << 8);
    const bool failedCheck = !board.Listener().Assertions().empty();
    if (!failedCheck) {
      FUZZ_CHECK(end == (counts ? static_cast<uint16_t>(run + 1) : start),
                 "the counter word is not the run's next step, or changed without a reset to count");
    }
    if (ended && ended->rfind("reset", 0) == 0) {
      FUZZ_CHECK(counts && end == static_cast<uint16_t>(run + 1), "a reset without its count in CMOS");
      const uint8_t asked = kind == V_RESET_RANDOM_RST ? static_cast<uint8_t>(done % 4 + 1) : kind;
      const char *expected = ResetName(asked);
      FUZZ_CHECK(expected != nullptr && *ended == expected, "a reset of another kind than the settings name");
    } else if (ended) {
      FUZZ_CHECK(*ended == "halted" && failedCheck, "a boot ended otherwise than by a reset or a check");
      break; // the board waits in the halt
    }
    board.Listener().Clear();
  }
  return 0;
}
