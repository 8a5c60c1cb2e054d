// PlatformInfoHob (32 bits): GetPlatformInfoHob, of the pre-memory platform hook
// library, over any HOB list the PEI core may hand over (Support/HobLists.h: any HOBs,
// each where the one before it says, and the end of the list after them).
//
// The input: a mode byte (whether halts are released, as under a debugger), then the
// HOB list.
//
// Invariants, beside the sanitizers': the data pointer is that of the first
// platform-information HOB a walk of the list reaches, with success; without one, the
// module's check fails (and, released, the function returns EFI_NOT_FOUND and a null
// pointer); the walk reads nothing outside the list.
#include "Boot/Handoff.h"
#include "FuzzInput.h"
#include "HobLists.h"
#include "LibraryBoard.h"
#include "Library/PeiPlatformHookLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool release = in.Bit();
  const fuzz::HobList list = fuzz::MakeHobList(in, false);

  board::Board board;
  board.ReleaseHalts(release);
  board.Config().hobList = list.bytes;
  board::boot::StartPei(board);

  VOID *found = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  const std::optional<std::string> ended = fuzz::RunLibraryCode([&] { status = GetPlatformInfoHob(&found); });
  if (list.platformInfo) {
    FUZZ_CHECK(!ended, "the walk ended otherwise than by returning: " + *ended);
    FUZZ_CHECK(status == EFI_SUCCESS, "a list with the HOB gave an error");
    FUZZ_CHECK(board::AddressOf(found) == board.Pei().HobList() + *list.platformInfo + 24,
               "the data pointer is not that of the first platform-information HOB");
  } else {
    FUZZ_CHECK(board.Listener().Assertions().size() == 1, "a list without the HOB passed the module's check");
    FUZZ_CHECK(release ? !ended : (ended && *ended == "halted"),
               "a failed check ended otherwise than halting");
    if (!ended) {
      FUZZ_CHECK(status == EFI_NOT_FOUND && found == nullptr, "a list without the HOB gave a pointer");
    }
  }
  return 0;
}
