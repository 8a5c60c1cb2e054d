// The emulated processors. Unicorn runs module code; one code hook sees every
// instruction (it counts the step budget, catches calls into the trap page and watches
// `pause`), and everything that needs the host (service handlers, the halt handler,
// nested calls) runs between two runs of the emulator, never inside one. Hooks are C
// callbacks inside translated code: no C++ exception leaves one. A hook that fails
// keeps the exception, stops the run and lets no later hook of the same run reach the
// buses; the loop around the run rethrows it.
#include "Engine.h"

#include <capstone/capstone.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Text.h"

namespace board::emulator {
namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kTrapPage = Engine::kEnginePages;
// The return trap follows the last service slot: a Call ends when module code returns
// here.
constexpr uint64_t kReturnTrap = kTrapPage + Engine::kTrapSlots;
constexpr uint64_t kGdtPage = Engine::kEnginePages + kPageSize;
constexpr uint8_t kRet = 0xC3;
// What the unused stack holds before a top-level call; the lowest byte that no longer
// holds it after the call is the call's peak.
constexpr uint8_t kStackFill = 0xCC;
constexpr uint64_t kNoAddress = ~uint64_t{0};

using board::Hex;

uint64_t Mask(unsigned bytes) {
  return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

void CheckArgumentWidth(unsigned bytes) {
  if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) {
    throw std::invalid_argument("Arguments::Next: " + std::to_string(bytes) + " bytes");
  }
}

// Page-aligned, zero-filled host memory that backs a region module code sees.
class HostPages {
public:
  explicit HostPages(size_t size) : size_(size) {
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
      throw std::bad_alloc();
    }
    bytes_ = static_cast<uint8_t *>(pages);
  }
  ~HostPages() { munmap(bytes_, size_); }
  HostPages(const HostPages &) = delete;
  HostPages &operator=(const HostPages &) = delete;
  uint8_t *Bytes() const { return bytes_; }

private:
  size_t size_;
  uint8_t *bytes_ = nullptr;
};

enum class RegionKind { Ram, Image, Mmio };

class UnicornEngine;

struct Region {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  RegionKind kind = RegionKind::Ram;
  bool writable = true;
  std::unique_ptr<HostPages> pages; // null for an MMIO window
  UnicornEngine *engine = nullptr;  // what the MMIO callbacks reach

  uint64_t End() const { return base + size; }
  bool Contains(uint64_t address) const { return address - base < size; }
  uint8_t *Host() const { return pages != nullptr ? pages->Bytes() : nullptr; }
};

// Why the last run stopped, as the hooks saw it.
enum class StopKind { None, Trap, Pause, Budget, Interrupt, Memory };

struct StopState {
  StopKind kind = StopKind::None;
  uint64_t address = 0; // trap or pause address; the faulting data address for Memory
  uint32_t interrupt = 0;
  uc_mem_type memoryType = UC_MEM_READ;
  int size = 0;
  int64_t value = 0;
  uint64_t pc = kNoAddress; // the instruction that stopped, when known
};

// What the loop around a `pause` does, read once per loop from its bytes.
enum class LoopKind { Runs, Halt, Dead };

struct LoopInfo {
  LoopKind kind = LoopKind::Runs;
  // Halt: the flag's memory operand.
  int base = UC_X86_REG_INVALID;
  int index = UC_X86_REG_INVALID;
  int scale = 1;
  int64_t displacement = 0;
  uint64_t ripNext = 0; // for a RIP-relative flag: the address after its instruction
  unsigned size = 0;
};

// The general registers the engine saves, compares and reports, by width.
constexpr std::array<int, 8> kIa32Registers = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                               UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                               UC_X86_REG_EBP, UC_X86_REG_ESP};
constexpr std::array<const char *, 8> kIa32Names = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp"};
constexpr std::array<int, 16> kX64Registers = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
constexpr std::array<const char *, 16> kX64Names = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
                                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr size_t kMaxRegisters = kX64Registers.size();

// Capstone's names of the address registers, in Unicorn's.
int UnicornRegister(x86_reg reg) {
  static const std::pair<x86_reg, int> kMap[] = {
      {X86_REG_EAX, UC_X86_REG_EAX}, {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ECX, UC_X86_REG_ECX},
      {X86_REG_EDX, UC_X86_REG_EDX}, {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI},
      {X86_REG_EBP, UC_X86_REG_EBP}, {X86_REG_ESP, UC_X86_REG_ESP}, {X86_REG_RAX, UC_X86_REG_RAX},
      {X86_REG_RBX, UC_X86_REG_RBX}, {X86_REG_RCX, UC_X86_REG_RCX}, {X86_REG_RDX, UC_X86_REG_RDX},
      {X86_REG_RSI, UC_X86_REG_RSI}, {X86_REG_RDI, UC_X86_REG_RDI}, {X86_REG_RBP, UC_X86_REG_RBP},
      {X86_REG_RSP, UC_X86_REG_RSP}, {X86_REG_R8, UC_X86_REG_R8},   {X86_REG_R9, UC_X86_REG_R9},
      {X86_REG_R10, UC_X86_REG_R10}, {X86_REG_R11, UC_X86_REG_R11}, {X86_REG_R12, UC_X86_REG_R12},
      {X86_REG_R13, UC_X86_REG_R13}, {X86_REG_R14, UC_X86_REG_R14}, {X86_REG_R15, UC_X86_REG_R15},
  };
  for (const auto &[from, to] : kMap) {
    if (from == reg) {
      return to;
    }
  }
  return UC_X86_REG_INVALID;
}

const char *ExceptionName(uint32_t vector) {
  switch (vector) {
  case 0:
    return "divide error (#DE)";
  case 1:
    return "debug exception (#DB)";
  case 3:
    return "breakpoint (#BP, int3)";
  case 4:
    return "overflow (#OF)";
  case 5:
    return "bound range exceeded (#BR)";
  case 6:
    return "invalid instruction (#UD)";
  case 7:
    return "device not available (#NM)";
  case 8:
    return "double fault (#DF)";
  case 12:
    return "stack-segment fault (#SS)";
  case 13:
    return "general protection fault (#GP)";
  case 14:
    return "page fault (#PF)";
  case 17:
    return "alignment check (#AC)";
  default:
    return nullptr;
  }
}

