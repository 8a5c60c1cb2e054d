/*
 * Creates the process's one board on first use, pointing the library's service globals at it on
 * 64-bit builds; NewInput clears what the last input recorded.
 */
#include "LibraryBoard.h"

#if defined(MDE_CPU_X64)
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "ReportStatusCodeLibInternal.h"
#endif

namespace fuzz {

board::Board &LibraryBoard() {
  // Made once and never freed, so the globals set here stay valid for the whole process.
  static board::Board *board = [] {
    auto *made = new board::Board();
#if defined(MDE_CPU_X64)
    made->Dxe().InstallStatusCodeProtocol();
    mStatusCodeProtocol = nullptr;
    gST = board::NativePointer<EFI_SYSTEM_TABLE>(made->Dxe().SystemTable());
    gImageHandle = board::NativePointer<VOID>(made->Dxe().NewImageHandle());
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
#endif
    return made;
  }();
  return *board;
}

void NewInput(board::Board &board, bool releaseHalts) {
  board.Listener().Clear();
  board.Record().Drop();
  board.ReleaseHalts(releaseHalts);
}

} // namespace fuzz
