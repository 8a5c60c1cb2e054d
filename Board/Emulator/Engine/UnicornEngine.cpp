// The engine's set-up and its memory: the engine's own pages (trap slots, the IA32 GDT),
// the hooks, the regions the board maps and the stack calls start on.
#include "UnicornEngine.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "FaultReport.h"
#include "UnicornCheck.h"

namespace board::emulator::engine {
namespace {

constexpr uint8_t kRet = 0xC3;

// The general registers the engine saves, compares and reports, by width, in the order
// of the names the fault report gives them.
constexpr std::array<int, 8> kIa32Registers = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                               UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                               UC_X86_REG_EBP, UC_X86_REG_ESP};
constexpr std::array<int, 16> kX64Registers = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
static_assert(kIa32Registers.size() == kIa32RegisterNames.size());
static_assert(kX64Registers.size() == kX64RegisterNames.size());
static_assert(kX64Registers.size() <= kMaxRegisters);

} // namespace

uc_engine *UnicornEngine::Open(Width width) {
  uc_engine *uc = nullptr;
  if (uc_open(UC_ARCH_X86, width == Width::Ia32 ? UC_MODE_32 : UC_MODE_64, &uc) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot open an x86 engine");
  }
  return uc;
}

UnicornEngine::UnicornEngine(Width width, IoBus &io, MmioBus &mmio)
    : width_(width), io_(io), mmio_(mmio), disassembler_(width), uc_(Open(width)),
      memory_(uc_, kEnginePages, kEnginePagesSize) {
  try {
    SetUp();
    if (coverage::Recording()) {
      coverage_ = std::make_unique<CoverageRecorder>(width_, memory_);
    }
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

UnicornEngine::~UnicornEngine() {
  coverage_.reset(); // hands what ran to the process's collection while the images are there
  for (uc_context *context : contexts_) {
    uc_context_free(context);
  }
  if (runStart_ != nullptr) {
    uc_context_free(runStart_);
  }
  uc_close(uc_);
}

void UnicornEngine::SetUp() {
  // The engine's pages: `ret` in every trap slot, and for IA32 a flat GDT whose
  // descriptors are marked accessed, so that loading them never writes the table.
  trapPage_ = std::make_unique<HostPages>(kPageSize);
  std::memset(trapPage_->Bytes(), kRet, kPageSize);
  CheckUnicorn(uc_mem_map_ptr(uc_, kTrapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, trapPage_->Bytes()),
               "map the trap page at", kTrapPage);
  if (width_ == Width::Ia32) {
    gdtPage_ = std::make_unique<HostPages>(kPageSize);
    const uint64_t gdt[] = {0, 0x00CF9B000000FFFFull, 0x00CF93000000FFFFull};
    std::memcpy(gdtPage_->Bytes(), gdt, sizeof(gdt));
    CheckUnicorn(uc_mem_map_ptr(uc_, kGdtPage, kPageSize, UC_PROT_READ, gdtPage_->Bytes()), "map the GDT at",
                 kGdtPage);
    uc_x86_mmr gdtr = {0, kGdtPage, sizeof(gdt) - 1, 0};
    CheckUnicorn(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "load GDTR with base", kGdtPage);
    const int code = 0x08;
    const int data = 0x10;
    CheckUnicorn(uc_reg_write(uc_, UC_X86_REG_CS, &code), "load CS with", code);
    for (int segment : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
      CheckUnicorn(uc_reg_write(uc_, segment, &data), "load a data segment with", data);
    }
  }

  // One block hook over every address, added before anything is translated: it counts
  // the budget, catches the trap page and watches `pause` (the fast mode; the precise
  // mode's code hook is added when it is needed).
  uc_hook hook;
  CheckUnicorn(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnBlock), this, 1, 0),
               "add the block hook", 0);
  CheckUnicorn(
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&OnInvalidMemory), this, 1, 0),
      "add the memory-fault hook", 0);
  CheckUnicorn(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt), this, 1, 0),
               "add the interrupt hook", 0);
  CheckUnicorn(
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnIn), this, 1, 0, UC_X86_INS_IN),
      "add the IN hook", 0);
  CheckUnicorn(
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnOut), this, 1, 0, UC_X86_INS_OUT),
      "add the OUT hook", 0);

  const auto &ids =
      width_ == Width::Ia32 ? std::span<const int>(kIa32Registers) : std::span<const int>(kX64Registers);
  registerIds_.assign(ids.begin(), ids.end());
  for (size_t i = 0; i < registerIds_.size(); i++) {
    registerPointers_[i] = &snapshot_[i];
  }
}