// The disassembler of one width: Intel syntax with operand details for reading loops,
// AT&T syntax (as the project's listings are) for reports.
class Disassembler {
public:
  explicit Disassembler(Width width) {
    const cs_mode mode = width == Width::Ia32 ? CS_MODE_32 : CS_MODE_64;
    if (cs_open(CS_ARCH_X86, mode, &detail_) != CS_ERR_OK ||
        cs_open(CS_ARCH_X86, mode, &print_) != CS_ERR_OK) {
      throw std::runtime_error("capstone: cannot open an x86 disassembler");
    }
    cs_option(detail_, CS_OPT_DETAIL, CS_OPT_ON);
    cs_option(print_, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
    insn_ = cs_malloc(detail_);
    printInsn_ = cs_malloc(print_);
  }
  ~Disassembler() {
    cs_free(insn_, 1);
    cs_free(printInsn_, 1);
    cs_close(&detail_);
    cs_close(&print_);
  }
  Disassembler(const Disassembler &) = delete;
  Disassembler &operator=(const Disassembler &) = delete;

  // Decodes one instruction at address from code[0, size); null when it is none.
  const cs_insn *Decode(const uint8_t *code, size_t size, uint64_t address) {
    return cs_disasm_iter(detail_, &code, &size, &address, insn_) ? insn_ : nullptr;
  }
  bool InGroup(const cs_insn *insn, uint8_t group) const { return cs_insn_group(detail_, insn, group); }
  // "mnemonic operands" and the length, or an empty text when it is no instruction.
  std::pair<std::string, size_t> Print(const uint8_t *code, size_t size, uint64_t address) {
    if (!cs_disasm_iter(print_, &code, &size, &address, printInsn_)) {
      return {"", 0};
    }
    std::string text = printInsn_->mnemonic;
    if (printInsn_->op_str[0] != '\0') {
      text += ' ';
      text += printInsn_->op_str;
    }
    return {text, printInsn_->size};
  }

private:
  csh detail_ = 0;
  csh print_ = 0;
  cs_insn *insn_ = nullptr;
  cs_insn *printInsn_ = nullptr;
};

class UnicornEngine final : public Engine {
public:
  UnicornEngine(Width width, IoBus &io, MmioBus &mmio)
      : width_(width), io_(io), mmio_(mmio), disassembler_(width) {
    if (uc_open(UC_ARCH_X86, width == Width::Ia32 ? UC_MODE_32 : UC_MODE_64, &uc_) != UC_ERR_OK) {
      throw std::runtime_error("unicorn: cannot open an x86 engine");
    }
    try {
      SetUp();
    } catch (...) {
      uc_close(uc_);
      throw;
    }
  }

  ~UnicornEngine() override {
    for (uc_context *context : contexts_) {
      uc_context_free(context);
    }
    uc_close(uc_);
  }

  UnicornEngine(const UnicornEngine &) = delete;
  UnicornEngine &operator=(const UnicornEngine &) = delete;

  Width ProcessorWidth() const override { return width_; }

  uint8_t *MapRam(uint64_t base, uint64_t size, const std::string &name) override {
    return MapHost(base, size, name, RegionKind::Ram, true);
  }

  uint8_t *MapImage(uint64_t base, uint64_t size, const std::string &name, bool writable) override {
    return MapHost(base, size, name, RegionKind::Image, writable);
  }

  void MapMmio(uint64_t base, uint64_t size) override {
    CheckFree(base, size);
    auto region = std::make_unique<Region>();
    region->base = base;
    region->size = size;
    region->name = "MMIO";
    region->kind = RegionKind::Mmio;
    region->engine = this;
    Check(uc_mmio_map(uc_, base, size, &OnMmioRead, region.get(), &OnMmioWrite, region.get()), "map MMIO at",
          base);
    regions_[base] = std::move(region);
  }

  void Unmap(uint64_t base) override {
    auto it = regions_.find(base);
    if (it == regions_.end()) {
      throw std::invalid_argument("Engine::Unmap: nothing is mapped at " + Hex(base));
    }
    const Region &region = *it->second;
    uc_ctl_remove_cache(uc_, region.base, region.End());
    Check(uc_mem_unmap(uc_, region.base, region.size), "unmap", region.base);
    if (region.base == stackBase_) {
      stackBase_ = stackSize_ = 0;
      stack_ = nullptr;
    }
    regions_.erase(it);
    codeRegion_ = nullptr;
    loops_.clear();
  }

  void SetStack(uint64_t base, uint64_t size) override {
    if (stack_ != nullptr && (stackBase_ != base || stackSize_ != size)) {
      Unmap(stackBase_);
    }
    stack_ = MapHost(base, size, "stack", RegionKind::Ram, true);
    stackBase_ = base;
    stackSize_ = size;
    stackDirtyFrom_ = 0;
  }

  bool ReadMemory(uint64_t address, void *out, size_t size) const override {
    return MappedMemory(address, size) && uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
  }

  bool WriteMemory(uint64_t address, const void *in, size_t size) override {
    // Through Unicorn rather than the host pointer: a write over code drops what was
    // translated from it.
    return MappedMemory(address, size) && uc_mem_write(uc_, address, in, size) == UC_ERR_OK;
  }

  void SetIdtr(uint64_t base, uint16_t limit) override {
    if (width_ != Width::Ia32) {
      return;
    }
    uc_x86_mmr idtr = {0, base, limit, 0};
    Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "load IDTR with base", base);
  }

  uint64_t TrapAddress(uint32_t slot) const override {
    if (slot >= kTrapSlots) {
      throw std::out_of_range("Engine::TrapAddress: slot " + std::to_string(slot) + " of " +
                              std::to_string(kTrapSlots));
    }
    return kTrapPage + slot;
  }

