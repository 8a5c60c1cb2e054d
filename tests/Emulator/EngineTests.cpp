// The emulated processors, run on small hand-encoded pieces of code mapped as an image:
// calls and service traps by each calling convention, port and MMIO accesses, the ways
// a run ends (halts, waits, runaways, faults, the board's own exceptions) and what the
// engine measures. Most tests run once per width with the snippet of that width.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Devices/AccessLog.h"
#include "Coverage.h"
#include "Devices/Bus.h"
#include "Engine.h"
#include "PlatformModules.h"
#include "RunEnd.h"

namespace board {
void PrintTo(const Access &access, std::ostream *out) {
  *out << ToString(access);
}
} // namespace board

namespace {

using board::Access;
using board::AccessKind;
using board::emulator::EmulationFault;
using board::emulator::Engine;
using board::emulator::Width;
using Bytes = std::vector<uint8_t>;

// The fixture's memory: a page of code named "Snippet", a page of data, the stack.
constexpr uint64_t kImage = 0x100000;
constexpr uint64_t kData = 0x200000;
constexpr uint64_t kStack = 0x80000;
constexpr uint64_t kStackSize = 0x10000;
constexpr uint64_t kMmio = 0xE0000000;

// The same piece of code for each width.
struct Code {
  Bytes ia32;
  Bytes x64;
};

// --- Snippets -------------------------------------------------------------------------

// Returns a*b - c (IA32, cdecl) or a*b - c + d + e - f (X64: four registers, two on the
// stack above the shadow space).
const Code kArithmetic = {
    {
        0x8B, 0x44, 0x24, 0x04,       // mov eax, [esp+4]
        0x0F, 0xAF, 0x44, 0x24, 0x08, // imul eax, [esp+8]
        0x2B, 0x44, 0x24, 0x0C,       // sub eax, [esp+12]
        0xC3,                         // ret
    },
    {
        0x48, 0x89, 0xC8,             // mov rax, rcx
        0x48, 0x0F, 0xAF, 0xC2,       // imul rax, rdx
        0x4C, 0x29, 0xC0,             // sub rax, r8
        0x4C, 0x01, 0xC8,             // add rax, r9
        0x48, 0x03, 0x44, 0x24, 0x28, // add rax, [rsp+0x28]
        0x48, 0x2B, 0x44, 0x24, 0x30, // sub rax, [rsp+0x30]
        0xC3,                         // ret
    },
};

// Calls trap slot 7 with (0x12345, ...) and keeps what comes back. IA32: the second
// argument is the 64-bit 0x1122334455667788; EAX and EDX go to kData and kData + 4.
// X64: arguments 0x12345, 2, 3, 4, 0x55, 0x66; RAX is the result.
const Code kTrapCaller = {
    {
        0x68, 0x44, 0x33, 0x22, 0x11,       // push 0x11223344
        0x68, 0x88, 0x77, 0x66, 0x55,       // push 0x55667788
        0x68, 0x45, 0x23, 0x01, 0x00,       // push 0x12345
        0xB8, 0x07, 0x00, 0xF0, 0xFE,       // mov eax, 0xFEF00007
        0xFF, 0xD0,                         // call eax
        0x83, 0xC4, 0x0C,                   // add esp, 12
        0xA3, 0x00, 0x00, 0x20, 0x00,       // mov [0x200000], eax
        0x89, 0x15, 0x04, 0x00, 0x20, 0x00, // mov [0x200004], edx
        0xC3,                               // ret
    },
    {
        0x48, 0x83, 0xEC, 0x38,                               // sub rsp, 0x38
        0x48, 0xC7, 0x44, 0x24, 0x20, 0x55, 0x00, 0x00, 0x00, // mov qword [rsp+0x20], 0x55
        0x48, 0xC7, 0x44, 0x24, 0x28, 0x66, 0x00, 0x00, 0x00, // mov qword [rsp+0x28], 0x66
        0xB9, 0x45, 0x23, 0x01, 0x00,                         // mov ecx, 0x12345
        0xBA, 0x02, 0x00, 0x00, 0x00,                         // mov edx, 2
        0x41, 0xB8, 0x03, 0x00, 0x00, 0x00,                   // mov r8d, 3
        0x41, 0xB9, 0x04, 0x00, 0x00, 0x00,                   // mov r9d, 4
        0xB8, 0x07, 0x00, 0xF0, 0xFE,                         // mov eax, 0xFEF00007
        0xFF, 0xD0,                                           // call rax
        0x48, 0x83, 0xC4, 0x38,                               // add rsp, 0x38
        0xC3,                                                 // ret
    },
};

// Keeps 1000 in EBX/RBX across a call of trap slot 1 with 21, and returns the trap's
// result plus EBX/RBX.
const Code kNotifiedCaller = {
    {
        0x53,                         // push ebx
        0xBB, 0xE8, 0x03, 0x00, 0x00, // mov ebx, 1000
        0x6A, 0x15,                   // push 21
        0xB8, 0x01, 0x00, 0xF0, 0xFE, // mov eax, 0xFEF00001
        0xFF, 0xD0,                   // call eax
        0x83, 0xC4, 0x04,             // add esp, 4
        0x01, 0xD8,                   // add eax, ebx
        0x5B,                         // pop ebx
        0xC3,                         // ret
    },
    {
        0x53,                         // push rbx
        0x48, 0x83, 0xEC, 0x20,       // sub rsp, 0x20
        0xBB, 0xE8, 0x03, 0x00, 0x00, // mov ebx, 1000
        0xB9, 0x15, 0x00, 0x00, 0x00, // mov ecx, 21
        0xB8, 0x01, 0x00, 0xF0, 0xFE, // mov eax, 0xFEF00001
        0xFF, 0xD0,                   // call rax
        0x48, 0x01, 0xD8,             // add rax, rbx
        0x48, 0x83, 0xC4, 0x20,       // add rsp, 0x20
        0x5B,                         // pop rbx
        0xC3,                         // ret
    },
};

// The notification: returns twice its argument, leaves its stack pointer at kData and
// clobbers EBX/RBX, which the interrupted code must get back.
const Code kNotification = {
    {
        0x8B, 0x44, 0x24, 0x04,             // mov eax, [esp+4]
        0x01, 0xC0,                         // add eax, eax
        0xBB, 0xAD, 0xDE, 0x00, 0x00,       // mov ebx, 0xDEAD
        0x89, 0x25, 0x00, 0x00, 0x20, 0x00, // mov [0x200000], esp
        0xC3,                               // ret
    },
    {
        0x48, 0x8D, 0x04, 0x09,                         // lea rax, [rcx+rcx]
        0xBB, 0xAD, 0xDE, 0x00, 0x00,                   // mov ebx, 0xDEAD
        0x48, 0x89, 0x24, 0x25, 0x00, 0x00, 0x20, 0x00, // mov [0x200000], rsp
        0xC3,                                           // ret
    },
};

// A failed check's halt loop as the compiler emits it; returns the flag.
const Code kHaltLoop = {
    {
        0x83, 0xEC, 0x10,                               // sub esp, 16
        0xC7, 0x44, 0x24, 0x0C, 0x00, 0x00, 0x00, 0x00, // mov dword [esp+12], 0
        0x83, 0x7C, 0x24, 0x0C, 0x00,                   // back: cmp dword [esp+12], 0
        0x75, 0x04,                                     // jne out
        0xF3, 0x90,                                     // pause
        0xEB, 0xF5,                                     // jmp back
        0x8B, 0x44, 0x24, 0x0C,                         // out: mov eax, [esp+12]
        0x83, 0xC4, 0x10,                               // add esp, 16
        0xC3,                                           // ret
    },
    {
        0x48, 0x83, 0xEC, 0x38,                               // sub rsp, 0x38
        0x48, 0xC7, 0x44, 0x24, 0x28, 0x00, 0x00, 0x00, 0x00, // mov qword [rsp+0x28], 0
        0x48, 0x83, 0x7C, 0x24, 0x28, 0x00,                   // back: cmp qword [rsp+0x28], 0
        0x75, 0x04,                                           // jne out
        0xF3, 0x90,                                           // pause
        0xEB, 0xF4,                                           // jmp back
        0x48, 0x8B, 0x44, 0x24, 0x28,                         // out: mov rax, [rsp+0x28]
        0x48, 0x83, 0xC4, 0x38,                               // add rsp, 0x38
        0xC3,                                                 // ret
    },
};

// The wait for an INIT: the same bytes in both widths.
const Bytes kDeadLoop = {
    0xF3, 0x90, // back: pause
    0xEB, 0xFC, // jmp back
};

// Loops with a `pause` that end on their own. The first counts down a register while a
// flag argument (0) stays clear; the second counts in memory, so that its registers are
// the same on every turn. Each returns what it counted to (0 and 3000).
const Code kRegisterCountdown = {
    {
        0xB9, 0x88, 0x13, 0x00, 0x00, // mov ecx, 5000
        0x83, 0x7C, 0x24, 0x04, 0x00, // back: cmp dword [esp+4], 0
        0x75, 0x05,                   // jne out
        0xF3, 0x90,                   // pause
        0x49,                         // dec ecx
        0x75, 0xF4,                   // jnz back
        0x89, 0xC8,                   // out: mov eax, ecx
        0xC3,                         // ret
    },
    {
        0xBA, 0x88, 0x13, 0x00, 0x00,       // mov edx, 5000
        0x48, 0x83, 0x7C, 0x24, 0x08, 0x00, // back: cmp qword [rsp+8], 0
        0x75, 0x06,                         // jne out
        0xF3, 0x90,                         // pause
        0xFF, 0xCA,                         // dec edx
        0x75, 0xF2,                         // jnz back
        0x89, 0xD0,                         // out: mov eax, edx
        0xC3,                               // ret
    },
};
const Code kMemoryCount = {
    {
        0xF3, 0x90,                                     // back: pause
        0x83, 0x44, 0x24, 0x04, 0x01,                   // add dword [esp+4], 1
        0x81, 0x7C, 0x24, 0x04, 0xB8, 0x0B, 0x00, 0x00, // cmp dword [esp+4], 3000
        0x75, 0xEF,                                     // jne back
        0x8B, 0x44, 0x24, 0x04,                         // mov eax, [esp+4]
        0xC3,                                           // ret
    },
    {
        0xF3, 0x90,                                           // back: pause
        0x48, 0x83, 0x44, 0x24, 0x08, 0x01,                   // add qword [rsp+8], 1
        0x48, 0x81, 0x7C, 0x24, 0x08, 0xB8, 0x0B, 0x00, 0x00, // cmp qword [rsp+8], 3000
        0x75, 0xED,                                           // jne back
        0x48, 0x8B, 0x44, 0x24, 0x08,                         // mov rax, [rsp+8]
        0xC3,                                                 // ret
    },
};

// Waits for a device at kMmio to read non-zero and returns what it read (both widths).
const Bytes kDevicePoll = {
    0xBB, 0x00, 0x00, 0x00, 0xE0, // mov ebx, 0xE0000000
    0x83, 0x3B, 0x00,             // back: cmp dword [ebx], 0
    0x75, 0x04,                   // jne out
    0xF3, 0x90,                   // pause
    0xEB, 0xF7,                   // jmp back
    0x8B, 0x03,                   // out: mov eax, [ebx]
    0xC3,                         // ret
};

// Every port access form (both widths encode them alike): OUT then IN, by immediate
// port and by DX, of 1, 2 and 4 bytes.
const Bytes kPortAccesses = {
    0xB0, 0x12,                   // mov al, 0x12
    0xE6, 0x80,                   // out 0x80, al
    0x66, 0xB8, 0x56, 0x34,       // mov ax, 0x3456
    0x66, 0xE7, 0x84,             // out 0x84, ax
    0xB8, 0xDE, 0xBC, 0x9A, 0x78, // mov eax, 0x789ABCDE
    0xE7, 0x88,                   // out 0x88, eax
    0x66, 0xBA, 0xF8, 0x03,       // mov dx, 0x3F8
    0xEE,                         // out dx, al
    0x66, 0xEF,                   // out dx, ax
    0xEF,                         // out dx, eax
    0xE4, 0x80,                   // in al, 0x80
    0x66, 0xE5, 0x84,             // in ax, 0x84
    0xE5, 0x88,                   // in eax, 0x88
    0xEC,                         // in al, dx
    0x66, 0xED,                   // in ax, dx
    0xED,                         // in eax, dx
    0xC3,                         // ret
};

// A reset request at 0xCF9, then a POST code to port 0x80 (both widths).
const Bytes kResetThenPostCode = {
    0x66, 0xBA, 0xF9, 0x0C, // mov dx, 0xCF9
    0xB0, 0x06,             // mov al, 6
    0xEE,                   // out dx, al
    0xB0, 0x77,             // mov al, 0x77
    0xE6, 0x80,             // out 0x80, al
    0xC3,                   // ret
};

// Calls trap slot 3 and returns its result (both widths).
const Bytes kCallTrap3 = {
    0xB8, 0x03, 0x00, 0xF0, 0xFE, // mov eax, 0xFEF00003
    0xFF, 0xD0,                   // call eax / call rax
    0xC3,                         // ret
};

// Stores of 4, 2 and 1 bytes and loads of 4 and 2 bytes at kMmio; X64 adds a load and a
// store of 8 bytes. Returns the sum of the 4- and 2-byte loads.
const Bytes kMmioIa32 = {
    0xBB, 0x00, 0x00, 0x00, 0xE0,             // mov ebx, 0xE0000000
    0xC7, 0x43, 0x10, 0x44, 0x33, 0x22, 0x11, // mov dword [ebx+0x10], 0x11223344
    0x66, 0xC7, 0x43, 0x20, 0x66, 0x55,       // mov word [ebx+0x20], 0x5566
    0xC6, 0x43, 0x30, 0x77,                   // mov byte [ebx+0x30], 0x77
    0x8B, 0x43, 0x40,                         // mov eax, [ebx+0x40]
    0x0F, 0xB7, 0x4B, 0x50,                   // movzx ecx, word [ebx+0x50]
    0x01, 0xC8,                               // add eax, ecx
};
Bytes MmioCode(Width width) {
  Bytes code = kMmioIa32;
  if (width == Width::X64) {
    code.insert(code.end(), {
                                0x48, 0x8B, 0x53, 0x60, // mov rdx, [rbx+0x60]
                                0x48, 0x89, 0x53, 0x70, // mov [rbx+0x70], rdx
                            });
  }
  code.push_back(0xC3); // ret
  return code;
}

// Uses 0x100 bytes of stack below its return address (IA32 and X64).
const Code kStackUser = {
    {
        0x81, 0xEC, 0x00, 0x01, 0x00, 0x00,       // sub esp, 0x100
        0xC7, 0x04, 0x24, 0x01, 0x00, 0x00, 0x00, // mov dword [esp], 1
        0x81, 0xC4, 0x00, 0x01, 0x00, 0x00,       // add esp, 0x100
        0xC3,                                     // ret
    },
    {
        0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00,       // sub rsp, 0x100
        0x48, 0xC7, 0x04, 0x24, 0x01, 0x00, 0x00, 0x00, // mov qword [rsp], 1
        0x48, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00,       // add rsp, 0x100
        0xC3,                                           // ret
    },
};

const Bytes kReturn42 = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret

// --- Fixture --------------------------------------------------------------------------

class Latch final : public board::PortDevice, public board::MmioDevice {
public:
  uint8_t ReadPort(uint16_t port) override { return ports[port]; }
  void WritePort(uint16_t port, uint8_t value) override {
    if (port == 0xCF9 && resetOnCf9) {
      throw board::BoardReset(board::BoardReset::Kind::Warm);
    }
    ports[port] = value;
  }
  uint32_t ReadMmio(uint64_t address, unsigned width) override {
    return static_cast<uint32_t>(address) + width;
  }
  void WriteMmio(uint64_t address, unsigned, uint32_t value) override { mmio[address] = value; }
  std::map<uint16_t, uint8_t> ports;
  std::map<uint64_t, uint32_t> mmio;
  bool resetOnCf9 = false;
};

// One processor of the given width with the fixture's memory mapped.
struct Rig {
  explicit Rig(Width width) : engine(Engine::Create(width, io, mmio)) {
    image = engine->MapImage(kImage, 0x1000, "Snippet", false);
    data = engine->MapRam(kData, 0x1000, "Data");
    engine->SetStack(kStack, kStackSize);
  }
  uint64_t Place(uint64_t offset, const Bytes &code) {
    std::copy(code.begin(), code.end(), image + offset);
    return kImage + offset;
  }
  uint64_t Call(uint64_t function, std::initializer_list<uint64_t> arguments = {}) {
    const std::vector<uint64_t> list(arguments);
    return engine->Call(function, list);
  }
  uint64_t Data64(size_t offset) const {
    uint64_t value = 0;
    std::copy(data + offset, data + offset + 8, reinterpret_cast<uint8_t *>(&value));
    return value;
  }

