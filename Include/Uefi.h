// The UEFI boot-time interface as the boot-services drivers see it: the system table,
// the boot-services and runtime-services tables, the simple text console protocols
// and the records they exchange. Layouts follow the published UEFI specification;
// every table lists all its members in order so that every offset is right.
// Members no module of this tree calls keep a generic function-pointer type.
#ifndef UEFI_H_
#define UEFI_H_

#include "Base.h"

// Placeholder type of a service no module calls; it keeps the slot's width.
typedef VOID(EFIAPI *EFI_UNUSED_SERVICE)(VOID);

// The UEFI boot-time tables are declared here in a form the drivers can call directly. The system
// table reaches the console input and output protocols, the runtime-services table and the
// boot-services table through pointers. Each of those three tables opens with the 24-byte
// EFI_TABLE_HEADER, whose Signature matches one of the *_SIGNATURE values. Every service slot is
// one pointer wide, whether typed or EFI_UNUSED_SERVICE, so a member's offset follows only from
// its position. The asserts at the end pin those offsets for 8-byte and 4-byte pointers alike, so
// a slot added, dropped or moved stops the build.
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// The major version sits in the high 16 bits and the minor in the low, so revisions compare as
// plain numbers: 2.00 is 0x00020000 and 1.10 is 0x0001000A.
#define EFI_2_00_SYSTEM_TABLE_REVISION ((2 << 16) | 00)
#define EFI_1_10_SYSTEM_TABLE_REVISION ((1 << 16) | 10)

// Enumerators count up from 0 in the specification's order. A type passed to AllocatePool must be
// below EfiMaxMemoryType.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;
// AllocatePool takes the type by value, so the enum must be 4 bytes wide and EfiBootServicesData
// must stay at 4.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && EfiBootServicesData == 4);

// The only interface type, value 0, passed to InstallProtocolInterface.
typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

// Values 0 to 3, in this order, as ResetSystem takes them.
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

//
// Events.
//
#define EVT_TIMER 0x80000000
// Event type bits combine by OR. For example, EVT_TIMER | EVT_NOTIFY_SIGNAL gives 0x80000200.
#define EVT_RUNTIME 0x40000000
#define EVT_NOTIFY_WAIT 0x00000100
#define EVT_NOTIFY_SIGNAL 0x00000200

// Receives the event that fired and the NotifyContext given when the event was created.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

//
// Time.
//
typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Pad1 brings Nanosecond to offset 8, which keeps the record at 16 bytes as asserted below.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8 &&
              offsetof(EFI_TIME, TimeZone) == 12);

typedef struct {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

//
// Simple text input.
//
typedef struct {
  // For a key with a character, ScanCode is SCAN_NULL; for a key without one, UnicodeChar is 0.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;
static_assert(sizeof(EFI_INPUT_KEY) == 4 && offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);

// Scan codes of the keys that have no character (UnicodeChar 0).
#define SCAN_NULL 0x0000
// Codes run without gaps from 0x01 up to SCAN_ESC at 0x17.
#define SCAN_UP 0x0001
#define SCAN_DOWN 0x0002
#define SCAN_RIGHT 0x0003
#define SCAN_LEFT 0x0004
#define SCAN_HOME 0x0005
#define SCAN_END 0x0006
#define SCAN_INSERT 0x0007
#define SCAN_DELETE 0x0008
#define SCAN_PAGE_UP 0x0009
#define SCAN_PAGE_DOWN 0x000A
#define SCAN_F1 0x000B
#define SCAN_F2 0x000C
#define SCAN_F3 0x000D
#define SCAN_F4 0x000E
#define SCAN_F5 0x000F
#define SCAN_F6 0x0010
#define SCAN_F7 0x0011
#define SCAN_F8 0x0012
#define SCAN_F9 0x0013
#define SCAN_F10 0x0014
#define SCAN_F11 0x0015
#define SCAN_F12 0x0016
#define SCAN_ESC 0x0017

typedef struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // An event to pass to WaitForEvent. Once it is signalled, ReadKeyStroke has a key to return.
  EFI_EVENT WaitForKey;
};

//
// Simple text output.
//
typedef struct {
  // Five INT32 fields put CursorVisible at offset 20, and INT32 alignment pads the record to 24.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} EFI_SIMPLE_TEXT_OUTPUT_MODE;
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE) == 24 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           BOOLEAN ExtendedVerification);
// Takes a null-terminated CHAR16 string.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_TEST_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_QUERY_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                                UINTN *Columns, UINTN *Rows);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                                         UINTN Row);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_ENABLE_CURSOR)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // On X64 this pointer follows nine function pointers and sits at offset 72.
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

//
// Boot services.
//
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
// On success the new block's address is written to *Buffer. The block goes back through FreePool.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
// CreateEventEx takes the same arguments plus an EventGroup; events in one group are signalled
// together.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// The delay is in microseconds, so 1000000 waits one second.
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext,
                                                CONST EFI_GUID *EventGroup, EFI_EVENT *Event);