  void SetServiceHandler(ServiceHandler handler) override { service_ = std::move(handler); }
  void SetHaltHandler(HaltHandler handler) override { halt_ = std::move(handler); }
  void SetStepBudget(uint64_t instructions) override { budget_ = instructions; }

  uint64_t Call(uint64_t function, std::span<const uint64_t> arguments) override;

  const std::vector<StackPeak> &StackPeaks() const override { return peaks_; }
  void ClearStackPeaks() override { peaks_.clear(); }

  void CountInstructions(bool on) override { counting_ = on; }
  uint64_t InstructionCount() const override { return counted_; }
  void ResetInstructionCount() override { counted_ = 0; }

  std::string Describe(uint64_t address) const override {
    if (address - kTrapPage < kPageSize) {
      if (address - kTrapPage < kTrapSlots) {
        return "trap slot " + std::to_string(address - kTrapPage);
      }
      if (address == kReturnTrap) {
        return "return trap";
      }
    }
    const Region *region = Find(address);
    if (region != nullptr && region->kind == RegionKind::Image) {
      return region->name + "+" + Hex(address - region->base);
    }
    return Hex(address);
  }

private:
  class Ia32Arguments;
  class X64Arguments;

  // --- Set-up and memory ---------------------------------------------------------------

  void SetUp() {
    // The engine's pages: `ret` in every trap slot, and for IA32 a flat GDT whose
    // descriptors are marked accessed, so that loading them never writes the table.
    trapPage_ = std::make_unique<HostPages>(kPageSize);
    std::memset(trapPage_->Bytes(), kRet, kPageSize);
    Check(uc_mem_map_ptr(uc_, kTrapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, trapPage_->Bytes()),
          "map the trap page at", kTrapPage);
    if (width_ == Width::Ia32) {
      gdtPage_ = std::make_unique<HostPages>(kPageSize);
      const uint64_t gdt[] = {0, 0x00CF9B000000FFFFull, 0x00CF93000000FFFFull};
      std::memcpy(gdtPage_->Bytes(), gdt, sizeof(gdt));
      Check(uc_mem_map_ptr(uc_, kGdtPage, kPageSize, UC_PROT_READ, gdtPage_->Bytes()), "map the GDT at",
            kGdtPage);
      uc_x86_mmr gdtr = {0, kGdtPage, sizeof(gdt) - 1, 0};
      Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "load GDTR with base", kGdtPage);
      const int code = 0x08;
      const int data = 0x10;
      Check(uc_reg_write(uc_, UC_X86_REG_CS, &code), "load CS with", code);
      for (int segment : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
        Check(uc_reg_write(uc_, segment, &data), "load a data segment with", data);
      }
    }

