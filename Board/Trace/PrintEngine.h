// The print engine of the firmware library (Library/BasePrintLib), built into the board
// in the board's own width: debug records are expanded by the same code, with the same
// grammar and status names, as the modules' formatted printing. Its sources, and the
// string lengths its checks use (Library/BaseLib/String.cpp), are compiled inside this
// namespace, one file of PrintEngine/ each, so that the board's copy stands beside the
// copy a module links into the same test program without either seeing the other. Its
// checks report to the board: a failed one is the board's fault, never a module's.
//
// Every function one of those sources calls in another is declared here, inside the
// namespace; one left out would be looked up in the global namespace instead, where it
// is the module's copy (or missing from a program without the firmware library).
#pragma once

#include "Base.h"
#include "Library/ArgList.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/PrintLib.h"

namespace board::engine {

// The string lengths of Library/BaseLib/String.cpp, as Library/BaseLib.h declares them.
UINTN EFIAPI StrLen(CONST CHAR16 *String);
UINTN EFIAPI StrSize(CONST CHAR16 *String);
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize(CONST CHAR8 *String);

// Where the engine's failed checks go: throws a BoardFault that names the file, line
// and expression.
[[noreturn]] VOID ReportAssertion(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

// FormatToBuffer, the division, and the engine of Library/PrintEngine.h with its digit
// set and status names. The engine's templates bind the names they call where they are
// defined, so the two declarations above come first: its checks are the board's too.
// (Library/PrintEngine.h is not included outside the namespace before this.)
#include "../../Library/BasePrintLib/PrintLibInternal.h"

} // namespace board::engine
