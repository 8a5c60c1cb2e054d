// BmcBoardTag (32 bits): the module's entry over any HOB list (Support/HobLists.h; the
// platform-information HOB with the whole record of the module that builds it), any
// value of the ACPI control register at power-on, the IPMI transport installed or not,
// and any answer of the BMC.
//
// The input: a mode byte (halts released; the IPMI transport installed), the ACPI
// control register, the BMC's answer (32 bits), then the HOB list.
//
// Invariants, beside the sanitizers' and a run without fault: the ACPI I/O base is
// enabled (bit 7) whatever came before, and only a base that was not enabled is
// written (0x1800); the board-identity request goes out once, with its fixed bytes,
// exactly when the first platform-information HOB names the reference board and the
// transport is there; the entry's status is the BMC's answer, EFI_UNSUPPORTED for
// another board, or a failed check (EFI_NOT_FOUND past it) without the HOB.
#include "FuzzInput.h"
#include "HobLists.h"
#include "ModuleProgram.h"
#include "Protocol/PlatformInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const uint8_t control = in.Byte();
  const uint32_t answer = in.Number<uint32_t>();
  const fuzz::HobList list = fuzz::MakeHobList(in, true);
  const bool release = (mode & 1) != 0;
  const bool transport = (mode & 2) == 0;

  fuzz::ModuleProgram program("BmcBoardTag");
  board::Board &board = program.Board();
  board.ReleaseHalts(release);
  board.Config().hobList = list.bytes;
  board.PciConfig().SetPowerOnControl(control);
  board.Baseboard().AnswerWith(answer);
  board::boot::PeiSetup setup;
  setup.ipmiPpi = transport;
  program.Sequencer().PowerOn(setup);

  EFI_STATUS status = EFI_SUCCESS;
  const std::optional<std::string> ended = program.Run([&] { status = program.Sequencer().RunPeim(0); });

  FUZZ_CHECK((board.PciConfig().AcpiControl() & 0x80) != 0, "the ACPI I/O base is not enabled");
  FUZZ_CHECK(board.PciConfig().AcpiControl() == (control | 0x80),
             "bits of the ACPI control register changed");
  FUZZ_CHECK(board.PciConfig().AcpiIoBase() == ((control & 0x80) != 0 ? 0 : 0x1800),
             "the ACPI I/O base is not the one an enabled base keeps or the module writes");

  const bool reference = list.boardId && *list.boardId == BOARD_ID_REFERENCE;
  const auto &requests = board.Baseboard().Requests();
  FUZZ_CHECK(requests.size() == (reference && transport ? 1u : 0u),
             "the board-identity request went out wrongly");
  if (!requests.empty()) {
    const board::IpmiRequest expected{0x30, 0, 0x20, {0x76, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}};
    FUZZ_CHECK(requests.front() == expected, "the board-identity request is not its fixed bytes");
  }

  if (!list.platformInfo) {
    FUZZ_CHECK(!board.Listener().Assertions().empty(), "a list without the HOB passed the module's checks");
    FUZZ_CHECK(release ? !ended && status == EFI_NOT_FOUND : ended && *ended == "halted",
               "a list without the HOB did not end in the module's check");
    return 0;
  }
  FUZZ_CHECK(!ended, "the entry ended otherwise than by returning: " + ended.value_or(""));
  if (!reference) {
    FUZZ_CHECK(status == EFI_UNSUPPORTED, "another board did not get EFI_UNSUPPORTED");
  } else if (transport) {
    FUZZ_CHECK(status == answer, "the entry's status is not the BMC's answer");
  } else {
    FUZZ_CHECK(EFI_ERROR(status), "the reference board without a transport succeeded");
  }
  return 0;
}
