// The pre-memory read-only variable service: variables of the flash store, read.
#ifndef PPI_READ_ONLY_VARIABLE2_H_
#define PPI_READ_ONLY_VARIABLE2_H_

#include "Base.h"

typedef struct EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// Reads a variable. On entry *DataSize is the size of Data; on return the size of the
// variable. EFI_BUFFER_TOO_SMALL when it does not fit (nothing is copied),
// EFI_NOT_FOUND when there is no such variable, EFI_INVALID_PARAMETER for a null name,
// GUID or size, or a null Data with a non-zero size.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

#endif // PPI_READ_ONLY_VARIABLE2_H_