  board::AccessLog log;
  board::IoBus io{log};
  board::MmioBus mmio{log};
  std::unique_ptr<Engine> engine;
  uint8_t *image = nullptr;
  uint8_t *data = nullptr;
};

class EngineTest : public ::testing::TestWithParam<Width> {
protected:
  bool Ia32() const { return GetParam() == Width::Ia32; }
  uint64_t Place(uint64_t offset, const Code &code) {
    return rig.Place(offset, Ia32() ? code.ia32 : code.x64);
  }
  // What the register dump shows for the program counter.
  std::string PcText(uint64_t pc) const {
    char text[32];
    std::snprintf(text, sizeof(text), Ia32() ? "eip=%08llX" : "rip=%016llX",
                  static_cast<unsigned long long>(pc));
    return text;
  }

  Rig rig{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Widths, EngineTest, ::testing::Values(Width::Ia32, Width::X64),
                         [](const auto &info) { return info.param == Width::Ia32 ? "Ia32" : "X64"; });

// --- Calls and traps ------------------------------------------------------------------

TEST_P(EngineTest, CallPassesArgumentsByTheConventionAndReturnsTheResult) {
  const uint64_t function = Place(0, kArithmetic);
  rig.engine->CountInstructions(true);
  if (Ia32()) {
    EXPECT_EQ(rig.Call(function, {6, 7, 2}), 40u);
    EXPECT_EQ(rig.engine->InstructionCount(), 4u);
  } else {
    EXPECT_EQ(rig.Call(function, {6, 7, 2, 100, 1000, 5}), 1135u);
    EXPECT_EQ(rig.engine->InstructionCount(), 7u);
  }
  rig.engine->ResetInstructionCount();
  rig.engine->CountInstructions(false);
  rig.Call(function, {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(rig.engine->InstructionCount(), 0u) << "counting is off";
}

TEST_P(EngineTest, AServiceTrapReadsItsArgumentsAndReturnsItsResult) {
  ASSERT_EQ(rig.engine->TrapAddress(7), 0xFEF00007u) << "the snippets call this address";
  std::vector<uint64_t> seen;
  uint32_t slot = 0;
  rig.engine->SetServiceHandler([&](uint32_t called, board::emulator::Arguments &arguments) -> uint64_t {
    slot = called;
    seen.push_back(arguments.Next(2)); // 0x12345 read as 2 bytes
    if (Ia32()) {
      seen.push_back(arguments.Next(8));
    } else {
      for (int i = 0; i < 5; i++) {
        seen.push_back(arguments.Next(i == 0 ? 4 : 8));
      }
    }
    return 0xAABBCCDD00112233;
  });

  const uint64_t result = rig.Call(Place(0, kTrapCaller));
  EXPECT_EQ(slot, 7u);
  if (Ia32()) {
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x2345, 0x1122334455667788}));
    EXPECT_EQ(result, 0x00112233u);
    EXPECT_EQ(rig.Data64(0), 0xAABBCCDD00112233u) << "EAX, then EDX";
  } else {
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x2345, 2, 3, 4, 0x55, 0x66}));
    EXPECT_EQ(result, 0xAABBCCDD00112233u);
  }
}