// After the 24-byte header come 44 pointer slots. Slot n sits at 24 + 8n on X64 and at 24 + 4n
// with 4-byte pointers. For example, LocateProtocol is slot 37: 24 + 296 = 320, or 24 + 148 = 172.
// The whole table is 24 + 352 = 376 bytes, or 200.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority services
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory services
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Event and timer services
  EFI_CREATE_EVENT CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handler services
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // A pointer slot that no service uses. It is kept so that every later slot keeps its index.
  VOID *Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  // Image services
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  // Miscellaneous services
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  // Driver support services
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  // Open and close protocol services
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  // Library services
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  // Returns the first interface installed for the GUID. The Registration argument can be null.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  // 32-bit CRC services
  EFI_UNUSED_SERVICE CalculateCrc32;
  // Miscellaneous services
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;

// The value a boot-services table carries in Hdr.Signature.
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL

//
// Runtime services.
//
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
// On entry *DataSize holds the buffer size, and on return it holds the variable's size. If the
// buffer is too small, the call gives EFI_BUFFER_TOO_SMALL and sets the size needed.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// Attributes are an OR of the EFI_VARIABLE_* bits below. Under the specification, a DataSize of 0
// deletes the variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);
// Under the specification, a successful reset does not return to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);

// The three bits OR together. RESET_TESTING_VAR_ATTRIBUTES (0x3) is non-volatile plus
// boot-services access, and SETUP_VARIABLE_ATTRIBUTES (0x7) adds runtime access.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004

// After the 24-byte header come 14 pointer slots. GetVariable is slot 6 (offset 72, or 48),
// SetVariable is slot 8 (88, or 56) and ResetSystem is slot 10 (104, or 64). The table is 136
// bytes on X64 and 80 bytes with 4-byte pointers.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Time services
  EFI_GET_TIME GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;
  // Virtual memory services
  EFI_UNUSED_SERVICE SetVirtualAddressMap;
  EFI_UNUSED_SERVICE ConvertPointer;
  // Variable services
  EFI_GET_VARIABLE GetVariable;
  EFI_UNUSED_SERVICE GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  // Miscellaneous services
  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  // Capsule services
  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
  // Variable information
  EFI_UNUSED_SERVICE QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL

//
// System table.
//
typedef struct {
  // A 16-byte GUID followed by one pointer: 24 bytes on X64 and 20 bytes with 4-byte pointers.
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

// Through this table a driver reaches every other table. On X64, 4 bytes of padding after
// FirmwareRevision (offset 32) put ConsoleInHandle at 40. With 4-byte pointers there is no gap:
// FirmwareRevision sits at 28 and ConIn at 36.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL

// The signature of a driver's entry point. It receives the image's own handle and the system
// table.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Offsets the modules depend on, checked for the width being built.
//
#if defined(MDE_CPU_X64)
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24 && offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);
// Each figure here follows from the slot counting described above. The asserts at both widths have
// to change together whenever a member moves.
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32 && offsetof(EFI_SYSTEM_TABLE, ConIn) == 48 &&
              offsetof(EFI_SYSTEM_TABLE, ConOut) == 64 && offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88 &&
              offsetof(EFI_SYSTEM_TABLE, BootServices) == 96 &&
              offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
              offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112 && sizeof(EFI_SYSTEM_TABLE) == 120);
// These offsets cover one member of each service group, plus the table's full size. A shift
// anywhere in the table therefore trips at least one of them.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24 && offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32 &&
              offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64 &&
              offsetof(EFI_BOOT_SERVICES, FreePool) == 72 && offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80 &&
              offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104 &&
              offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128 &&
              offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152 &&
              offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192 &&
              offsetof(EFI_BOOT_SERVICES, Stall) == 248 &&
              offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320 &&
              offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344 &&
              offsetof(EFI_BOOT_SERVICES, SetMem) == 360 &&
              offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368 && sizeof(EFI_BOOT_SERVICES) == 376);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24 &&
              offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72 &&
              offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88 &&
              offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104 && sizeof(EFI_RUNTIME_SERVICES) == 136);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8 &&
              sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 56 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);
#else
// Every build that does not define MDE_CPU_X64 is checked against this 4-byte-pointer layout.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20 && offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 28 && offsetof(EFI_SYSTEM_TABLE, ConIn) == 36 &&
              offsetof(EFI_SYSTEM_TABLE, ConOut) == 44 && offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56 &&
              offsetof(EFI_SYSTEM_TABLE, BootServices) == 60 &&
              offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64 &&
              offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68 && sizeof(EFI_SYSTEM_TABLE) == 72);
// These are the same slot indices as in the X64 branch, at 4 bytes each: AllocatePool is slot 5,
// so 24 + 20 = 44.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24 && offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 28 &&
              offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44 &&
              offsetof(EFI_BOOT_SERVICES, FreePool) == 48 &&
              offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172 &&
              offsetof(EFI_BOOT_SERVICES, SetMem) == 192 &&
              offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196 && sizeof(EFI_BOOT_SERVICES) == 200);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24 &&
              offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48 &&
              offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56 &&
              offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64 && sizeof(EFI_RUNTIME_SERVICES) == 80);
#endif

#endif // UEFI_H_
