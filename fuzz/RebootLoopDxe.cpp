// RebootLoopDxe (64 bits): the driver's entry and ResetOnBoot at ready-to-boot, with the
// end-of-run prompt and the operator's keys, boot after boot (each boot loads the
// driver anew), over any Setup variable (absent, of any size, with any reset-test
// fields), any ResetTestingVar, any CMOS counter word, any clock, any keys, the chipset
// reset protocol resetting, absent or returning, ready-to-boot signalled 0 to 2 times,
// and pool allocations that fail.
//
// The input: a mode byte (halts released; the reset protocol's behaviour; the HOB list
// and the DXE services table in the configuration table, there, null or missing; the
// status-code protocol there or not), the boots (1 to 4), ready-to-boot signals, the
// CMOS word, the clock's minute and second, the pool allocations to let pass and then
// fail, the keys (a count, then one byte each: a scan code below 0x20, else a
// character), ResetTestingVar (a size, 0: absent, and its bytes), the reset-test fields
// (kind, point, count), Setup's size (0: absent) and the bytes that fill the rest of it.
//
// Invariants, beside the sanitizers' and boots without fault: a boot ends at the OS,
// in a reset, at the prompt waiting for a key, or in a failed check; the driver touches
// no CMOS byte but the counter word's, and only clears it; it writes no variable but
// ResetTestingVar (a whole record) and Setup, whose bytes it stores back as read, of the
// size read, with only the reset kind changed; a boot that reaches the OS leaves no
// pool block allocated.
#include <optional>
#include <cstring>
#include <deque>
#include <vector>

#include "Devices/Clock.h"
#include "FuzzInput.h"
#include "GuidText.h"
#include "ModuleProgram.h"
#include "SetupBytes.h"
#include "ResetTesting.h"