TEST_P(EngineTest, ANotificationRunsInsideAServiceCallAndTheCallerResumes) {
  const uint64_t caller = Place(0, kNotifiedCaller);
  const uint64_t notification = Place(0x100, kNotification);
  rig.engine->SetServiceHandler([&](uint32_t, board::emulator::Arguments &arguments) -> uint64_t {
    const uint64_t value = arguments.Next(4);
    const std::vector<uint64_t> list = {value};
    return rig.engine->Call(notification, list) + 1;
  });

  EXPECT_EQ(rig.Call(caller), 2u * 21 + 1 + 1000) << "the caller keeps EBX/RBX across the notification";
  const uint64_t notificationSp = Ia32() ? rig.Data64(0) & 0xFFFFFFFF : rig.Data64(0);
  // Where the caller's stack pointer was at the trap: below its return address, saved
  // EBX/RBX and its argument or shadow space.
  const uint64_t callerSp = kStack + kStackSize - (Ia32() ? 16 : 88);
  EXPECT_LT(notificationSp, callerSp) << "below the interrupted caller's stack pointer";
  EXPECT_GE(notificationSp + 64, callerSp);
  if (!Ia32()) {
    EXPECT_EQ(notificationSp % 16, 8u) << "a nested call enters with RSP = 8 (mod 16) too";
  }
  ASSERT_EQ(rig.engine->StackPeaks().size(), 1u) << "one top-level call";
  EXPECT_EQ(rig.engine->StackPeaks()[0].where, "Snippet+0x0");
}

