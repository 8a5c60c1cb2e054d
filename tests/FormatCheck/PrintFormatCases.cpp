// Formatted printing with literal formats, one per case, checked as FormatCases.cpp
// checks debug messages: a case marked "accepted" must compile, a case marked
// "rejected" must fail with the format check's diagnostic, one marked "rejected by"
// with the diagnostic it names. The cases from 14 on print through an engine built for
// the features of "%*ld" (Library/PrintEngine.h): a format that needs another feature
// does not compile; its arguments are checked as the library's engine checks them.
#include "Library/PrintEngine.h"
#include "Library/PrintLib.h"

static constexpr PRINT_FEATURES kCounters = PrintFeaturesOf(u"%*ld");

void FormatCase(CHAR16 *Buffer, const CHAR8 *Text, const CHAR16 *Wide, EFI_GUID *Guid, EFI_STATUS Status,
                UINT64 Wide64) {
  (void)Text, (void)Wide, (void)Guid, (void)Status, (void)Wide64;
  // One blank before each mark, as CheckFormatCases.cmake reads them.
  // clang-format off
#if FORMAT_CASE == 1 // accepted
  PrintToUtf16(Buffer, 64, u"%d %u %x %X %c %,d|%%%i\n", -1, 2u, (UINT8)3, (UINT16)4, u'c', 5);
#elif FORMAT_CASE == 2 // accepted
  PrintToUtf16(Buffer, 64, u"%a %s %S %g %t %p %lp %r", Text, Wide, Wide, Guid, (void *)Guid, (void *)Text,
               Wide64, (UINT64)Status);
#elif FORMAT_CASE == 3 // accepted
  PrintToUtf16(Buffer, 64, u"%*ld|%-08.*lX|%.*a|end %", (UINTN)4, (INT64)-3, 2, Wide64, (UINTN)3, Text);
#elif FORMAT_CASE == 4 // rejected
  PrintToUtf16(Buffer, 64, u"%d\n");
#elif FORMAT_CASE == 5 // rejected
  PrintToUtf16(Buffer, 64, u"%d %d\n", 1);
#elif FORMAT_CASE == 6 // rejected
  PrintToUtf16(Buffer, 64, u"nothing\n", 1);
#elif FORMAT_CASE == 7 // rejected
  PrintToUtf16(Buffer, 64, u"%a\n", Wide);
#elif FORMAT_CASE == 8 // rejected
  PrintToUtf16(Buffer, 64, u"%s\n", Text);
#elif FORMAT_CASE == 9 // rejected
  PrintToUtf16(Buffer, 64, u"%ld\n", 1);
#elif FORMAT_CASE == 10 // rejected
  PrintToUtf16(Buffer, 64, u"%x\n", Wide64);
#elif FORMAT_CASE == 11 // rejected
  PrintToUtf16(Buffer, 64, u"%r\n", (UINT32)1);
#elif FORMAT_CASE == 12 // rejected
  PrintToUtf16(Buffer, 64, u"%*d\n", Text, 5);
#elif FORMAT_CASE == 13 // rejected
  PrintToUtf16(Buffer, 64, u"%g\n", 0x1000ull);
#elif FORMAT_CASE == 14 // accepted
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld", (UINTN)4, Wide64);
#elif FORMAT_CASE == 15 // accepted
  PrintToUtf16<kCounters>(Buffer, 64, u"Total: %ld|%d|%**Ld", (INT64)-1, 2, (UINTN)4, (UINTN)1, Wide64);
#elif FORMAT_CASE == 16 // rejected by FormatNeedsWhatTheEngineLacks
  PrintToUtf16<kCounters>(Buffer, 64, u"%*lx", (UINTN)4, Wide64);
#elif FORMAT_CASE == 17 // rejected by FormatNeedsWhatTheEngineLacks
  PrintToUtf16<kCounters>(Buffer, 64, u"%4ld", Wide64);
#elif FORMAT_CASE == 18 // rejected by FormatNeedsWhatTheEngineLacks
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld\n", (UINTN)4, Wide64);
#elif FORMAT_CASE == 19 // rejected by FormatNeedsWhatTheEngineLacks
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld%%", (UINTN)4, Wide64);
#elif FORMAT_CASE == 20 // rejected by FormatNeedsWhatTheEngineLacks
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld%", (UINTN)4, Wide64);
#elif FORMAT_CASE == 21 // rejected
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld", Wide64);
#elif FORMAT_CASE == 22 // rejected
  PrintToUtf16<kCounters>(Buffer, 64, u"%*ld", (UINTN)4, 5);
#elif FORMAT_CASE == 23 // accepted
  PrintToUtf16<PrintFeaturesOf(u"%g%t%r")>(Buffer, 64, u"%g %t %r", Guid, (void *)Guid, (UINT64)Status);
#endif
  // clang-format on
}
