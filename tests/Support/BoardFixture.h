// Running module code on the virtual board in a test, and reading what it left there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "GuidText.h"
#include "PiPei.h"
#include "Uefi.h"
#include "RunEnd.h"

// Caller id of the library tests' own module.
inline constexpr EFI_GUID kTestModuleCallerId = {
    0x5E1F0C3A, 0x7B42, 0x4D1E, {0x9A, 0x61, 0x2C, 0x88, 0x40, 0x17, 0xE3, 0x5B}};

enum class Outcome { Returned, Halted, Reset, Stuck, Waiting };

// Runs module code and tells how its run ended.
template <class Code>
Outcome RunModuleCode(Code &&code) {
  try {
    code();
    return Outcome::Returned;
  } catch (const board::ModuleHalted &) {
    return Outcome::Halted;
  } catch (const board::BoardReset &) {
    return Outcome::Reset;
  } catch (const board::ProcessorStuck &) {
    return Outcome::Stuck;
  } catch (const board::WaitingForOperator &) {
    return Outcome::Waiting;
  }
}

// Runs module code that must halt on a failed check; returns the decoded assertion it
// reported last (a test failure when it did not halt or reported none).
template <class Code>
std::optional<board::DecodedAssertion> RunToHalt(board::Board &board, Code &&code) {
  Outcome outcome = RunModuleCode(code);
  EXPECT_EQ(outcome, Outcome::Halted);
  std::vector<board::DecodedAssertion> assertions = board.Listener().Assertions();
  EXPECT_FALSE(assertions.empty()) << "the halt left no assertion record";
  if (outcome != Outcome::Halted || assertions.empty()) {
    return std::nullopt;
  }
  return assertions.back();
}

// The bytes of a buffer, for exact comparisons.
std::vector<uint8_t> BytesOf(const void *data, size_t size);
// Registry form of a GUID, for messages; GUID comparison.
using board::GuidText;
using board::SameGuid;

// Native views of the board's tables, for module code linked into this process (its
// addresses are host pointers).
inline EFI_SYSTEM_TABLE *NativeSystemTable(board::Board &board) {
  return board::NativePointer<EFI_SYSTEM_TABLE>(board.Dxe().SystemTable());
}
inline EFI_BOOT_SERVICES &NativeBootServices(board::Board &board) {
  return *board::NativePointer<EFI_BOOT_SERVICES>(board.Dxe().BootServices());
}
inline EFI_HANDLE NativeImageHandle(board::Board &board) {
  return board::NativePointer<VOID>(board.Dxe().NewImageHandle());
}
inline const EFI_PEI_SERVICES **NativePeiServices(board::Board &board) {
  return board::NativePointer<const EFI_PEI_SERVICES *>(board.Pei().Services());
}