TEST(EngineX64, EntersFunctionsWithTheStackEightPastSixteen) {
  Rig rig(Width::X64);
  const uint64_t function = rig.Place(0, {0x48, 0x89, 0xE0, 0xC3}); // mov rax, rsp; ret
  for (size_t count : {0, 1, 4, 5, 6}) {
    const std::vector<uint64_t> arguments(count, 0);
    const uint64_t sp = rig.engine->Call(function, arguments);
    EXPECT_EQ(sp % 16, 8u) << count << " arguments";
    EXPECT_LE(sp + 8 + 32 + 8 * (count > 4 ? count - 4 : 0), kStack + kStackSize)
        << "shadow space and stack arguments above the return address";
  }
}

TEST(EngineIa32, SidtReadsTheLoadedIdtrAndTheSegmentsAreTheFlatOnes) {
  Rig rig(Width::Ia32);
  rig.engine->SetIdtr(0x00123450, 0x7FF);
  const uint64_t function = rig.Place(0, {
                                             0x8B, 0x44, 0x24, 0x04, // mov eax, [esp+4]
                                             0x0F, 0x01, 0x08,       // sidt [eax]
                                             0x31, 0xC0,             // xor eax, eax
                                             0x8C, 0xC8,             // mov eax, cs
                                             0xC1, 0xE0, 0x10,       // shl eax, 16
                                             0x66, 0x8C, 0xD0,       // mov ax, ss
                                             0xC3,                   // ret
                                         });
  EXPECT_EQ(rig.Call(function, {kData + 8}), 0x00080010u) << "CS 0x08, SS 0x10";
  EXPECT_EQ(rig.Data64(8) & 0xFFFFFFFFFFFF, 0x0012345007FFu) << "limit, then base";
}

// --- Port I/O and MMIO ----------------------------------------------------------------

TEST_P(EngineTest, PortAccessesOfEveryFormReachTheIoBus) {
  Latch latch;
  rig.io.Attach(0x80, 0x8B, latch);
  rig.io.Attach(0x3F8, 0x3FB, latch);

  EXPECT_EQ(rig.Call(rig.Place(0, kPortAccesses)), 0x789ABCDEu);
  const std::vector<Access> expected = {
      {AccessKind::IoWrite, 0x80, 1, 0x12},       {AccessKind::IoWrite, 0x84, 2, 0x3456},
      {AccessKind::IoWrite, 0x88, 4, 0x789ABCDE}, {AccessKind::IoWrite, 0x3F8, 1, 0xDE},
      {AccessKind::IoWrite, 0x3F8, 2, 0xBCDE},    {AccessKind::IoWrite, 0x3F8, 4, 0x789ABCDE},
      {AccessKind::IoRead, 0x80, 1, 0x12},        {AccessKind::IoRead, 0x84, 2, 0x3456},
      {AccessKind::IoRead, 0x88, 4, 0x789ABCDE},  {AccessKind::IoRead, 0x3F8, 1, 0xDE},
      {AccessKind::IoRead, 0x3F8, 2, 0xBCDE},     {AccessKind::IoRead, 0x3F8, 4, 0x789ABCDE},
  };
  EXPECT_EQ(rig.log.Entries(), expected);
}

TEST_P(EngineTest, MmioAccessesReachTheMmioBusWithAbsoluteAddresses) {
  Latch latch;
  rig.mmio.Attach(kMmio, 0x1000, latch);
  rig.engine->MapMmio(kMmio, 0x1000);

  EXPECT_EQ(rig.Call(rig.Place(0, MmioCode(GetParam()))), 0xE0000044u + 0x52);
  std::vector<Access> expected = {
      {AccessKind::MmioWrite, 0xE0000010, 4, 0x11223344}, {AccessKind::MmioWrite, 0xE0000020, 2, 0x5566},
      {AccessKind::MmioWrite, 0xE0000030, 1, 0x77},       {AccessKind::MmioRead, 0xE0000040, 4, 0xE0000044},
      {AccessKind::MmioRead, 0xE0000050, 2, 0x0052},
  };
  if (!Ia32()) {
    // An 8-byte access arrives as two 4-byte ones.
    expected.insert(expected.end(), {
                                        {AccessKind::MmioRead, 0xE0000060, 4, 0xE0000064},
                                        {AccessKind::MmioRead, 0xE0000064, 4, 0xE0000068},
                                        {AccessKind::MmioWrite, 0xE0000070, 4, 0xE0000064},
                                        {AccessKind::MmioWrite, 0xE0000074, 4, 0xE0000068},
                                    });
  }
  EXPECT_EQ(rig.log.Entries(), expected);
}

