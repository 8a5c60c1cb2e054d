// The end-of-run prompt: which reset test ran and its two counters on a cleared
// console, three answers, and what each answer leaves behind.
#include "Library/CmosAccessLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PrintEngine.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "RebootLoopDxe.h"

// Test names by CurrentTest - 1; a kind outside 1 to 5 (a Setup written with a kind
// above 5) shows as unknown.
static CONST CHAR16 *CONST mTestNames[] = {u"Cold Reset", u"Warm Reset", u"Power Cycle Reset", u"CPU INIT",
                                           u"Random Reset"};
static CONST CHAR16 mUnknownTest[] = u"Unknown Reset";

#define NEW_STRING_SIZE 96
#define PROMPT_ATTRIBUTE 0x0E // yellow on black
// Minimum field width given to %*ld ahead of each value, so a shorter counter is padded out to 4
// characters.
#define NUMBER_WIDTH 4

// Writes the whole record under the reset-testing name; a failed write is only asserted, and the
// prompt goes on.
static VOID StoreRecord(VOID) {
  EFI_STATUS Status =
      gRT->SetVariable((CHAR16 *)kResetTestingVarName, (EFI_GUID *)&gResetTestingVarGuid,
                       RESET_TESTING_VAR_ATTRIBUTES, mResetTestingDataSize, mResetTestingData);
  ASSERT_EFI_ERROR(Status);
}

// Setup as read: never more bytes than the pass read, so bytes it did not read are
// never written into the platform's settings.
static VOID StoreSetup(VOID) {
  EFI_STATUS Status =
      gRT->SetVariable((CHAR16 *)kSetupVariableName, (EFI_GUID *)&gSetupVariableGuid,
                       SETUP_VARIABLE_ATTRIBUTES, mSystemConfigurationRead, mSystemConfiguration);
  ASSERT_EFI_ERROR(Status);
}

// Zeroes both bytes of the CMOS counter, low then high; the statuses of WriteCmos are not checked.
static VOID ClearCmosCounter(VOID) {
  UINT8 Zero = 0;
  WriteCmos(RTC_RESET_TESTING_COUNT_1_REG, &Zero);
  WriteCmos(RTC_RESET_TESTING_COUNT_1_REG_HIGH, &Zero);
}

// The two points whose pass count lives in the CMOS word rather than in ResetTestingVar, as
// ResetOnBoot reads it.
static BOOLEAN IsPreMemoryPoint(VOID) {
  return mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_BEFORE_MRC ||
         mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_AFTER_MRC;
}