    // One code hook over every address, added before anything is translated. It counts
    // the budget, catches the trap page and watches `pause`; a per-instruction hook also
    // keeps the PC exact inside every other hook.
    uc_hook hook;
    Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode), this, 1, 0),
          "add the code hook", 0);
    Check(
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&OnInvalidMemory), this, 1, 0),
        "add the memory-fault hook", 0);
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt), this, 1, 0),
          "add the interrupt hook", 0);
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnIn), this, 1, 0, UC_X86_INS_IN),
          "add the IN hook", 0);
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnOut), this, 1, 0, UC_X86_INS_OUT),
          "add the OUT hook", 0);

    const auto &ids =
        width_ == Width::Ia32 ? std::span<const int>(kIa32Registers) : std::span<const int>(kX64Registers);
    registerIds_.assign(ids.begin(), ids.end());
    for (size_t i = 0; i < registerIds_.size(); i++) {
      registerPointers_[i] = &snapshot_[i];
    }
  }

  void Check(uc_err error, const char *what, uint64_t value) const {
    if (error != UC_ERR_OK) {
      throw std::runtime_error(std::string("unicorn: cannot ") + what + " " + Hex(value) + ": " +
                               uc_strerror(error));
    }
  }

  const Region *Find(uint64_t address) const {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) {
      return nullptr;
    }
    --it;
    return it->second->Contains(address) ? it->second.get() : nullptr;
  }

  void CheckFree(uint64_t base, uint64_t size) const {
    if (size == 0 || base % kPageSize != 0 || size % kPageSize != 0 || base + size < base) {
      throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                  " is no whole number of 4 KiB pages");
    }
    if (base < kEnginePages + kEnginePagesSize && kEnginePages < base + size) {
      throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) +
                                  " overlaps the engine's pages at " + Hex(kEnginePages));
    }
    for (const auto &[start, region] : regions_) {
      if (base < region->End() && start < base + size) {
        throw std::invalid_argument("Engine: " + Hex(base) + " size " + Hex(size) + " overlaps " +
                                    region->name + " at " + Hex(start));
      }
    }
  }

  static uint32_t Permissions(RegionKind kind, bool writable) {
    uint32_t permissions = UC_PROT_READ;
    if (writable) {
      permissions |= UC_PROT_WRITE;
    }
    if (kind == RegionKind::Image) {
      permissions |= UC_PROT_EXEC;
    }
    return permissions;
  }

  uint8_t *MapHost(uint64_t base, uint64_t size, const std::string &name, RegionKind kind, bool writable) {
    auto it = regions_.find(base);
    if (it != regions_.end() && it->second->size == size && it->second->kind != RegionKind::Mmio) {
      // The same place again (the next boot on a reused engine): same memory, the new
      // name and permissions, and no code translated from what was there before.
      Region &region = *it->second;
      if (region.base == stackBase_ && name != "stack") {
        stackBase_ = stackSize_ = 0;
        stack_ = nullptr;
      }
      region.name = name;
      region.kind = kind;
      region.writable = writable;
      Check(uc_mem_protect(uc_, base, size, Permissions(kind, writable)), "protect", base);
      uc_ctl_remove_cache(uc_, base, base + size);
      loops_.clear();
      return region.Host();
    }
    CheckFree(base, size);
    auto region = std::make_unique<Region>();
    region->base = base;
    region->size = size;
    region->name = name;
    region->kind = kind;
    region->writable = writable;
    region->pages = std::make_unique<HostPages>(size);
    Check(uc_mem_map_ptr(uc_, base, size, Permissions(kind, writable), region->pages->Bytes()),
          "map memory at", base);
    uint8_t *host = region->Host();
    regions_[base] = std::move(region);
    loops_.clear();
    return host;
  }

  // True when [address, address + size) is RAM or image all through.
  bool MappedMemory(uint64_t address, size_t size) const {
    uint64_t at = address;
    const uint64_t end = address + size;
    if (end < address) {
      return false;
    }
    while (at < end) {
      const Region *region = Find(at);
      if (region == nullptr || region->Host() == nullptr) {
        return false;
      }
      at = region->End();
    }
    return true;
  }

  uint64_t Load(uint64_t address, unsigned bytes, const char *what) {
    uint64_t value = 0;
    if (uc_mem_read(uc_, address, &value, bytes) != UC_ERR_OK) {
      Fault(std::string(what) + " at " + Hex(address) + " is not in mapped memory", ReadPc());
    }
    return value;
  }

  void Store(uint64_t address, uint64_t value, unsigned bytes, const char *what) {
    if (uc_mem_write(uc_, address, &value, bytes) != UC_ERR_OK) {
      Fault(std::string(what) + " at " + Hex(address) + " is not in mapped memory", ReadPc());
    }
  }

  // --- Registers -----------------------------------------------------------------------

  unsigned NaturalBytes() const { return width_ == Width::Ia32 ? 4 : 8; }
  int PcId() const { return width_ == Width::Ia32 ? UC_X86_REG_EIP : UC_X86_REG_RIP; }
  int SpId() const { return width_ == Width::Ia32 ? UC_X86_REG_ESP : UC_X86_REG_RSP; }
  int FlagsId() const { return width_ == Width::Ia32 ? UC_X86_REG_EFLAGS : UC_X86_REG_RFLAGS; }
  int ResultId() const { return width_ == Width::Ia32 ? UC_X86_REG_EAX : UC_X86_REG_RAX; }

  uint64_t ReadRegister(int id) const {
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return width_ == Width::Ia32 ? value & 0xFFFFFFFF : value;
  }
  void WriteRegister(int id, uint64_t value) { uc_reg_write(uc_, id, &value); }
  uint64_t ReadPc() const { return ReadRegister(PcId()); }

  // The general registers, in registerIds_ order, into snapshot_.
  void Snapshot() {
    snapshot_.fill(0);
    uc_reg_read_batch(uc_, registerIds_.data(), registerPointers_.data(),
                      static_cast<int>(registerIds_.size()));
  }

  // Every general register zero but the stack pointer, flags with only the reserved bit
  // (the direction flag clear, as the calling conventions require).
  void ResetRegisters(uint64_t sp) {
    snapshot_.fill(0);
    snapshot_[7] = sp; // ESP / RSP
    uc_reg_write_batch(uc_, registerIds_.data(), registerPointers_.data(),
                       static_cast<int>(registerIds_.size()));
    WriteRegister(FlagsId(), 0x2);
  }

  // --- Running -------------------------------------------------------------------------

  // Runs module code from pc until it returns to the return trap, serving traps and
  // watching waits on the way.
  void Run(uint64_t pc) {
    for (;;) {
      stop_ = StopState();
      ended_ = false;
      pc_ = kNoAddress;
      const uint64_t before = executed_;
      const uc_err error = uc_emu_start(uc_, pc, kReturnTrap, 0, 0);
      if (counting_) {
        counted_ += executed_ - before;
      }
      if (pending_) {
        std::exception_ptr pending = std::exchange(pending_, nullptr);
        std::rethrow_exception(pending);
      }
      const StopState stop = stop_;
      switch (stop.kind) {
      case StopKind::Trap:
        if (stop.address == kReturnTrap) {
          return;
        }
        ServeTrap(stop.address);
        pc = ReadPc();
        continue;
      case StopKind::Pause:
        HandlePause(stop.address);
        pc = stop.address;
        continue;
      case StopKind::Budget:
        Fault("the step budget of " + std::to_string(budget_) +
                  " instructions ran out before the call returned",
              stop.pc);
      case StopKind::Interrupt:
        if (const char *name = ExceptionName(stop.interrupt)) {
          Fault(std::string("CPU exception: ") + name, stop.pc);
        }
        Fault("interrupt " + std::to_string(stop.interrupt), stop.pc);
      case StopKind::Memory:
        MemoryFault(stop);
      case StopKind::None:
        break;
      }
      if (error != UC_ERR_OK) {
        Fault(error == UC_ERR_INSN_INVALID ? std::string("invalid instruction")
                                           : std::string("the emulator stopped: ") + uc_strerror(error),
              pc_ != kNoAddress ? pc_ : ReadPc());
      }
      pc = ReadPc();
      if (pc == kReturnTrap) {
        return;
      }
      Fault("the processor stopped (hlt) with no interrupt to wake it", pc_ != kNoAddress ? pc_ : pc);
    }
  }

  // A service call stopped at its trap slot, before the slot's `ret`: run the handler,
  // then return to module code as the `ret` would, with the result in place.
  void ServeTrap(uint64_t address);

  // --- The code hook -------------------------------------------------------------------

  static void OnCode(uc_engine *, uint64_t address, uint32_t size, void *user) {
    auto *self = static_cast<UnicornEngine *>(user);
    try {
      self->Step(address, size);
    } catch (...) {
      self->EndWith(std::current_exception());
    }
  }

  void Step(uint64_t address, uint32_t size) {
    if (ended_) {
      return;
    }
    if (executed_ == limit_) {
      Stop(StopKind::Budget, address);
      return;
    }
    executed_++;
    pc_ = address;
    if (address - kTrapPage < kPageSize) {
      executed_--; // the trap's `ret` is the host's to play
      Stop(StopKind::Trap, address);
      return;
    }
    if (size == 2 && IsPause(address)) {
      WatchPause(address);
    }
  }

  void Stop(StopKind kind, uint64_t address) {
    stop_.kind = kind;
    stop_.address = address;
    stop_.pc = address;
    ended_ = true;
    uc_emu_stop(uc_);
  }

  void EndWith(std::exception_ptr exception) {
    if (!pending_) {
      pending_ = std::move(exception);
    }
    ended_ = true;
    uc_emu_stop(uc_);
  }

  bool IsPause(uint64_t address) {
    const Region *region = codeRegion_;
    if (region == nullptr || address - region->base > region->size - 2) {
      region = Find(address);
      if (region == nullptr || region->Host() == nullptr || address - region->base > region->size - 2) {
        return false;
      }
      codeRegion_ = region;
    }
    const uint8_t *bytes = region->Host() + (address - region->base);
    return bytes[0] == 0xF3 && bytes[1] == 0x90;
  }

  // Module code is at a `pause`. Coming back to the same `pause` with every general
  // register unchanged is a loop that made no progress in one turn: stop and read it.
  void WatchPause(uint64_t address) {
    auto known = loops_.find(address);
    if ((known != loops_.end() && known->second.kind == LoopKind::Runs) || polls_.count(address) != 0) {
      return;
    }
    Snapshot();
    if (pauseArmed_ && pauseAt_ == address && snapshot_ == pauseRegisters_) {
      executed_--;
      Stop(StopKind::Pause, address);
    } else {
      pauseArmed_ = true;
      pauseAt_ = address;
      pauseRegisters_ = snapshot_;
    }
  }

  // --- Waits ---------------------------------------------------------------------------

  void HandlePause(uint64_t address) {
    LoopInfo &loop = ReadLoop(address);
    switch (loop.kind) {
    case LoopKind::Runs:
      return;
    case LoopKind::Dead:
      throw ProcessorStuck();
    case LoopKind::Halt:
      break;
    }
    const uint64_t flag = FlagAddress(loop);
    const Region *region = Find(flag);
    if (region == nullptr || region->Host() == nullptr) {
      // A poll of a device: it may change; let the loop run for the rest of this call
      // (the same loop may wait on memory when its registers differ).
      polls_.insert(address);
      return;
    }
    pauseArmed_ = false;
    if (!halt_ || !halt_()) {
      throw ModuleHalted();
    }
    Store(flag, 1, loop.size, "the flag of a released halt loop");
  }

  uint64_t FlagAddress(const LoopInfo &loop) const {
    uint64_t address = static_cast<uint64_t>(loop.displacement);
    if (loop.ripNext != 0) {
      address += loop.ripNext;
    } else if (loop.base != UC_X86_REG_INVALID) {
      address += ReadRegister(loop.base);
    }
    if (loop.index != UC_X86_REG_INVALID) {
      address += ReadRegister(loop.index) * static_cast<uint64_t>(loop.scale);
    }
    return width_ == Width::Ia32 ? address & 0xFFFFFFFF : address;
  }

  // Reads the loop around the `pause` at address from its bytes, once.
  LoopInfo &ReadLoop(uint64_t address) {
    auto it = loops_.find(address);
    if (it == loops_.end()) {
      it = loops_.emplace(address, ClassifyLoop(address)).first;
    }
    return it->second;
  }

  // The loop is the instructions from the target of the first backward jump after the
  // `pause` through that jump. Only comparisons, loads into registers, `pause`, `nop` and
  // jumps may be in it: a loop that does anything else is left to run.
  LoopInfo ClassifyLoop(uint64_t address) {
    LoopInfo runs;
    const Region *region = Find(address);
    if (region == nullptr || region->Host() == nullptr) {
      return runs;
    }
    auto decode = [&](uint64_t at) -> const cs_insn * {
      if (!region->Contains(at)) {
        return nullptr;
      }
      return disassembler_.Decode(region->Host() + (at - region->base), region->End() - at, at);
    };

    uint64_t top = kNoAddress;
    uint64_t end = 0;
    uint64_t at = address;
    for (int i = 0; i < 8 && top == kNoAddress; i++) {
      const cs_insn *insn = decode(at);
      if (insn == nullptr || !Allowed(insn)) {
        return runs;
      }
      if (disassembler_.InGroup(insn, X86_GRP_JUMP)) {
        const cs_x86 &x86 = insn->detail->x86;
        if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) {
          return runs;
        }
        const auto target = static_cast<uint64_t>(x86.operands[0].imm);
        if (target <= address && address - target <= 256) {
          top = target;
          end = insn->address + insn->size;
        } else if (insn->id == X86_INS_JMP) {
          return runs;
        }
      }
      at = insn->address + insn->size;
    }
    if (top == kNoAddress) {
      return runs;
    }

    LoopInfo loop;
    unsigned reads = 0;
    bool throughPause = false;
    for (at = top; at < end;) {
      const cs_insn *insn = decode(at);
      if (insn == nullptr || !Allowed(insn)) {
        return runs;
      }
      throughPause = throughPause || insn->address == address;
      const cs_x86 &x86 = insn->detail->x86;
      for (uint8_t i = 0; i < x86.op_count && insn->id != X86_INS_NOP; i++) {
        const cs_x86_op &op = x86.operands[i];
        if (op.type != X86_OP_MEM) {
          continue;
        }
        reads++;
        if (op.mem.segment != X86_REG_INVALID) {
          return runs;
        }
        loop.size = op.size;
        loop.displacement = op.mem.disp;
        loop.scale = op.mem.scale;
        loop.base = UnicornRegister(op.mem.base);
        loop.index = UnicornRegister(op.mem.index);
        if (op.mem.base == X86_REG_RIP) {
          loop.ripNext = insn->address + insn->size;
        } else if ((op.mem.base != X86_REG_INVALID && loop.base == UC_X86_REG_INVALID) ||
                   (op.mem.index != X86_REG_INVALID && loop.index == UC_X86_REG_INVALID)) {
          return runs;
        }
      }
      at = insn->address + insn->size;
    }
    if (at != end || !throughPause || reads > 1) {
      return runs;
    }
    loop.kind = reads == 0 ? LoopKind::Dead : LoopKind::Halt;
    return loop;
  }

  bool Allowed(const cs_insn *insn) const {
    switch (insn->id) {
    case X86_INS_PAUSE:
    case X86_INS_NOP:
    case X86_INS_CMP:
    case X86_INS_TEST:
      return true;
    case X86_INS_MOV:
    case X86_INS_MOVZX:
    case X86_INS_MOVSX:
    case X86_INS_MOVSXD:
      return insn->detail->x86.op_count == 2 && insn->detail->x86.operands[0].type == X86_OP_REG;
    default:
      return disassembler_.InGroup(insn, X86_GRP_JUMP);
    }
  }

  // --- Other hooks ---------------------------------------------------------------------

  static bool OnInvalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
                              void *user) {
    auto *self = static_cast<UnicornEngine *>(user);
    if (!self->ended_) {
      self->stop_.kind = StopKind::Memory;
      self->stop_.memoryType = type;
      self->stop_.address = address;
      self->stop_.size = size;
      self->stop_.value = value;
      self->stop_.pc = self->pc_;
      self->ended_ = true;
    }
    return false;
  }

  static void OnInterrupt(uc_engine *, uint32_t vector, void *user) {
    auto *self = static_cast<UnicornEngine *>(user);
    if (!self->ended_) {
      self->stop_.kind = StopKind::Interrupt;
      self->stop_.interrupt = vector;
      self->stop_.pc = self->pc_;
      self->ended_ = true;
    }
    uc_emu_stop(self->uc_);
  }

  static uint32_t OnIn(uc_engine *, uint32_t port, int size, void *user) {
    auto *self = static_cast<UnicornEngine *>(user);
    if (self->ended_) {
      return 0xFFFFFFFF;
    }
    try {
      return self->io_.Read(static_cast<uint16_t>(port), static_cast<unsigned>(size));
    } catch (...) {
      self->EndWith(std::current_exception());
      return 0xFFFFFFFF;
    }
  }

  static void OnOut(uc_engine *, uint32_t port, int size, uint32_t value, void *user) {
    auto *self = static_cast<UnicornEngine *>(user);
    if (self->ended_) {
      return;
    }
    try {
      self->io_.Write(static_cast<uint16_t>(port), static_cast<unsigned>(size),
                      static_cast<uint32_t>(value & Mask(static_cast<unsigned>(size))));
    } catch (...) {
      self->EndWith(std::current_exception());
    }
  }

  static uint64_t OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    const auto *region = static_cast<const Region *>(user);
    UnicornEngine *self = region->engine;
    if (self->ended_) {
      return Mask(size);
    }
    try {
      const uint64_t address = region->base + offset;
      if (size == 8) {
        const uint64_t low = self->mmio_.Read(address, 4);
        return low | static_cast<uint64_t>(self->mmio_.Read(address + 4, 4)) << 32;
      }
      return self->mmio_.Read(address, size);
    } catch (...) {
      self->EndWith(std::current_exception());
      return Mask(size);
    }
  }

  static void OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    const auto *region = static_cast<const Region *>(user);
    UnicornEngine *self = region->engine;
    if (self->ended_) {
      return;
    }
    try {
      const uint64_t address = region->base + offset;
      if (size == 8) {
        self->mmio_.Write(address, 4, static_cast<uint32_t>(value));
        if (!self->ended_) {
          self->mmio_.Write(address + 4, 4, static_cast<uint32_t>(value >> 32));
        }
        return;
      }
      self->mmio_.Write(address, size, static_cast<uint32_t>(value & Mask(size)));
    } catch (...) {
      self->EndWith(std::current_exception());
    }
  }

  // --- Reports -------------------------------------------------------------------------

  [[noreturn]] void MemoryFault(const StopState &stop) {
    const uint64_t address = stop.address;
    const Region *region = Find(address);
    const std::string where =
        region != nullptr && region->kind != RegionKind::Image
            ? Hex(address) + " (" + region->name + "+" + Hex(address - region->base) + ")"
            : Describe(address);
    const std::string bytes = " (" + std::to_string(stop.size) + " bytes";
    switch (stop.memoryType) {
    case UC_MEM_WRITE_PROT:
      if (region != nullptr && region->kind == RegionKind::Image) {
        Fault("write into the read-only image " + region->name + " at " + where + bytes + ", value " +
                  Hex(static_cast<uint64_t>(stop.value) & Mask(static_cast<unsigned>(stop.size))) + ")",
              stop.pc);
      }
      Fault("write into read-only memory at " + where + bytes + ")", stop.pc);
    case UC_MEM_WRITE_UNMAPPED:
      Fault("write to unmapped memory at " + where + bytes + ", value " +
                Hex(static_cast<uint64_t>(stop.value) & Mask(static_cast<unsigned>(stop.size))) + ")",
            stop.pc);
    case UC_MEM_READ_UNMAPPED:
      Fault("read of unmapped memory at " + where + bytes + ")", stop.pc);
    case UC_MEM_READ_PROT:
      Fault("read of unreadable memory at " + where + bytes + ")", stop.pc);
    case UC_MEM_FETCH_PROT:
    case UC_MEM_FETCH_UNMAPPED: {
      std::string what = address == 0 ? "jump to null: fetch outside every image at 0x0"
                                      : "fetch outside every image at " + where;
      if (stop.memoryType == UC_MEM_FETCH_UNMAPPED && address != 0) {
        what += ", unmapped";
      }
      Fault(what, stop.pc, address);
    }
    default:
      Fault("memory fault at " + where, stop.pc);
    }
  }

  // Throws the report of a fault at the instruction `at` (kNoAddress when unknown).
  // `shown` is where the PC went when that is not `at`: for a fetch outside every
  // image, `at` is the instruction that went there.
  [[noreturn]] void Fault(const std::string &what, uint64_t at, uint64_t shown = kNoAddress) {
    std::string report = what;
    if (at != kNoAddress) {
      report += (shown != kNoAddress ? "\n  from " : "\n  at ") + Describe(at);
      if (Describe(at) != Hex(at)) {
        report += " (" + Hex(at) + ")";
      }
    }
    report += "\nregisters:\n" + RegisterDump(shown);
    if (at != kNoAddress) {
      report += "code:\n" + DisassembleAround(at);
    }
    throw EmulationFault(report);
  }

  std::string RegisterDump(uint64_t pc) const {
    const bool ia32 = width_ == Width::Ia32;
    const int digits = ia32 ? 8 : 16;
    const auto names =
        ia32 ? std::span<const char *const>(kIa32Names) : std::span<const char *const>(kX64Names);
    std::string dump;
    char text[48];
    for (size_t i = 0; i < registerIds_.size(); i++) {
      std::snprintf(text, sizeof(text), "%s%s=%0*" PRIX64, i % 4 == 0 ? "  " : " ", names[i], digits,
                    ReadRegister(registerIds_[i]));
      dump += text;
      if (i % 4 == 3) {
        dump += '\n';
      }
    }
    std::snprintf(text, sizeof(text), "  %s=%0*" PRIX64 " %s=%0*" PRIX64 "\n", ia32 ? "eip" : "rip", digits,
                  pc != kNoAddress ? pc : ReadPc(), ia32 ? "eflags" : "rflags", digits,
                  ReadRegister(FlagsId()));
    dump += text;
    return dump;
  }

  // A few instructions before and after `at`. x86 code cannot be read backwards, so
  // the listing starts at the earliest address up to 24 bytes before that decodes
  // instruction by instruction onto `at`.
  std::string DisassembleAround(uint64_t at) {
    const Region *region = Find(at);
    const uint8_t *host = nullptr;
    uint64_t base = 0;
    uint64_t end = 0;
    if (region != nullptr && region->Host() != nullptr) {
      host = region->Host();
      base = region->base;
      end = region->End();
    } else if (at - kTrapPage < kPageSize) {
      host = trapPage_->Bytes();
      base = kTrapPage;
      end = kTrapPage + kPageSize;
    } else {
      return "  (no code at " + Hex(at) + ")\n";
    }
    auto print = [&](uint64_t address) {
      return disassembler_.Print(host + (address - base), end - address, address);
    };

    std::vector<uint64_t> before;
    for (uint64_t start = at - std::min<uint64_t>(24, at - base); start < at && before.empty(); start++) {
      std::vector<uint64_t> line;
      uint64_t address = start;
      while (address < at) {
        const auto [text, size] = print(address);
        if (size == 0) {
          break;
        }
        line.push_back(address);
        address += size;
      }
      if (address == at) {
        before = std::move(line);
      }
    }
    if (before.size() > 3) {
      before.erase(before.begin(), before.end() - 3);
    }

    std::string listing;
    auto add = [&](uint64_t address, bool mark) {
      const auto [text, size] = print(address);
      listing += mark ? "  => " : "     ";
      listing += Describe(address) + ": ";
      if (size == 0) {
        listing += "(not an instruction:";
        char byte[8];
        for (uint64_t i = 0; i < 4 && address + i < end; i++) {
          std::snprintf(byte, sizeof(byte), " %02X", host[address + i - base]);
          listing += byte;
        }
        listing += ")\n";
        return size_t{0};
      }
      listing += text + "\n";
      return size;
    };
    for (uint64_t address : before) {
      add(address, false);
    }
    uint64_t address = at;
    for (int i = 0; i < 4 && address < end; i++) {
      const size_t size = add(address, i == 0);
      if (size == 0) {
        break;
      }
      address += size;
    }
    return listing;
  }

  // --- Stack peaks ---------------------------------------------------------------------

  // Puts the fill back over the part of the stack the last call used.
  void FillStack() {
    if (stackDirtyFrom_ < stackSize_) {
      std::memset(stack_ + stackDirtyFrom_, kStackFill, stackSize_ - stackDirtyFrom_);
      stackDirtyFrom_ = stackSize_;
    }
  }

  // The lowest stack byte the call changed; what lies below it still holds the fill.
  uint64_t LowestUsed() {
    // Most of a stack is never reached: compare it a block at a time.
    static const auto kFillBlock = [] {
      std::array<uint8_t, 512> block;
      block.fill(kStackFill);
      return block;
    }();
    uint64_t i = 0;
    while (i + kFillBlock.size() <= stackSize_ &&
           std::memcmp(stack_ + i, kFillBlock.data(), kFillBlock.size()) == 0) {
      i += kFillBlock.size();
    }
    while (i < stackSize_ && stack_[i] == kStackFill) {
      i++;
    }
    stackDirtyFrom_ = i;
    return stackBase_ + i;
  }

  // --- State ---------------------------------------------------------------------------

  Width width_;
  IoBus &io_;
  MmioBus &mmio_;
  Disassembler disassembler_;
  uc_engine *uc_ = nullptr;
  std::unique_ptr<HostPages> trapPage_;
  std::unique_ptr<HostPages> gdtPage_;
  std::map<uint64_t, std::unique_ptr<Region>> regions_;
  const Region *codeRegion_ = nullptr; // where the last `pause` check found code

  uint64_t stackBase_ = 0;
  uint64_t stackSize_ = 0;
  uint8_t *stack_ = nullptr;
  uint64_t stackDirtyFrom_ = 0; // offset from which the stack may not hold the fill

  ServiceHandler service_;
  HaltHandler halt_;
  uint64_t budget_ = kDefaultStepBudget;
  uint64_t executed_ = 0; // every instruction run, ever
  uint64_t limit_ = 0;    // executed_ at which the current top-level call's budget is out
  bool counting_ = false;
  uint64_t counted_ = 0;
  unsigned depth_ = 0;                 // calls in progress, nested ones included
  std::vector<uc_context *> contexts_; // the interrupted registers of each nesting level
  std::vector<StackPeak> peaks_;

  // The current run.
  StopState stop_;
  bool ended_ = false; // the run is over: no hook touches the buses any more
  std::exception_ptr pending_;
  uint64_t pc_ = kNoAddress; // the instruction the code hook saw last

  // Waits.
  std::vector<int> registerIds_;
  std::array<uint64_t, kMaxRegisters> snapshot_{};
  std::array<void *, kMaxRegisters> registerPointers_{};
  bool pauseArmed_ = false;
  uint64_t pauseAt_ = 0;
  std::array<uint64_t, kMaxRegisters> pauseRegisters_{};
  std::unordered_map<uint64_t, LoopInfo> loops_;
  std::unordered_set<uint64_t> polls_; // loops at these `pause`s poll a device in this call
};