// --- Waits ----------------------------------------------------------------------------

TEST_P(EngineTest, AHaltLoopEndsTheRunPromptlyUnlessTheHandlerReleasesIt) {
  const uint64_t function = Place(0, kHaltLoop);
  rig.engine->CountInstructions(true);
  EXPECT_THROW(rig.Call(function), board::ModuleHalted) << "no handler";
  EXPECT_LT(rig.engine->InstructionCount(), 20u) << "recognised on its second turn";

  int halts = 0;
  bool release = false;
  rig.engine->SetHaltHandler([&] {
    halts++;
    return release;
  });
  EXPECT_THROW(rig.Call(function), board::ModuleHalted);
  release = true;
  EXPECT_EQ(rig.Call(function), 1u) << "the flag was set to 1 and the code after the loop ran";
  EXPECT_EQ(halts, 2);
}

TEST_P(EngineTest, TheWaitForAnInitIsAStuckProcessor) {
  rig.engine->CountInstructions(true);
  EXPECT_THROW(rig.Call(rig.Place(0, kDeadLoop)), board::ProcessorStuck);
  EXPECT_LT(rig.engine->InstructionCount(), 10u);
}

// Reads 0 until it has been read `busy` times, then 7.
class SlowDevice final : public board::MmioDevice {
public:
  uint32_t ReadMmio(uint64_t, unsigned) override { return ++reads > busy ? 7 : 0; }
  void WriteMmio(uint64_t, unsigned, uint32_t) override {}
  unsigned busy = 100;
  unsigned reads = 0;
};

TEST_P(EngineTest, LoopsThatCountOrPollADeviceAreNotHalts) {
  int halts = 0;
  rig.engine->SetHaltHandler([&] {
    halts++;
    return true;
  });
  rig.engine->CountInstructions(true);
  EXPECT_EQ(rig.Call(Place(0, kRegisterCountdown), {0}), 0u);
  EXPECT_GT(rig.engine->InstructionCount(), 5000u * 5) << "every turn ran";
  EXPECT_EQ(rig.Call(Place(0x100, kMemoryCount), {0}), 3000u) << "the same registers on every turn";

  SlowDevice device;
  rig.mmio.Attach(kMmio, 0x1000, device);
  rig.engine->MapMmio(kMmio, 0x1000);
  EXPECT_EQ(rig.Call(rig.Place(0x200, kDevicePoll)), 7u);
  EXPECT_EQ(device.reads, 102u);
  EXPECT_EQ(halts, 0);
}

// --- Ends of a run --------------------------------------------------------------------

TEST_P(EngineTest, RunawayCodeExhaustsTheBudgetAndTheFaultNamesWhere) {
  const uint64_t runaway = rig.Place(0, {0x90, 0x90, 0xEB, 0xFE}); // nop; nop; back: jmp back
  rig.engine->SetStepBudget(10000);
  try {
    rig.Call(runaway);
    FAIL() << "the loop returned";
  } catch (const EmulationFault &fault) {
    const std::string report = fault.what();
    EXPECT_NE(report.find("step budget of 10000 instructions"), std::string::npos) << report;
    EXPECT_NE(report.find("at Snippet+0x2 (0x100002)"), std::string::npos) << report;
    EXPECT_NE(report.find("=> Snippet+0x2: jmp"), std::string::npos) << report;
  }
  EXPECT_EQ(rig.Call(rig.Place(0x10, kReturn42)), 42u) << "a fresh budget for the next call";
}

struct FaultCase {
  const char *name;
  Code code;                       // placed at Snippet+0x0; the faulting instruction is at +0x2
  uint64_t pc;                     // the program counter in the register dump
  std::vector<std::string> report; // what the report says, in this order
};

TEST_P(EngineTest, FaultsAreReportedWithWhatWhereRegistersAndCode) {
  const std::vector<FaultCase> cases = {
      {"write into the flash image",
       {{0x90, 0x90, 0xA3, 0x00, 0x01, 0x10, 0x00},              // nop; nop; mov [0x100100], eax
        {0x90, 0x90, 0x89, 0x04, 0x25, 0x00, 0x01, 0x10, 0x00}}, // nop; nop; mov [0x100100], eax
       kImage + 2,
       {"write into the read-only image Snippet at Snippet+0x100 (4 bytes", "at Snippet+0x2",
        "registers:", "code:", "=> Snippet+0x2: mov"}},
      {"jump to null",
       {{0x31, 0xC0, 0xFF, 0xD0}, {0x31, 0xC0, 0xFF, 0xD0}}, // xor eax, eax; call eax / rax
       0,
       {"jump to null", "from Snippet+0x2", "registers:", "=> Snippet+0x2: call"}},
      {"read of unmapped memory",
       {{0x90, 0x90, 0xA1, 0x00, 0x00, 0x30, 0x00},              // nop; nop; mov eax, [0x300000]
        {0x90, 0x90, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x30, 0x00}}, // nop; nop; mov eax, [0x300000]
       kImage + 2,
       {"read of unmapped memory at 0x300000 (4 bytes)", "at Snippet+0x2",
        "registers:", "=> Snippet+0x2: mov"}},
      {"invalid instruction",
       {{0x90, 0x90, 0x0F, 0x0B}, {0x90, 0x90, 0x0F, 0x0B}}, // nop; nop; ud2
       kImage + 2,
       {"invalid instruction", "at Snippet+0x2", "registers:", "=> Snippet+0x2: ud2"}},
  };
  const uint64_t good = rig.Place(0x100, kReturn42);
  for (const FaultCase &test : cases) {
    SCOPED_TRACE(test.name);
    std::fill(rig.image, rig.image + 0x100, 0xCC);
    rig.engine->MapImage(kImage, 0x1000, "Snippet", false); // new code at the same place
    const uint64_t function = Place(0, test.code);
    try {
      rig.Call(function);
      ADD_FAILURE() << "no fault";
    } catch (const EmulationFault &fault) {
      const std::string report = fault.what();
      size_t at = 0;
      for (const std::string &part : test.report) {
        const size_t found = report.find(part, at);
        EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in\n" << report;
        at = found == std::string::npos ? at : found;
      }
      EXPECT_NE(report.find(PcText(test.pc)), std::string::npos) << report;
    }
    EXPECT_EQ(rig.Call(good), 42u) << "the engine goes on after the fault";
  }
}

