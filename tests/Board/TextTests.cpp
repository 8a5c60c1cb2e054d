// Hexadecimal text: the exact forms the traces, state files and reports are compared in.
#include <gtest/gtest.h>

#include <vector>

#include "Text.h"

namespace {

using board::Hex;
using board::HexBytes;
using board::HexCase;

// Zero digits means no padding, so 0 prints as 0x0; a value longer than the digits asked keeps
// every digit, as 0x12345 at 4 shows.
TEST(Text, HexIsUpperCaseAfter0xPaddedToTheDigitsAskedAndNeverCut) {
  struct Case {
    uint64_t value;
    int digits;
    const char *text;
  };
  const Case cases[] = {
      {0, 0, "0x0"},
      {0, 4, "0x0000"},
      {0xE0000040, 0, "0xE0000040"},
      {0x8001, 4, "0x8001"},
      {0x2E, 2, "0x2E"},
      {3, 8, "0x00000003"},
      {0x12345, 4, "0x12345"},
      {0xFFFFFFFFFFFFFFFF, 0, "0xFFFFFFFFFFFFFFFF"},
      {0x80000000000000AB, 16, "0x80000000000000AB"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Hex(c.value, c.digits), c.text) << c.digits;
  }
}

// Lower case is the default; the separator goes only between bytes, so an empty list gives an
// empty string and one byte gives just its two digits, 07.
TEST(Text, HexBytesAreTwoDigitsEachInOrderWithTheSeparatorBetween) {
  const std::vector<uint8_t> bytes = {0x0A, 0xB1, 0x00, 0xFF};
  EXPECT_EQ(HexBytes(bytes), "0ab100ff");
  EXPECT_EQ(HexBytes(bytes, HexCase::Upper), "0AB100FF");
  EXPECT_EQ(HexBytes(bytes, HexCase::Upper, " "), "0A B1 00 FF");
  EXPECT_EQ(HexBytes(std::vector<uint8_t>{}, HexCase::Upper, " "), "");
  EXPECT_EQ(HexBytes(std::vector<uint8_t>{0x7}, HexCase::Lower, " "), "07");
}

} // namespace