// cdecl: 4-byte stack slots from the one after the return address.
class UnicornEngine::Ia32Arguments final : public Arguments {
public:
  Ia32Arguments(UnicornEngine &engine, uint64_t first) : engine_(engine), next_(first) {}
  uint64_t Next(unsigned bytes) override {
    CheckArgumentWidth(bytes);
    const uint64_t low = engine_.Load(next_, 4, "a service call's argument");
    next_ += 4;
    if (bytes < 8) {
      return low & Mask(bytes);
    }
    const uint64_t high = engine_.Load(next_, 4, "a service call's argument");
    next_ += 4;
    return low | high << 32;
  }

private:
  UnicornEngine &engine_;
  uint64_t next_;
};

// Microsoft x64: RCX, RDX, R8, R9, then the stack above the shadow space.
class UnicornEngine::X64Arguments final : public Arguments {
public:
  explicit X64Arguments(UnicornEngine &engine)
      : engine_(engine), registers_{engine.ReadRegister(UC_X86_REG_RCX), engine.ReadRegister(UC_X86_REG_RDX),
                                    engine.ReadRegister(UC_X86_REG_R8), engine.ReadRegister(UC_X86_REG_R9)},
        sp_(engine.ReadRegister(UC_X86_REG_RSP)) {}
  uint64_t Next(unsigned bytes) override {
    CheckArgumentWidth(bytes);
    const uint64_t value = index_ < 4
                               ? registers_[index_]
                               : engine_.Load(sp_ + 0x28 + 8 * (index_ - 4), 8, "a service call's argument");
    index_++;
    return value & Mask(bytes);
  }

private:
  UnicornEngine &engine_;
  std::array<uint64_t, 4> registers_;
  uint64_t sp_;
  unsigned index_ = 0;
};