// The whole report of one fault, byte for byte: the place, every register, the listing.
TEST_P(EngineTest, TheReportOfAWriteIntoTheImageIsExactToTheByte) {
  const Code store = {
      {
          0xB8, 0x11, 0x00, 0x00, 0x00, // mov eax, 0x11
          0x90,                         // nop
          0xA3, 0x00, 0x01, 0x10, 0x00, // mov [0x100100], eax
          0xC3,                         // ret
      },
      {
          0xB8, 0x11, 0x00, 0x00, 0x00,             // mov eax, 0x11
          0x90,                                     // nop
          0x89, 0x04, 0x25, 0x00, 0x01, 0x10, 0x00, // mov [0x100100], eax
          0xC3,                                     // ret
      },
  };
  const std::string ia32 = "write into the read-only image Snippet at Snippet+0x100 (4 bytes, value 0x11)\n"
                           "  at Snippet+0x6 (0x100006)\n"
                           "registers:\n"
                           "  eax=00000011 ebx=00000000 ecx=00000000 edx=00000000\n"
                           "  esi=00000000 edi=00000000 ebp=00000000 esp=0008FFFC\n"
                           "  eip=00100006 eflags=00000002\n"
                           "code:\n"
                           "     Snippet+0x0: movl $0x11, %eax\n"
                           "     Snippet+0x5: nop\n"
                           "  => Snippet+0x6: movl %eax, 0x100100\n"
                           "     Snippet+0xB: retl\n"
                           "     Snippet+0xC: addb %al, (%eax)\n"
                           "     Snippet+0xE: addb %al, (%eax)\n";
  const std::string x64 =
      "write into the read-only image Snippet at Snippet+0x100 (4 bytes, value 0x11)\n"
      "  at Snippet+0x6 (0x100006)\n"
      "registers:\n"
      "  rax=0000000000000011 rbx=0000000000000000 rcx=0000000000000000 rdx=0000000000000000\n"
      "  rsi=0000000000000000 rdi=0000000000000000 rbp=0000000000000000 rsp=000000000008FFD8\n"
      "  r8=0000000000000000 r9=0000000000000000 r10=0000000000000000 r11=0000000000000000\n"
      "  r12=0000000000000000 r13=0000000000000000 r14=0000000000000000 r15=0000000000000000\n"
      "  rip=0000000000100006 rflags=0000000000000002\n"
      "code:\n"
      "     Snippet+0x0: movl $0x11, %eax\n"
      "     Snippet+0x5: nop\n"
      "  => Snippet+0x6: movl %eax, 0x100100\n"
      "     Snippet+0xD: retq\n"
      "     Snippet+0xE: addb %al, (%rax)\n"
      "     Snippet+0x10: addb %al, (%rax)\n";
  try {
    rig.Call(Place(0, store));
    FAIL() << "no fault";
  } catch (const EmulationFault &fault) {
    EXPECT_EQ(fault.what(), Ia32() ? ia32 : x64);
  }
}

TEST_P(EngineTest, TheBoardsExceptionsLeaveTheCallAndTheEngineGoesOn) {
  // A device that resets the board: the reset's write is on record, the next port
  // write of the same code never reaches the bus.
  Latch latch;
  rig.io.Attach(0x80, 0x80, latch);
  rig.io.Attach(0xCF9, 0xCF9, latch);
  latch.resetOnCf9 = true;
  const uint64_t reset = rig.Place(0, kResetThenPostCode);
  EXPECT_THROW(rig.Call(reset), board::BoardReset);
  EXPECT_EQ(rig.log.Entries(), (std::vector<Access>{{AccessKind::IoWrite, 0xCF9, 1, 6}}));
  latch.resetOnCf9 = false;
  rig.log.Clear();
  rig.Call(reset);
  EXPECT_EQ(rig.log.Entries(),
            (std::vector<Access>{{AccessKind::IoWrite, 0xCF9, 1, 6}, {AccessKind::IoWrite, 0x80, 1, 0x77}}));

  // A service handler that throws, directly or out of a notification that halts.
  const uint64_t caller = rig.Place(0x100, kCallTrap3);
  const uint64_t halting = Place(0x200, kHaltLoop);
  int mode = 0;
  rig.engine->SetServiceHandler([&](uint32_t, board::emulator::Arguments &) -> uint64_t {
    if (mode == 0) {
      throw board::BoardReset(board::BoardReset::Kind::Cold);
    }
    if (mode == 1) {
      return rig.engine->Call(halting, {});
    }
    return 5;
  });
  EXPECT_THROW(rig.Call(caller), board::BoardReset);
  mode = 1;
  EXPECT_THROW(rig.Call(caller), board::ModuleHalted);
  mode = 2;
  EXPECT_EQ(rig.Call(caller), 5u);
  EXPECT_EQ(rig.engine->StackPeaks().size(), 5u) << "every top-level call, however it ended";
}

// --- Measurements and memory ----------------------------------------------------------

TEST_P(EngineTest, StackPeakIsTheDeepestUseOfEachTopLevelCall) {
  const uint64_t deep = Place(0, kStackUser);
  const uint64_t shallow = rig.Place(0x40, {0xC3}); // ret
  rig.Call(deep);
  rig.Call(shallow);
  rig.Call(deep);
  const auto &peaks = rig.engine->StackPeaks();
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_EQ(peaks[0].function, deep);
  EXPECT_EQ(peaks[0].where, "Snippet+0x0");
  EXPECT_EQ(peaks[0].bytes, 0x100u);
  EXPECT_EQ(peaks[1].where, "Snippet+0x40");
  EXPECT_EQ(peaks[1].bytes, 0u) << "the deep call's marks are gone";
  EXPECT_EQ(peaks[2].bytes, 0x100u);
  rig.engine->ClearStackPeaks();
  EXPECT_TRUE(rig.engine->StackPeaks().empty());
}