namespace {

std::optional<std::vector<uint8_t>> VariableBytes(const board::Board &board, const CHAR16 *name,
                                                  const EFI_GUID &guid) {
  const std::optional<board::Variable> variable = board.State().variables.Get(name, guid);
  if (!variable) {
    return std::nullopt;
  }
  return variable->data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const bool release = (mode & 1) != 0;
  const board::ResetService resetProtocol = static_cast<board::ResetService>((mode >> 1) % 3);
  // The configuration tables the driver looks for at its load, and the status-code
  // protocol its messages go to.
  const auto hobList = static_cast<board::boot::Table>((mode >> 3) % 3);
  const auto dxeServices = static_cast<board::boot::Table>((mode >> 5) % 3);
  const bool statusCodes = (mode & 0x80) == 0;
  const unsigned boots = 1 + in.Byte() % 4;
  const unsigned signals = in.Byte() % 3;
  const uint16_t word = in.Number<uint16_t>();
  const uint8_t minute = in.Byte() % 60;
  const uint8_t second = in.Byte() % 60;
  const uint8_t poolPass = in.Byte();
  const uint8_t poolFail = in.Byte() % 4;
  std::deque<board::Key> keys;
  for (unsigned count = in.Byte() % 9, index = 0; index < count; index++) {
    const uint8_t key = in.Byte();
    keys.push_back(key < 0x20 ? board::Key{key, 0} : board::Key{0, static_cast<char16_t>(key)});
  }
  const std::vector<uint8_t> record = in.Sized(2 * sizeof(RESET_TESTING_DATA));
  const fuzz::SetupCase setupCase = fuzz::ReadSetupCase(in);
  const size_t setupSize = setupCase.size;
  const std::vector<uint8_t> &setup = setupCase.bytes;

  fuzz::ModuleProgram program("RebootLoopDxe");
  board::Board &board = program.Board();
  board.ReleaseHalts(release);
  board.Config().resetProtocol = resetProtocol;
  board.Config().readyToBootSignals = signals;
  if (setupSize != 0) {
    board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES, setup);
  }
  if (!record.empty()) {
    board.State().variables.Set(kResetTestingVarName, gResetTestingVarGuid, RESET_TESTING_VAR_ATTRIBUTES,
                                record);
  }
  board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG] = static_cast<uint8_t>(word);
  board.State().cmos[RTC_RESET_TESTING_COUNT_1_REG_HIGH] = static_cast<uint8_t>(word >> 8);
  board.Clock() = EFI_TIME{2026, 1, 1, 0, minute, second, 0, 0, 0, 0, 0};
  board::ScriptedOperator operatorAtConsole(keys);
  board.Screen().SetOperator(&operatorAtConsole);

  for (unsigned boot = 0; boot < boots; boot++) {
    const std::array<uint8_t, 256> cmos = board.State().cmos;
    const std::optional<std::vector<uint8_t>> setupAtStart =
        VariableBytes(board, kSetupVariableName, gSetupVariableGuid);
    const size_t writes = board.VariableWrites().size();
    board.Listener().Clear();

    // A whole boot of the boot-services phase, as the sequencer runs one; the pool's
    // failures start once the core is there.
    board::boot::DxeSetup dxe;
    dxe.chipsetResetProtocol = resetProtocol != board::ResetService::Absent;
    dxe.hobList = hobList;
    dxe.dxeServices = dxeServices;
    dxe.statusCodeProtocol = statusCodes;
    std::optional<std::string> ended = program.Run([&] { program.Sequencer().PowerOn(); });
    if (!ended) {
      ended = program.Run([&] { program.Sequencer().StartDxe(dxe); });
    }
    board.Dxe().FailAllocations(poolFail, poolPass);
    if (!ended) {
      ended = program.Run([&] { program.Sequencer().RunDriver(0); });
    }
    for (unsigned signal = 0; signal < signals && !ended; signal++) {
      ended = program.Run([&] { program.Sequencer().SignalReadyToBoot(); });
    }
    // Without the status-code protocol a failed check leaves no record: its halt is
    // all there is to see.
    const bool failedCheck = !board.Listener().Assertions().empty();
    FUZZ_CHECK(!ended || *ended != "halted" || failedCheck || !statusCodes, "a halt without a failed check");

    const std::array<uint8_t, 256> &after = board.State().cmos;
    for (size_t index = 0; index < after.size(); index++) {
      const bool counter =
          index == RTC_RESET_TESTING_COUNT_1_REG || index == RTC_RESET_TESTING_COUNT_1_REG_HIGH;
      FUZZ_CHECK(after[index] == cmos[index] || (counter && after[index] == 0),
                 "a CMOS byte changed other than by clearing the counter word");
    }

    for (size_t index = writes; index < board.VariableWrites().size(); index++) {
      const board::VariableWrite &write = board.VariableWrites()[index];
      if (write.name == kResetTestingVarName) {
        FUZZ_CHECK(board::SameGuid(write.guid, gResetTestingVarGuid) &&
                       write.attributes == RESET_TESTING_VAR_ATTRIBUTES &&
                       write.data.size() == sizeof(RESET_TESTING_DATA),
                   "ResetTestingVar written otherwise than as a whole record");
        continue;
      }
      FUZZ_CHECK(write.name == kSetupVariableName && board::SameGuid(write.guid, gSetupVariableGuid) &&
                     write.attributes == SETUP_VARIABLE_ATTRIBUTES,
                 "a variable written that is neither Setup nor ResetTestingVar");
      FUZZ_CHECK(setupAtStart.has_value(), "Setup written on a boot that found none");
      FUZZ_CHECK(write.data.size() == setupAtStart->size() &&
                     write.data.size() <= sizeof(SYSTEM_CONFIGURATION),
                 "Setup written with another size than it was read with");
      for (size_t at = 0; at < write.data.size(); at++) {
        FUZZ_CHECK(at == fuzz::kSetupFieldsOffset || write.data[at] == (*setupAtStart)[at],
                   "Setup stored back with bytes other than the reset kind changed");
      }
    }
    if (!ended) {
      FUZZ_CHECK(board.Dxe().OutstandingPoolBlocks() == 0, "pool blocks left allocated at the OS hand-off");
    }
    if (ended && (*ended == "halted" || *ended == "waiting for the operator")) {
      break; // the board waits
    }
    board.Clock() = board::NextSecond(board.Clock());
  }
  return 0;
}