VOID EndOfRunPrompt(VOID) {
  CHAR16 *NewString = (CHAR16 *)AllocateZeroedBootPool(NEW_STRING_SIZE);
  ASSERT(NewString);
  // Without the buffer nothing is shown and nothing is stored, and boot goes on.
  if (NewString == NULL_POINTER) {
    return;
  }
  DebugMessage(DEBUG_INFO, "Current Test Running   == 0x%x\n", (UINT32)mResetTestingData->CurrentTest);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Mode 0 and a cleared screen before the yellow prompt text.
  ConOut->SetMode(ConOut, 0);
  ConOut->ClearScreen(ConOut);
  ConOut->SetAttribute(ConOut, PROMPT_ATTRIBUTE);
  ConOut->EnableCursor(ConOut, TRUE);

  UINT8 Test = mResetTestingData->CurrentTest;
  // Kinds 1 to 5 index the table from 0, so 4 shows as CPU INIT; 0 or 6 shows as unknown.
  CONST CHAR16 *Name = (Test >= 1 && Test <= ARRAY_SIZE(mTestNames)) ? mTestNames[Test - 1] : mUnknownTest;
  ConOut->OutputString(ConOut, (CHAR16 *)u"Reset Test is '");
  ConOut->OutputString(ConOut, (CHAR16 *)Name);
  ConOut->OutputString(ConOut, (CHAR16 *)u"'\n\r\n\r");
  ConOut->OutputString(ConOut, (CHAR16 *)u" Total Number Resets Initiated: ");
  PrintToUtf16<kModulePrintFeatures>(NewString, mResetTestingDataSize, u"%*ld", (UINTN)NUMBER_WIDTH,
                                     (UINT64)mResetTestingData->TotalResetCounter);
  ConOut->OutputString(ConOut, NewString);
  ConOut->OutputString(ConOut, (CHAR16 *)u"\n\r");
  ConOut->OutputString(ConOut, (CHAR16 *)u" Outer Counter Value: ");
  PrintToUtf16<kModulePrintFeatures>(NewString, mResetTestingDataSize, u"%*ld", (UINTN)NUMBER_WIDTH,
                                     (UINT64)mResetTestingData->OuterCounter);
  ConOut->OutputString(ConOut, NewString);
  ConOut->OutputString(ConOut, (CHAR16 *)u"\n\r");
  // The buffer is freed before the key loop, which never uses it.
  gBS->FreePool(NewString);

  ConOut->OutputString(ConOut, (CHAR16 *)u"What would you like to do?\n\r");
  ConOut->OutputString(ConOut,
                       (CHAR16 *)u"   ESC - Continue boot to OS and show prompt on next BIOS boot.\n\r");
  ConOut->OutputString(ConOut, (CHAR16 *)u"   G   - Continue Cycling\n\r");
  ConOut->OutputString(ConOut, (CHAR16 *)u"   D   - Don't show on Future Boots\n\r");

  for (;;) {
    EFI_INPUT_KEY Key;
    // A failed read, such as no key yet, is polled again at once; keys other than ESC, G and D are
    // ignored.
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (EFI_ERROR(Status)) {
      continue;
    }
    if (Key.ScanCode == SCAN_ESC) {
      // Only at point 3 is the record kept: ContinueCycling 0 leaves RunActive set, so the next
      // ready-to-boot counts again and shows this prompt; Setup is untouched.
      if (mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_READY_TO_BOOT) {
        mResetTestingData->ContinueCycling = 0;
        StoreRecord();
      }
      return;
    }
    if (Key.UnicodeChar == u'G' || Key.UnicodeChar == u'g') {
      ConOut->OutputString(ConOut, (CHAR16 *)u"G\n\r\n\r");
      if (mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_READY_TO_BOOT) {
        // OuterCounter restarts at 0 so the new run counts its full ValidationResetCount again,
        // while TotalResetCounter keeps growing.
        mResetTestingData->ContinueCycling = 1;
        mResetTestingData->OuterCounter = 0;
        StoreRecord();
      }
      mSystemConfiguration->ValidationResetType = mResetTestingData->CurrentTest;
      StoreSetup();
      if (IsPreMemoryPoint()) {
        // At a pre-memory point the new run's count starts from a zeroed CMOS word.
        ClearCmosCounter();
      }
      mChipsetReset->Reset(mChipsetReset, CHIPSET_RESET_COLD, 0, NULL_POINTER);
      continue; // the reset returned: wait for another key
    }
    if (Key.UnicodeChar == u'D' || Key.UnicodeChar == u'd') {
      ConOut->OutputString(ConOut, (CHAR16 *)u"D\n\r\n\r");
      if (mSystemConfiguration->ValidationResetEvent == V_RESET_EVENT_READY_TO_BOOT) {
        // RunActive 0 makes the next InitializeResetFunctionality start a fresh record, and
        // V_RESET_OFF in Setup makes ResetOnBoot start neither a run nor this prompt.
        mResetTestingData->RunActive = 0;
        StoreRecord();
      }
      mSystemConfiguration->ValidationResetType = V_RESET_OFF;
      StoreSetup();
      if (IsPreMemoryPoint()) {
        ClearCmosCounter();
      }
      return;
    }
  }
}