TEST_P(EngineTest, MappingAnImageAgainDropsTheCodeTranslatedFromItsOldBytes) {
  const uint64_t function = rig.Place(0, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}); // mov eax, 1; ret
  EXPECT_EQ(rig.Call(function), 1u);
  uint8_t *again = rig.engine->MapImage(kImage, 0x1000, "Snippet", false);
  EXPECT_EQ(again, rig.image) << "the same memory";
  again[1] = 2; // mov eax, 2
  EXPECT_EQ(rig.Call(function), 2u);

  // A driver loaded into RAM: the same image, now writable by its own code.
  rig.engine->MapImage(kImage, 0x1000, "Driver", true);
  const uint64_t store = Place(0x10, {
                                         {0xB8, 0x5A, 0x00, 0x00, 0x00,             // mov eax, 0x5A
                                          0xA3, 0x00, 0x01, 0x10, 0x00,             // mov [0x100100], eax
                                          0xC3},                                    // ret
                                         {0xB8, 0x5A, 0x00, 0x00, 0x00,             // mov eax, 0x5A
                                          0x89, 0x04, 0x25, 0x00, 0x01, 0x10, 0x00, // mov [0x100100], eax
                                          0xC3},                                    // ret
                                     });
  rig.Call(store);
  EXPECT_EQ(rig.image[0x100], 0x5A);
  EXPECT_EQ(rig.engine->Describe(store), "Driver+0x10");

  rig.engine->Unmap(kImage);
  try {
    rig.Call(function);
    ADD_FAILURE() << "ran code that is no longer mapped";
  } catch (const EmulationFault &fault) {
    EXPECT_NE(std::string(fault.what()).find("fetch outside every image at 0x100000"), std::string::npos)
        << fault.what();
  }
}

// --- Coverage -------------------------------------------------------------------------

// Resets the board on any write of its window.
class ResettingWindow final : public board::MmioDevice {
public:
  uint32_t ReadMmio(uint64_t, unsigned) override { return 0; }
  void WriteMmio(uint64_t, unsigned, uint32_t) override {
    throw board::BoardReset(board::BoardReset::Kind::Warm);
  }
};

struct CoverageCase {
  const char *name;
  Code code;          // placed at Snippet+0x0; ends with a push, a pop and a ret after the access
  size_t ran;         // the bytes from Snippet+0x0 whose instructions ran
  bool throwsOnImage; // the call ends with an exception (a fault or a reset), not a return
};

// The bytes of Snippet's code that the engines recording since the last clear ran.
std::set<uint64_t> SnippetBytesRan(Width width) {
  std::set<uint64_t> bytes;
  for (const auto &runs : board::emulator::coverage::Collected()) {
    if (runs.image.name == "Snippet" && runs.image.width == width && runs.image.base == kImage) {
      for (const auto &range : runs.ranges) {
        for (uint64_t at = range.offset; at < range.offset + range.bytes; at++) {
          bytes.insert(at);
        }
      }
    }
  }
  return bytes;
}

// What ran is kept to the instruction: a block cut short by a fault or a bus access that
// resets the board counts only its instructions up to that one. Recording changes
// nothing else: the memory, the stack peak and the instruction count are those of an
// engine that does not record (the rest of a cut block still runs, as it always did).
TEST_P(EngineTest, CoverageKeepsTheInstructionsThatRanAndChangesNothingElse) {
  namespace coverage = board::emulator::coverage;
  // mov [kData], eax; push eax; pop eax; ret (the tail of every case)
  const Bytes tail32 = {0xA3, 0x00, 0x00, 0x20, 0x00, 0x50, 0x58, 0xC3};
  const Bytes tail64 = {0x89, 0x04, 0x25, 0x00, 0x00, 0x20, 0x00, 0x50, 0x58, 0xC3};
  auto with = [&](Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Bytes portReset = {0x66, 0xBA, 0xF9, 0x0C, 0xB0, 0x06, 0xEE}; // mov dx, 0xCF9; mov al, 6; out dx, al
  const Bytes postThenReset = {0xE6, 0x80, 0x66, 0xBA,
                               0xF9, 0x0C, 0xEE}; // out 0x80, al; mov dx, 0xCF9; out dx, al
  // mov dx, 0xCF9; mov esi, kData; mov ecx, 1; rep outsb
  const Bytes stringReset = {0x66, 0xBA, 0xF9, 0x0C, 0xBE, 0x00, 0x00, 0x20,
                             0x00, 0xB9, 0x01, 0x00, 0x00, 0x00, 0xF3, 0x6E};
  const Bytes flashWrite32 = {0x90, 0xA3, 0x00, 0x01, 0x10, 0x00}; // nop; mov [0x100100], eax
  const Bytes flashWrite64 = {0x90, 0x89, 0x04, 0x25, 0x00, 0x01, 0x10, 0x00};
  const Bytes mmioReset32 = {0xBB, 0x00, 0x00, 0x00, 0xE0, 0x89, 0x03}; // mov ebx, 0xE0000000; mov [ebx], eax
  const Bytes mmioReset64 = {0xBB, 0x00, 0x00, 0x00, 0xE0, 0x89, 0x03}; // mov ebx, 0xE0000000; mov [rbx], eax
  const std::vector<CoverageCase> cases = {
      {"a call that returns", {with({0x90}, tail32), with({0x90}, tail64)}, Ia32() ? 9u : 11u, false},
      {"a fault", {with(flashWrite32, tail32), with(flashWrite64, tail64)}, Ia32() ? 6u : 8u, true},
      {"a reset by a port write", {with(portReset, tail32), with(portReset, tail64)}, 7, true},
      {"a reset by the second port write of a block",
       {with(postThenReset, tail32), with(postThenReset, tail64)},
       7,
       true},
      {"a reset by a string port write", {with(stringReset, tail32), with(stringReset, tail64)}, 16, true},
      {"a reset by an MMIO write", {with(mmioReset32, tail32), with(mmioReset64, tail64)}, 7, true},
  };
  for (const CoverageCase &test : cases) {
    SCOPED_TRACE(test.name);
    struct Outcome {
      bool threw = false;
      uint64_t stored = 0;
      uint64_t peak = 0;
      uint64_t instructions = 0;
    };
    auto run = [&](bool recording) {
      coverage::Record(recording);
      Rig recorded(GetParam());
      Latch latch;
      ResettingWindow window;
      recorded.io.Attach(0xCF9, 0xCF9, latch);
      recorded.io.Attach(0x80, 0x80, latch);
      latch.resetOnCf9 = true;
      recorded.mmio.Attach(kMmio, 0x1000, window);
      recorded.engine->MapMmio(kMmio, 0x1000);
      recorded.engine->CountInstructions(true);
      Outcome outcome;
      try {
        recorded.Call(recorded.Place(0, Ia32() ? test.code.ia32 : test.code.x64));
      } catch (const std::exception &) {
        outcome.threw = true;
      }
      outcome.stored = recorded.Data64(0);
      outcome.peak = recorded.engine->StackPeaks().back().bytes;
      outcome.instructions = recorded.engine->InstructionCount();
      coverage::Record(false);
      return outcome;
    };
    coverage::ClearCollected();
    const Outcome off = run(false);
    EXPECT_TRUE(SnippetBytesRan(GetParam()).empty()) << "an engine that does not record";
    const Outcome on = run(true);
    std::set<uint64_t> expected;
    for (uint64_t at = 0; at < test.ran; at++) {
      expected.insert(at);
    }
    EXPECT_EQ(SnippetBytesRan(GetParam()), expected);
    EXPECT_EQ(on.threw, test.throwsOnImage);
    EXPECT_EQ(off.threw, on.threw);
    EXPECT_EQ(off.stored, on.stored);
    EXPECT_EQ(off.peak, on.peak);
    EXPECT_EQ(off.instructions, on.instructions);
  }
}

TEST(EngineCoverage, TheRawFileReadsBackAndRefusesWhatItIsNot) {
  namespace coverage = board::emulator::coverage;
  const std::vector<coverage::ImageRuns> images = {
      {{"RebootLoopPei", Width::Ia32, 0xFFE80000, 0x1200}, {{0x27A, 17, 0xABC, 3}, {0x300, 1, 0x1, 1}}},
      {{"file 1234 with spaces", Width::X64, 0x20000000, 0x3000}, {{0x1000, 4, 0xFFFFFFFFFFFFFFFF, 12}}},
  };
  std::stringstream text;
  coverage::WriteRaw(text, images);
  std::vector<coverage::ImageRuns> back;
  std::string error;
  ASSERT_TRUE(coverage::ReadRaw(text, back, error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].image, images[1].image);
  EXPECT_EQ(back[0].ranges, images[0].ranges);
  EXPECT_EQ(coverage::Merged({images[0], images[0]})[0].ranges[0].runs, 6u) << "the same stretch added up";

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "line 1: not a raw coverage file"},
      {"image-coverage 2\n", "line 1: not a raw coverage file"},
      {"image-coverage 1\n0x10 4 1 0x1\n", "line 2: a stretch before any image"},
      {"image-coverage 1\nimage arm 0x0 0x1000 A\n", "line 2: the width 'arm'"},
      {"image-coverage 1\nimage x64 0x0 0x1000\n", "line 2: an image is"},
      {"image-coverage 1\nimage x64 0x0 0x1000 A\n0x10 4 1\n", "line 3: a stretch is"},
      {"image-coverage 1\nimage x64 0x0 0x1000 A\n0x10 0 1 0x1\n", "line 3: a stretch is"},
      {"image-coverage 1\nimage x64 0x0 0x1000 A\n16 4 1 0x1\n", "line 3: a stretch is"},
      {"image-coverage 1\nimage x64 0x0 0x1000 A\n0xFFE 4 1 0x1\n", "line 3: a stretch outside its image"},
      {"image-coverage 1\nimage x64 0x0 0x1000 A\n0x10 4 99999999999999999999999 0x1\n",
       "line 3: a stretch is"},
  };
  for (const auto &[file, fault] : refused) {
    SCOPED_TRACE(file);
    std::istringstream in(file);
    std::vector<coverage::ImageRuns> read;
    EXPECT_FALSE(coverage::ReadRaw(in, read, error));
    EXPECT_EQ(error.rfind(fault, 0), 0u) << error;
    EXPECT_TRUE(read.empty()) << "nothing of a refused file";
  }
}