// --- Memory ----------------------------------------------------------------------------

uint8_t *UnicornEngine::MapRam(uint64_t base, uint64_t size, const std::string &name) {
  return MapHost(base, size, name, RegionKind::Ram, true);
}

uint8_t *UnicornEngine::MapImage(uint64_t base, uint64_t size, const std::string &name, bool writable) {
  return MapHost(base, size, name, RegionKind::Image, writable);
}

void UnicornEngine::MapMmio(uint64_t base, uint64_t size) {
  memory_.MapMmio(base, size, &OnMmioRead, &OnMmioWrite, this);
}

uint8_t *UnicornEngine::MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind,
                                bool writable) {
  if (coverage_ != nullptr) {
    coverage_->Flush(); // what ran of the images as they are mapped now
  }
  // The stack's place mapped again as something else: the engine has no stack any more.
  if (memory_.MapsAgain(base, size) && base == stack_.Base() && name != "stack") {
    stack_.Forget();
  }
  uint8_t *host = memory_.MapHost(base, size, name, kind, writable);
  loops_.clear();
  ForgetBlocks();
  return host;
}

void UnicornEngine::Unmap(uint64_t base) {
  if (coverage_ != nullptr) {
    coverage_->Flush();
  }
  memory_.Unmap(base);
  if (base == stack_.Base()) {
    stack_.Forget();
  }
  codeRegion_ = nullptr;
  loops_.clear();
  ForgetBlocks();
}

void UnicornEngine::SetStack(uint64_t base, uint64_t size) {
  if (stack_.Present() && (stack_.Base() != base || stack_.Size() != size)) {
    Unmap(stack_.Base());
  }
  uint8_t *bytes = MapHost(base, size, "stack", RegionKind::Ram, true);
  stack_.Watch(bytes, base, size);
}

bool UnicornEngine::ReadMemory(uint64_t address, void *out, size_t size) const {
  return memory_.Read(address, out, size);
}

bool UnicornEngine::WriteMemory(uint64_t address, const void *in, size_t size) {
  return memory_.Write(address, in, size);
}

CodeBytes UnicornEngine::ModuleCode(uint64_t address) const {
  const Region *region = memory_.Find(address);
  if (region == nullptr || region->Host() == nullptr) {
    return {};
  }
  return {region->Host(), region->base, region->End()};
}

uint64_t UnicornEngine::Load(uint64_t address, unsigned bytes, const char *what) {
  uint64_t value = 0;
  if (!memory_.Read(address, &value, bytes)) {
    Fault(std::string(what) + " at " + Hex(address) + " is not in mapped memory", ReadPc());
  }
  return value;
}

void UnicornEngine::Store(uint64_t address, uint64_t value, unsigned bytes, const char *what) {
  if (!memory_.Write(address, &value, bytes)) {
    Fault(std::string(what) + " at " + Hex(address) + " is not in mapped memory", ReadPc());
  }
}

// --- Processor tables and traps --------------------------------------------------------

void UnicornEngine::SetIdtr(uint64_t base, uint16_t limit) {
  if (width_ != Width::Ia32) {
    return;
  }
  uc_x86_mmr idtr = {0, base, limit, 0};
  CheckUnicorn(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "load IDTR with base", base);
}

uint64_t UnicornEngine::TrapAddress(uint32_t slot) const {
  if (slot >= kTrapSlots) {
    throw std::out_of_range("Engine::TrapAddress: slot " + std::to_string(slot) + " of " +
                            std::to_string(kTrapSlots));
  }
  return kTrapPage + slot;
}

std::string UnicornEngine::Describe(uint64_t address) const {
  if (address - kTrapPage < kPageSize) {
    if (address - kTrapPage < kTrapSlots) {
      return "trap slot " + std::to_string(address - kTrapPage);
    }
    if (address == kReturnTrap) {
      return "return trap";
    }
  }
  const Region *region = memory_.Find(address);
  if (region != nullptr && region->kind == RegionKind::Image) {
    return region->name + "+" + Hex(address - region->base);
  }
  return Hex(address);
}

} // namespace board::emulator::engine

namespace board::emulator {

std::unique_ptr<Engine> Engine::Create(Width width, IoBus &io, MmioBus &mmio) {
  return std::make_unique<engine::UnicornEngine>(width, io, mmio);
}

} // namespace board::emulator
