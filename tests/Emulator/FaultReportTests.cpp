// The texts of a fault report, byte for byte: the register lines of each width, the
// first line of each kind of memory fault, the code listing around a fault and the
// report's layout.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "Disassembler.h"
#include "FaultReport.h"
#include "Values.h"

namespace {

using board::emulator::Width;
using board::emulator::engine::BadAccess;
using board::emulator::engine::CodeBytes;
using board::emulator::engine::CodeListing;
using board::emulator::engine::Disassembler;
using board::emulator::engine::FaultReportText;
using board::emulator::engine::Hex;
using board::emulator::engine::kNoAddress;
using board::emulator::engine::MemoryFaultText;
using board::emulator::engine::RegisterDumpText;

// The Ia32 dump prints eight general registers, then eip and eflags, each as eight uppercase hex
// digits, four to a line, each line led by two blanks.
TEST(FaultReport, RegisterLinesAreFourToALineZeroPaddedToTheWidth) {
  // The values fill eax through esp in the order the text names them, so 0x8FFFC shows as
  // 0008FFFC.
  const std::vector<uint64_t> ia32 = {1, 2, 3, 4, 5, 6, 7, 0x8FFFC};
  EXPECT_EQ(RegisterDumpText(Width::Ia32, ia32, 0x401000, 0x246),
            "  eax=00000001 ebx=00000002 ecx=00000003 edx=00000004\n"
            "  esi=00000005 edi=00000006 ebp=00000007 esp=0008FFFC\n"
            "  eip=00401000 eflags=00000246\n");

  // The first value uses all sixteen digits, so nothing is cut off; the loop then gives the other
  // fifteen registers 2 through 16, which makes r15 show 0x10.
  std::vector<uint64_t> x64 = {0xFEDCBA9876543210};
  for (uint64_t value = 2; value <= 16; value++) {
    x64.push_back(value);
  }
  // X64 pads each value to sixteen digits, but short names such as r8 get no padding to line up
  // with rax.
  EXPECT_EQ(RegisterDumpText(Width::X64, x64, 0x20001000, 0x202),
            "  rax=FEDCBA9876543210 rbx=0000000000000002 rcx=0000000000000003 rdx=0000000000000004\n"
            "  rsi=0000000000000005 rdi=0000000000000006 rbp=0000000000000007 rsp=0000000000000008\n"
            "  r8=0000000000000009 r9=000000000000000A r10=000000000000000B r11=000000000000000C\n"
            "  r12=000000000000000D r13=000000000000000E r14=000000000000000F r15=0000000000000010\n"
            "  rip=0000000020001000 rflags=0000000000000202\n");
}

// Pairs one bad access with the exact text expected for it.
struct MemoryCase {
  BadAccess access;
  std::string text;
};

TEST(FaultReport, EachKindOfMemoryFaultSaysWhatAndWhere) {
  const std::string pei = "RebootLoopPei";
  const std::string data = "Data";
  const std::string mmio = "MMIO";
  // The strings pei, data and mmio are passed by pointer, so they are declared first to outlive
  // the cases. The offset in parentheses is the address minus the given base, as in 0x200010 -
  // 0x200000 = 0x10. A 2-byte value of -0x1234 prints as 0x10000 - 0x1234 = 0xEDCC. The second
  // write case carries value 0x5, yet its text shows no value. A fetch at 0 gets the "jump to
  // null" prefix, and UC_MEM_READ falls through to the general text.
  const std::vector<MemoryCase> cases = {
      {{UC_MEM_WRITE_PROT, 0xFFE80100, 4, 0x11, "RebootLoopPei+0x100", &pei, 0xFFE80000, true},
       "write into the read-only image RebootLoopPei at RebootLoopPei+0x100 (4 bytes, value 0x11)"},
      {{UC_MEM_WRITE_PROT, 0x200010, 2, 0x5, "0x200010", &data, 0x200000, false},
       "write into read-only memory at 0x200010 (Data+0x10) (2 bytes)"},
      {{UC_MEM_WRITE_UNMAPPED, 0x300000, 2, -0x1234, "0x300000"},
       "write to unmapped memory at 0x300000 (2 bytes, value 0xEDCC)"},
      {{UC_MEM_READ_UNMAPPED, 0x300000, 4, 0, "0x300000"}, "read of unmapped memory at 0x300000 (4 bytes)"},
      {{UC_MEM_READ_PROT, 0xE0000040, 4, 0, "0xE0000040", &mmio, 0xE0000000, false},
       "read of unreadable memory at 0xE0000040 (MMIO+0x40) (4 bytes)"},
      {{UC_MEM_FETCH_UNMAPPED, 0, 1, 0, "0x0"}, "jump to null: fetch outside every image at 0x0"},
      {{UC_MEM_FETCH_UNMAPPED, 0x300000, 1, 0, "0x300000"},
       "fetch outside every image at 0x300000, unmapped"},
      {{UC_MEM_FETCH_PROT, 0x200010, 1, 0, "0x200010", &data, 0x200000, false},
       "fetch outside every image at 0x200010 (Data+0x10)"},
      {{UC_MEM_READ, 0x300000, 4, 0, "0x300000"}, "memory fault at 0x300000"},
  };
  // Every case runs even after an earlier one fails, since EXPECT does not stop the loop.
  for (const MemoryCase &test : cases) {
    EXPECT_EQ(MemoryFaultText(test.access), test.text);
  }
}

struct ListingCase {
  const char *name;
  std::vector<uint8_t> code; // at kCode
  uint64_t at;               // offset of the instruction at fault
  std::string listing;
};

// In the first case only offsets 1 to 3 appear before the fault. The 5-byte mov at 4 puts ret at
// 9, and FF FF at 0xA, which does not decode, ends the listing. In the second case a start at 0
// decodes as a mov that covers offsets 0 to 4 and skips over 3, so the listing starts at 1.
TEST(FaultReport, TheListingShowsUpToThreeInstructionsBeforeAndFourFromTheFault) {
  constexpr uint64_t kCode = 0x100000;
  const std::vector<ListingCase> cases = {
      {"the last three of four before, and bytes that are no instruction end it",
       {0x90, 0x90, 0x90, 0x90, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xFF, 0xFF},
       4,
       "     Code+0x1: nop\n"
       "     Code+0x2: nop\n"
       "     Code+0x3: nop\n"
       "  => Code+0x4: movl $1, %eax\n"
       "     Code+0x9: retl\n"
       "     Code+0xA: (not an instruction: FF FF)\n"},
      {"read back from the first start that decodes onto the fault",
       {0xB8, 0x90, 0x90, 0x90, 0x90, 0xC3}, // mov eax, 0x90909090; ret
       3,
       "     Code+0x1: nop\n"
       "     Code+0x2: nop\n"
       "  => Code+0x3: nop\n"
       "     Code+0x4: nop\n"
       "     Code+0x5: retl\n"},
      {"at the start of the code", {0xC3, 0x90}, 0, "  => Code+0x0: retl\n     Code+0x1: nop\n"},
      {"no instruction at the fault",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       0,
       "  => Code+0x0: (not an instruction: FF FF FF FF)\n"},
  };
  Disassembler disassembler(Width::Ia32);
  // Turns an address into an offset from kCode, so 0x10000A becomes Code+0xA, in uppercase hex.
  const auto describe = [&](uint64_t address) { return "Code+" + Hex(address - kCode); };
  for (const ListingCase &test : cases) {
    SCOPED_TRACE(test.name);
    // The end address is one past the last byte: kCode plus the size.
    const CodeBytes code{test.code.data(), kCode, kCode + test.code.size()};
    EXPECT_EQ(CodeListing(disassembler, code, kCode + test.at, describe), test.listing);
  }
  // Empty code gives one line naming the address and no listing.
  EXPECT_EQ(CodeListing(disassembler, CodeBytes{}, 0x1234, describe), "  (no code at 0x1234)\n");
}

TEST(FaultReport, TheReportNamesThePlaceThenRegistersThenCode) {
  // A false flag writes the place with "at", a true one with "from", and the raw address follows
  // in parentheses.
  EXPECT_EQ(FaultReportText("boom", 0x100006, false, "Snippet+0x6", "  R\n", "  C\n"),
            "boom\n  at Snippet+0x6 (0x100006)\nregisters:\n  R\ncode:\n  C\n");
  EXPECT_EQ(FaultReportText("jump", 0x100002, true, "Snippet+0x2", "  R\n", "  C\n"),
            "jump\n  from Snippet+0x2 (0x100002)\nregisters:\n  R\ncode:\n  C\n");
  EXPECT_EQ(FaultReportText("odd", 0x300000, false, "0x300000", "  R\n", "  C\n"),
            "odd\n  at 0x300000\nregisters:\n  R\ncode:\n  C\n")
      << "an address outside every image is not written twice";
  // With kNoAddress the place line is left out, and empty code text drops the "code:" heading as
  // well.
  EXPECT_EQ(FaultReportText("lost", kNoAddress, false, "", "  R\n", ""), "lost\nregisters:\n  R\n");
}

} // namespace