TEST(EngineMemory, MappingsMayNotOverlapOrTakeTheEnginesPages) {
  board::AccessLog log;
  board::IoBus io(log);
  board::MmioBus mmio(log);
  auto engine = Engine::Create(Width::Ia32, io, mmio);
  engine->MapRam(0x10000, 0x4000, "Ram");
  EXPECT_THROW(engine->MapImage(0x13000, 0x2000, "Overlap", false), std::invalid_argument);
  EXPECT_THROW(engine->MapMmio(0x0F000, 0x2000), std::invalid_argument);
  EXPECT_THROW(engine->MapRam(Engine::kEnginePages + 0x1000, 0x1000, "Engine"), std::invalid_argument);
  EXPECT_THROW(engine->MapRam(0x20800, 0x1000, "Unaligned"), std::invalid_argument);
  EXPECT_THROW(engine->TrapAddress(Engine::kTrapSlots), std::out_of_range);
  EXPECT_THROW(engine->Call(0x10000, {}), std::logic_error) << "no stack";

  const uint32_t word = 0x12345678;
  EXPECT_FALSE(engine->WriteMemory(0x13FFE, &word, 4)) << "runs past the RAM";
  EXPECT_TRUE(engine->WriteMemory(0x13FFC, &word, 4));
  uint32_t back = 0;
  EXPECT_TRUE(engine->ReadMemory(0x13FFC, &back, 4));
  EXPECT_EQ(back, word);
}

// --- A real image ---------------------------------------------------------------------

struct RealImage {
  const char *path;
  Width width;
  uint64_t base;
};

// The images' own failed-check loop is found and ends the run as a halt. The loop is
// entered directly, with zeros where it looks for its flag.
TEST(EngineRealImages, TheHaltLoopOfEachImageIsRecognised) {
  const board::PlatformModule *peim = board::FindModule("RebootLoopPei");
  ASSERT_NE(peim, nullptr);
  const RealImage images[] = {
      {FW_IA32_IMAGES "/RebootLoopPei.efi", Width::Ia32, peim->flashBase},
      {FW_X64_IMAGES "/RebootLoopDxe.efi", Width::X64, 0x100000},
  };
  for (const RealImage &image : images) {
    SCOPED_TRACE(image.path);
    std::ifstream file(image.path, std::ios::binary);
    ASSERT_TRUE(file) << "no image at " << image.path << ": build the images first (./firmware images)";
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    board::AccessLog log;
    board::IoBus io(log);
    board::MmioBus mmio(log);
    auto engine = Engine::Create(image.width, io, mmio);
    uint8_t *host = engine->MapImage(image.base, (bytes.size() + 0xFFF) & ~size_t{0xFFF}, "Image", false);
    std::copy(bytes.begin(), bytes.end(), host);
    engine->SetStack(kStack, kStackSize);

    // pause; jmp back (rel8): the loop starts at the jump's target.
    size_t at = 0;
    while (at + 4 <= bytes.size() && !(bytes[at] == 0xF3 && bytes[at + 1] == 0x90 && bytes[at + 2] == 0xEB)) {
      at++;
    }
    ASSERT_LE(at + 4, bytes.size()) << "no halt loop in the image";
    const uint64_t loop = image.base + at + 4 + static_cast<int8_t>(bytes[at + 3]);
    const std::vector<uint64_t> zeros(16, 0);
    engine->CountInstructions(true);
    EXPECT_THROW(engine->Call(loop, zeros), board::ModuleHalted);
    EXPECT_LT(engine->InstructionCount(), 20u);
  }
}

} // namespace
