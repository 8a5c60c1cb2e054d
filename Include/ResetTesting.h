// What both reset-cycling modules share: the reset-test fields of the platform setup
// record, the reset kinds and points, and the RTC CMOS word that counts the resets of a
// pre-memory run.
#ifndef RESET_TESTING_H_
#define RESET_TESTING_H_

#include "Base.h"

// The setup record lives in the UEFI variable "Setup" under this vendor GUID.
inline constexpr EFI_GUID gSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr CHAR16 kSetupVariableName[] = u"Setup";

// SYSTEM_CONFIGURATION: the platform setup record, 1640 bytes. The reset-cycling modules
// use three fields; the rest belongs to other platform modules and is carried as is.
#define SYSTEM_CONFIGURATION_SIZE 1640
#pragma pack(push, 1)
typedef struct {
  UINT8 OtherPlatformSettings0[140];
  UINT8 ValidationResetType;   // a reset kind; 0 switches reset cycling off
  UINT8 ValidationResetEvent;  // a reset point
  UINT16 ValidationResetCount; // resets to issue in one run
  UINT8 OtherPlatformSettings1[SYSTEM_CONFIGURATION_SIZE - 144];
} SYSTEM_CONFIGURATION;
#pragma pack(pop)
static_assert(sizeof(SYSTEM_CONFIGURATION) == SYSTEM_CONFIGURATION_SIZE);
static_assert(offsetof(SYSTEM_CONFIGURATION, ValidationResetType) == 140 &&
              offsetof(SYSTEM_CONFIGURATION, ValidationResetEvent) == 141 &&
              offsetof(SYSTEM_CONFIGURATION, ValidationResetCount) == 142);
// The bytes a record must hold for the three fields to have been read.
#define SYSTEM_CONFIGURATION_RESET_FIELDS_END 144

// Reset kinds (ValidationResetType).
#define V_RESET_OFF 0
#define V_RESET_COLD_RST 1
#define V_RESET_WARM_RST 2
#define V_RESET_POWER_CYCLE_RST 3
#define V_RESET_CPU_INIT_RST 4
#define V_RESET_RANDOM_RST 5

// Reset points (ValidationResetEvent).
#define V_RESET_EVENT_BEFORE_MRC 1
#define V_RESET_EVENT_AFTER_MRC 2
#define V_RESET_EVENT_READY_TO_BOOT 3

// The reset counter word of a pre-memory run: low byte at this CMOS index, high byte at
// the next. Bit 15 marks a run that has been started; bits 0-14 count its resets.
#define RTC_RESET_TESTING_COUNT_1_REG 0x33
#define RTC_RESET_TESTING_COUNT_1_REG_HIGH (RTC_RESET_TESTING_COUNT_1_REG + 1)
#define RESET_TESTING_RUN_STARTED 0x8000
#define RESET_TESTING_COUNT_MASK 0x7FFF

// RESET_TESTING_DATA: the run state of ready-to-boot cycling, the whole data of the
// variable "ResetTestingVar". Reserved bytes are zero when the record is initialised
// and carried as read otherwise.
inline constexpr EFI_GUID gResetTestingVarGuid = {
    0x0A7068DC, 0xD30C, 0x4D0B, {0xB2, 0xA7, 0x32, 0x68, 0x87, 0x2B, 0x5D, 0xE2}};
inline constexpr CHAR16 kResetTestingVarName[] = u"ResetTestingVar";
#define RESET_TESTING_VAR_ATTRIBUTES 0x00000003
#pragma pack(push, 1)
typedef struct {
  UINT16 OuterCounter; // passes of the current batch
  UINT8 Reserved2[2];
  UINT32 TotalResetCounter; // passes since the record was initialised
  UINT8 Reserved8[2];
  UINT8 CurrentTest; // the reset kind of the run
  UINT8 Reserved11;
  UINT8 RunActive;       // 0: the next pass starts a new record
  UINT8 ContinueCycling; // 1: this pass resets; otherwise it shows the prompt
  UINT8 Reserved14[18];
} RESET_TESTING_DATA;
#pragma pack(pop)
static_assert(sizeof(RESET_TESTING_DATA) == 32);
static_assert(offsetof(RESET_TESTING_DATA, OuterCounter) == 0 &&
              offsetof(RESET_TESTING_DATA, TotalResetCounter) == 4 &&
              offsetof(RESET_TESTING_DATA, CurrentTest) == 10 &&
              offsetof(RESET_TESTING_DATA, RunActive) == 12 &&
              offsetof(RESET_TESTING_DATA, ContinueCycling) == 13);

// "Setup" as the end-of-run prompt stores it back: non-volatile, boot-services and
// runtime access.
#define SETUP_VARIABLE_ATTRIBUTES 0x00000007

// CPU INIT: bit 0 of I/O port 0x92 (the fast A20 and INIT register), set from clear.
#define PORT_92 0x92
#define PORT_92_INIT_BIT 0x01

#endif // RESET_TESTING_H_