void UnicornEngine::ServeTrap(uint64_t address) {
  const uint64_t slot = address - kTrapPage;
  if (slot >= kTrapSlots) {
    Fault("jump into the engine's trap page outside its slots, at " + Hex(address), address);
  }
  if (!service_) {
    Fault("module code called service trap " + std::to_string(slot) + " and the board answers no services",
          address);
  }
  uint64_t result;
  if (width_ == Width::Ia32) {
    Ia32Arguments arguments(*this, ReadRegister(UC_X86_REG_ESP) + 4);
    result = service_(static_cast<uint32_t>(slot), arguments);
    WriteRegister(UC_X86_REG_EAX, result & 0xFFFFFFFF);
    WriteRegister(UC_X86_REG_EDX, result >> 32);
  } else {
    X64Arguments arguments(*this);
    result = service_(static_cast<uint32_t>(slot), arguments);
    WriteRegister(UC_X86_REG_RAX, result);
  }
  const uint64_t sp = ReadRegister(SpId());
  const uint64_t back = Load(sp, NaturalBytes(), "the return address of a service call");
  WriteRegister(SpId(), sp + NaturalBytes());
  WriteRegister(PcId(), back);
}

uint64_t UnicornEngine::Call(uint64_t function, std::span<const uint64_t> arguments) {
  const bool top = depth_ == 0;
  if (top && stack_ == nullptr) {
    throw std::logic_error("Engine::Call: no stack (SetStack first)");
  }
  uint64_t start;
  if (top) {
    start = stackBase_ + stackSize_;
    limit_ = executed_ + budget_;
    pauseArmed_ = false;
    polls_.clear();
    FillStack();
  } else {
    if (contexts_.size() < depth_) {
      uc_context *context = nullptr;
      Check(uc_context_alloc(uc_, &context), "allocate a register context", depth_);
      contexts_.push_back(context);
    }
    Check(uc_context_save(uc_, contexts_[depth_ - 1]), "save the registers at depth", depth_);
    start = ReadRegister(SpId());
  }

  // The frame: arguments from `sp` up, the return trap below them. X64 keeps 32 bytes of
  // home space for the register arguments and enters with RSP = 8 (mod 16).
  const unsigned slot = NaturalBytes();
  const size_t slots = width_ == Width::X64 ? std::max<size_t>(arguments.size(), 4) : arguments.size();
  const uint64_t sp = (start - slot * slots) & ~uint64_t{15};
  const uint64_t entry = sp - slot;

  // Leaving: the interrupted call gets its registers back; a top-level call's peak is
  // recorded however it ended.
  struct Leave {
    UnicornEngine &engine;
    bool top;
    uint64_t function;
    uint64_t entry;
    ~Leave() {
      engine.depth_--;
      if (!top) {
        uc_context_restore(engine.uc_, engine.contexts_[engine.depth_ - 1]);
        return;
      }
      const uint64_t lowest = engine.LowestUsed();
      engine.peaks_.push_back({function, engine.Describe(function), entry > lowest ? entry - lowest : 0});
    }
  } leave{*this, top, function, entry};
  depth_++;

  for (size_t i = 0; i < arguments.size(); i++) {
    Store(sp + slot * i, arguments[i], slot, "the argument area of a call");
  }
  Store(entry, kReturnTrap, slot, "the return address of a call");
  ResetRegisters(entry);
  if (width_ == Width::X64) {
    const int registers[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    for (size_t i = 0; i < arguments.size() && i < 4; i++) {
      WriteRegister(registers[i], arguments[i]);
    }
  }
  Run(function);
  return ReadRegister(ResultId());
}

} // namespace

std::unique_ptr<Engine> Engine::Create(Width width, IoBus &io, MmioBus &mmio) {
  return std::make_unique<UnicornEngine>(width, io, mmio);
}

} // namespace board::emulator
