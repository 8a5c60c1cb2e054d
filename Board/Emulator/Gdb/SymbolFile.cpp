/*
 * Builds ELF files for gdb from what the emulator holds. For a PE debug image it writes an ELF
 * whose allocated sections carry addresses but no bytes, whose .debug sections are copied, whose
 * symbols come from the COFF symbol table, and whose .debug_frame is made by disassembling each
 * function and following the stack pointer. COFF symbols give function ranges, FunctionRows walks
 * each range into frame rows, and FrameTable encodes them as FDEs after one CIE. WriteElf lays out
 * the header, one PT_LOAD, section data and section headers for every file, including the engine's
 * trap-slot file and an empty architecture-free executable.
 */
#include "SymbolFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "Disassembler.h"

namespace board::emulator::gdb {
namespace {

using engine::CodeBytes;
using engine::Disassembler;

// --- Little-endian bytes ---------------------------------------------------------------

uint64_t Read(const std::vector<uint8_t> &bytes, uint64_t offset, unsigned size) {
  // Written as size > size - offset so offset + size cannot overflow; any read past the file,
  // including the long-name scan below, throws ImageError instead of indexing out of bounds.
  if (offset > bytes.size() || size > bytes.size() - offset) {
    throw pecoff::ImageError("", "the COFF symbol table lies outside the file");
  }
  uint64_t value = 0;
  for (unsigned index = 0; index < size; index++) {
    value |= static_cast<uint64_t>(bytes[offset + index]) << (8 * index);
  }
  return value;
}

// A growing little-endian byte buffer; Put writes the low `size` bytes of value and zeros beyond
// the eighth, so Put(0, 9) gives nine zero bytes.
class Bytes {
public:
  void Put(uint64_t value, unsigned size) {
    for (unsigned index = 0; index < size; index++) {
      bytes_.push_back(index < 8 ? static_cast<uint8_t>(value >> (8 * index)) : 0);
    }
  }
  // Unsigned LEB128: seven bits a byte, low bits first, high bit set while more follow; 300
  // becomes 0xAC 0x02.
  void Uleb(uint64_t value) {
    do {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      bytes_.push_back(static_cast<uint8_t>(byte | (value != 0 ? 0x80 : 0)));
    } while (value != 0);
  }
  void Append(const std::vector<uint8_t> &more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void Append(const std::string &text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void PadTo(size_t multiple, uint8_t with = 0) {
    while (bytes_.size() % multiple != 0) {
      bytes_.push_back(with);
    }
  }
  // Overwrites bytes already written, to fill in a length or offset once a later size is known;
  // offset + size must lie inside the buffer.
  void Patch(size_t offset, uint64_t value, unsigned size) {
    for (unsigned index = 0; index < size && index < 8; index++) {
      bytes_[offset + index] = static_cast<uint8_t>(value >> (8 * index));
    }
  }
  size_t Size() const { return bytes_.size(); }
  std::vector<uint8_t> &Get() { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
};

// --- COFF symbols ----------------------------------------------------------------------

struct CoffSymbol {
  std::string name;
  uint64_t address;
  size_t section; // index into the image's sections
  bool function;
};

// The pointer to the PE signature sits at 0x3C and the COFF header starts four bytes after it; its
// fields at +8 and +12 give the symbol table's file offset and symbol count. Entries are 18 bytes
// and the string table follows the last one.
std::vector<CoffSymbol> CoffSymbols(const pecoff::PeImage &image) {
  const std::vector<uint8_t> &bytes = image.Bytes();
  const uint64_t coff = Read(bytes, 0x3C, 4) + 4;
  const uint64_t table = Read(bytes, coff + 8, 4);
  const uint64_t count = Read(bytes, coff + 12, 4);
  std::vector<CoffSymbol> symbols;
  if (table == 0 || count == 0) {
    return symbols;
  }
  const uint64_t strings = table + count * 18;
  for (uint64_t index = 0; index < count; index++) {
    const uint64_t entry = table + index * 18;
    const uint64_t value = Read(bytes, entry + 8, 4);
    const auto section = static_cast<int16_t>(Read(bytes, entry + 12, 2));
    const uint64_t type = Read(bytes, entry + 14, 2);
    const uint64_t aux = Read(bytes, entry + 17, 1);
    std::string name;
    // First four bytes zero: the name lies in the string table at the offset held in the next
    // four, read up to 4096 bytes; otherwise it is up to eight bytes in place, not necessarily
    // zero-terminated.
    if (Read(bytes, entry, 4) == 0) {
      for (uint64_t at = strings + Read(bytes, entry + 4, 4); Read(bytes, at, 1) != 0 && name.size() < 4096;
           at++) {
        name += static_cast<char>(bytes[at]);
      }
    } else {
      for (uint64_t at = entry; at < entry + 8 && bytes[at] != 0; at++) {
        name += static_cast<char>(bytes[at]);
      }
    }
    // The count of auxiliary records that follow this symbol; adding it makes the loop's increment
    // step past them.
    index += aux;
    // Section numbers are 1-based; zero and negative numbers, numbers past the last section and
    // nameless entries are dropped.
    if (section < 1 || static_cast<size_t>(section) > image.Sections().size() || name.empty()) {
      continue;
    }
    const pecoff::Section &in = image.Sections()[static_cast<size_t>(section) - 1];
    // Address is image base + section RVA + value; a function needs bits 4 and up of the type
    // equal to 2 and a code section.
    symbols.push_back({name, image.ImageBase() + in.virtualAddress + value, static_cast<size_t>(section) - 1,
                       (type >> 4) == 2 && in.IsCode()});
  }
  return symbols;
}

bool IsDebugSection(const pecoff::Section &section) {
  // rfind at position 0 is a prefix test for ".debug".
  return section.name.rfind(".debug", 0) == 0;
}

bool IsAllocated(const pecoff::Section &section) {
  // Sections that occupy memory when loaded; only these get addresses in the ELF.
  return !IsDebugSection(section) && (section.characteristics & pecoff::kSectionMemDiscardable) == 0;
}

// --- The frame table -------------------------------------------------------------------

// DWARF's numbers of the registers a frame uses, by width.
struct FrameRegisters {
  unsigned width;        // bytes a push moves the stack pointer by
  unsigned sp;           // rsp / esp
  unsigned bp;           // rbp / ebp
  unsigned returnColumn; // the return address: rip / eip
};
// DWARF numbering: on ia32 esp is 4, ebp 5 and eip 8; on x86-64 rsp is 7, rbp 6 and rip 16.
constexpr FrameRegisters kIa32Frame = {4, 4, 5, 8};
constexpr FrameRegisters kX64Frame = {8, 7, 6, 16};

// Only the full-width general registers of the width are in the tables, so a partial register such
// as eax in 64-bit code gives nothing and never matches SP or BP.
std::optional<unsigned> DwarfRegister(Width width, x86_reg reg) {
  static const std::pair<x86_reg, unsigned> kX64[] = {
      {X86_REG_RAX, 0},  {X86_REG_RDX, 1},  {X86_REG_RCX, 2},  {X86_REG_RBX, 3},
      {X86_REG_RSI, 4},  {X86_REG_RDI, 5},  {X86_REG_RBP, 6},  {X86_REG_RSP, 7},
      {X86_REG_R8, 8},   {X86_REG_R9, 9},   {X86_REG_R10, 10}, {X86_REG_R11, 11},
      {X86_REG_R12, 12}, {X86_REG_R13, 13}, {X86_REG_R14, 14}, {X86_REG_R15, 15}};
  static const std::pair<x86_reg, unsigned> kIa32[] = {{X86_REG_EAX, 0}, {X86_REG_ECX, 1}, {X86_REG_EDX, 2},
                                                       {X86_REG_EBX, 3}, {X86_REG_ESP, 4}, {X86_REG_EBP, 5},
                                                       {X86_REG_ESI, 6}, {X86_REG_EDI, 7}};
  for (const auto &[from, to] : width == Width::X64 ? std::span<const std::pair<x86_reg, unsigned>>(kX64)
                                                    : std::span<const std::pair<x86_reg, unsigned>>(kIa32)) {
    if (from == reg) {
      return to;
    }
  }
  return std::nullopt;
}

// The frame before an instruction: the CFA as a register plus an offset, and where each
// saved register sits (its distance below the CFA; 0: not saved).
struct FrameState {
  // A DWARF register number; the CFA is that register plus cfaOffset.
  unsigned cfaRegister = 0;
  int64_t cfaOffset = 0;
  // Indexed by DWARF number up to 16, the x86-64 return column; each value is a positive distance
  // below the CFA, matching DW_CFA_offset with data alignment -1.
  std::array<int64_t, 17> saved{};
  bool operator==(const FrameState &) const = default;
};

// The rows of one function: the frame before each instruction where it changes. Stops
// (returns the end it reached) at an instruction whose move of the stack pointer it
// cannot follow.
uint64_t FunctionRows(Disassembler &disassembler, const CodeBytes &code, Width width,
                      const FunctionRange &function, std::vector<std::pair<uint64_t, FrameState>> &rows) {
  const FrameRegisters regs = width == Width::X64 ? kX64Frame : kIa32Frame;
  const auto w = static_cast<int64_t>(regs.width);
  // At entry the return address is at [SP], so CFA = SP + width and the return address lies width
  // below it; on x64: CFA = rsp+8, rip at CFA-8, the same rules the CIE starts with.
  FrameState frame;
  frame.cfaRegister = regs.sp;
  frame.cfaOffset = w;
  frame.saved[regs.returnColumn] = w;
  rows.push_back({function.address, frame});

  std::map<uint64_t, FrameState> targets; // the frame a jump brings to its target
  std::optional<FrameState> body;         // the frame once the prologue is done
  bool prologue = true;
  bool transferred = false; // the instruction before left the straight line
  const uint64_t end = function.address + function.size;
  uint64_t at = function.address;
  while (at < end) {
    const cs_insn *insn = disassembler.Decode(code, at);
    if (insn == nullptr || at + insn->size > end) {
      return at;
    }
    // After ret, jmp or a trap the next instruction is reached only by a jump: it takes the frame
    // a jump seen earlier recorded for it, else the body frame, else the current one when the
    // prologue has not ended.
    if (transferred) {
      auto target = targets.find(at);
      frame = target != targets.end() ? target->second : body.value_or(frame);
      transferred = false;
    }
    // A row holds the frame before the instruction at its address; what this instruction changes
    // shows in the next row.
    if (!(frame == rows.back().second)) {
      if (rows.back().first == at) {
        rows.back().second = frame;
      } else {
        rows.push_back({at, frame});
      }
    }
    const cs_x86 &x86 = insn->detail->x86;
    const bool spIsCfa = frame.cfaRegister == regs.sp;
    auto operandIsReg = [&](int index, unsigned dwarf) {
      return x86.op_count > index && x86.operands[index].type == X86_OP_REG &&
             DwarfRegister(width, x86.operands[index].reg) == dwarf;
    };
    auto immediate = [&](int index) -> std::optional<int64_t> {
      if (x86.op_count > index && x86.operands[index].type == X86_OP_IMM) {
        return x86.operands[index].imm;
      }
      return std::nullopt;
    };
    // Pushes of registers, sub of SP and mov BP, SP count as prologue; the first instruction that
    // is none of these ends the prologue, and the frame before it becomes the body frame.
    bool prologueStep = false;
    const FrameState before = frame;
    switch (insn->id) {
    case X86_INS_PUSH:
    case X86_INS_PUSHFD:
    case X86_INS_PUSHFQ:
      if (spIsCfa) {
        frame.cfaOffset += w;
      }
      if (prologue && insn->id == X86_INS_PUSH && x86.op_count == 1 && x86.operands[0].type == X86_OP_REG) {
        // Only a register's first save is kept, at the new CFA offset where the pushed value now
        // lies: on x64, push rbp at entry raises the offset from 8 to 16 and saves rbp 16 below
        // the CFA.
        if (const auto reg = DwarfRegister(width, x86.operands[0].reg); reg && frame.saved[*reg] == 0) {
          frame.saved[*reg] = frame.cfaOffset;
        }
        prologueStep = true;
      }
      break;
    case X86_INS_POP:
    case X86_INS_POPFD:
    case X86_INS_POPFQ:
      if (operandIsReg(0, regs.bp) && frame.cfaRegister == regs.bp) {
        return at; // the frame pointer popped while it still defines the frame
      }
      if (spIsCfa) {
        frame.cfaOffset -= w;
      }
      break;
    case X86_INS_SUB:
    case X86_INS_ADD:
      // With CFA = rsp+16, sub rsp, 0x28 gives rsp+56 and add rsp, 0x28 takes it back; only an
      // immediate amount can be followed.
      if (operandIsReg(0, regs.sp)) {
        const std::optional<int64_t> amount = immediate(1);
        if (!amount) {
          if (spIsCfa) {
            return at; // a size computed at run time
          }
          // While BP defines the CFA, a computed SP change leaves the frame as it is.
          break;
        }
        if (spIsCfa) {
          frame.cfaOffset += insn->id == X86_INS_SUB ? *amount : -*amount;
        }
        prologueStep = insn->id == X86_INS_SUB;
      }
      break;
    case X86_INS_LEA:
      if (operandIsReg(0, regs.sp)) {
        // lea rsp, [rsp+disp] moves SP by disp, so the CFA offset drops by disp; an index
        // register, or a base other than SP or BP, cannot be followed.
        const x86_op_mem &mem = x86.operands[1].mem;
        const auto base = DwarfRegister(width, mem.base);
        if (mem.index != X86_REG_INVALID || !base) {
          return at;
        }
        if (*base == regs.sp && spIsCfa) {
          frame.cfaOffset -= mem.disp;
        } else if (*base == regs.bp && frame.cfaRegister == regs.bp) {
          // The stack pointer put back below the frame pointer: the frame stays on BP.
        } else {
          return at;
        }
      }
      break;
    case X86_INS_MOV:
      if (operandIsReg(0, regs.bp) && operandIsReg(1, regs.sp) && spIsCfa) {
        frame.cfaRegister = regs.bp; // BP = SP: the CFA's offset from it is the same
        prologueStep = true;
      } else if (operandIsReg(0, regs.sp)) {
        // mov SP, BP makes SP equal to BP, so the CFA keeps its offset and only its register
        // changes back.
        if (operandIsReg(1, regs.bp) && frame.cfaRegister == regs.bp) {
          frame.cfaRegister = regs.sp;
        } else {
          return at;
        }
      }
      break;
    case X86_INS_LEAVE:
      // leave is mov SP, BP then pop BP: the CFA returns to SP, and the pop lowers the offset by
      // one width.
      if (frame.cfaRegister != regs.bp) {
        return at;
      }
      frame.cfaRegister = regs.sp;
      frame.cfaOffset -= w;
      break;
    case X86_INS_RET:
    case X86_INS_RETF:
    case X86_INS_UD2:
    case X86_INS_INT3:
    case X86_INS_HLT:
      // Nothing falls through, so the next instruction's frame comes from a recorded jump or the
      // body frame.
      transferred = true;
      break;
    // A call returns with SP where it was, so the frame stays.
    case X86_INS_CALL:
      break;
    default:
      // Conditional and unconditional jumps record the current frame for an immediate target
      // inside the function, and emplace keeps the first frame seen for a target; only jmp and
      // ljmp end the straight line.
      if (disassembler.InGroup(insn, X86_GRP_JUMP)) {
        if (const std::optional<int64_t> target = immediate(0)) {
          const auto address = static_cast<uint64_t>(*target);
          if (address >= function.address && address < end) {
            targets.emplace(address, frame);
          }
        }
        transferred = insn->id == X86_INS_JMP || insn->id == X86_INS_LJMP;
        break;
      }
      // Anything else that writes the stack pointer is a move the table cannot follow.
      for (uint8_t index = 0; index < x86.op_count; index++) {
        if (x86.operands[index].type == X86_OP_REG &&
            DwarfRegister(width, x86.operands[index].reg) == regs.sp &&
            (x86.operands[index].access & CS_AC_WRITE) != 0) {
          return at;
        }
      }
      break;
    }
    if (prologue && !prologueStep) {
      prologue = false;
      body = before;
    }
    // A negative offset would put the CFA below SP and cannot be encoded as the unsigned value
    // FrameTable writes, so the rows stop here.
    if (frame.cfaOffset < 0) {
      return at;
    }
    at += insn->size;
  }
  return end;
}

// An ELF file of sections and symbols: the allocated sections (flag 2) under one
// PT_LOAD with no bytes in the file (gdb reads the target's memory), the others as they
// are, then the symbol table (every symbol local: each module is its own) and the names.
struct ElfSection {
  std::string name;
  // Section flags use ELF's bits: 1 write, 2 alloc, 4 exec.
  uint32_t type; // 1 PROGBITS, 8 NOBITS
  uint64_t flags;
  uint64_t address;
  uint64_t size;
  std::vector<uint8_t> data;
};
struct ElfSymbol {
  std::string name;
  uint64_t address;
  uint64_t size;
  bool function;
  // Written as section + 1, since index 0 of the output is the null section.
  size_t section; // index into the sections given
};

// The machine is x86 of the width, or none (EM_NONE: a file that commits gdb to no
// architecture).
std::vector<uint8_t> WriteElf(bool wide, bool machine, uint64_t entry, std::vector<ElfSection> given,
                              const std::vector<ElfSymbol> &symbolList) {
  const unsigned addressBytes = wide ? 8 : 4;
  struct OutSection {
    ElfSection section;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t entrySize = 0;
  };
  std::vector<OutSection> sections(1); // the null section
  // low and high span every allocated section and become the PT_LOAD's address and memory size;
  // with none allocated the segment is empty at 0.
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (ElfSection &section : given) {
    if ((section.flags & 2) != 0) {
      low = std::min(low, section.address);
      high = std::max(high, section.address + section.size);
    }
    sections.push_back({std::move(section)});
  }
  if (low == UINT64_MAX) {
    low = high = 0;
  }
  Bytes strings;
  // Both tables open with their null entry: the empty name at offset 0 and an all-zero symbol.
  strings.Put(0, 1);
  Bytes symbols;
  symbols.Put(0, wide ? 24 : 16);
  for (const ElfSymbol &symbol : symbolList) {
    const uint64_t name = strings.Size();
    strings.Append(symbol.name);
    strings.Put(0, 1);
    // The high nibble of info is the binding, 0 for local, and the low nibble the type.
    const uint8_t info = symbol.function ? 2 : 1; // STB_LOCAL, STT_FUNC or STT_OBJECT
    // ELF64 places info, other and section index before value and size; ELF32 places them after.
    if (wide) {
      symbols.Put(name, 4);
      symbols.Put(info, 1);
      symbols.Put(0, 1);
      symbols.Put(symbol.section + 1, 2);
      symbols.Put(symbol.address, 8);
      symbols.Put(symbol.size, 8);
    } else {
      symbols.Put(name, 4);
      symbols.Put(symbol.address, 4);
      symbols.Put(symbol.size, 4);
      symbols.Put(info, 1);
      symbols.Put(0, 1);
      symbols.Put(symbol.section + 1, 2);
    }
  }
  // .symtab links to .strtab, the next section; its info is one past the last local symbol, here
  // all of them plus the null symbol.
  const auto stringsIndex = static_cast<uint32_t>(sections.size() + 1);
  sections.push_back({{".symtab", 2, 0, 0, symbols.Size(), std::move(symbols.Get())},
                      stringsIndex,
                      static_cast<uint32_t>(symbolList.size() + 1),
                      wide ? 24u : 16u});
  sections.push_back({{".strtab", 3, 0, 0, strings.Size(), std::move(strings.Get())}});
  Bytes names;
  names.Put(0, 1);
  // One extra slot for .shstrtab, which is appended only after the other names are gathered.
  std::vector<uint64_t> nameOffsets(sections.size() + 1, 0);
  for (size_t index = 1; index < sections.size(); index++) {
    nameOffsets[index] = names.Size();
    names.Append(sections[index].section.name);
    names.Put(0, 1);
  }
  nameOffsets[sections.size()] = names.Size();
  names.Append(std::string(".shstrtab"));
  names.Put(0, 1);
  sections.push_back({{".shstrtab", 3, 0, 0, names.Size(), std::move(names.Get())}});

  // The file: header, one program header, the sections' bytes, the section headers.
  const unsigned headerSize = wide ? 64 : 52;
  const unsigned programHeaderSize = wide ? 56 : 32;
  const unsigned sectionHeaderSize = wide ? 64 : 40;
  Bytes file;
  // e_ident: magic, class 2 for 64-bit or 1 for 32-bit, little-endian, version 1, then zero
  // padding to 16 bytes.
  file.Put(0x464C457F, 4);
  file.Put(wide ? 2 : 1, 1);
  file.Put(1, 1);
  file.Put(1, 1);
  file.Put(0, 9);
  file.Put(2, 2);                             // ET_EXEC
  file.Put(machine ? (wide ? 62 : 3) : 0, 2); // EM_X86_64, EM_386, EM_NONE
  file.Put(1, 4);
  file.Put(entry, addressBytes);
  file.Put(headerSize, addressBytes); // the program header follows
  // e_shoff is written as zero and patched once the section data is laid out.
  const size_t sectionTableField = file.Size();
  file.Put(0, addressBytes);
  file.Put(0, 4);
  file.Put(headerSize, 2);
  file.Put(programHeaderSize, 2);
  file.Put(1, 2);
  file.Put(sectionHeaderSize, 2);
  file.Put(sections.size(), 2);
  // e_shstrndx: .shstrtab is always the last section.
  file.Put(sections.size() - 1, 2);
  file.Put(1, 4); // PT_LOAD
  // ELF64 puts the segment flags (7: read, write, execute) second, ELF32 sixth; file offset and
  // file size are 0, so gdb gets addresses but no bytes.
  if (wide) {
    file.Put(7, 4);
    file.Put(0, 8);
    file.Put(low, 8);
    file.Put(low, 8);
    file.Put(0, 8);
    file.Put(high - low, 8);
    file.Put(0x1000, 8);
  } else {
    file.Put(0, 4);
    file.Put(low, 4);
    file.Put(low, 4);
    file.Put(0, 4);
    file.Put(high - low, 4);
    file.Put(7, 4);
    file.Put(0x1000, 4);
  }
  // Each section's data starts on an 8-byte boundary; the null section keeps offset 0.
  std::vector<uint64_t> offsets(sections.size(), 0);
  for (size_t index = 1; index < sections.size(); index++) {
    file.PadTo(8);
    offsets[index] = file.Size();
    file.Append(sections[index].section.data);
  }
  file.PadTo(8);
  file.Patch(sectionTableField, file.Size(), addressBytes);
  for (size_t index = 0; index < sections.size(); index++) {
    const OutSection &out = sections[index];
    const ElfSection &section = out.section;
    // Alignment is 16 for NOBITS, the address width for the symbol table and 1 otherwise; NOBITS
    // sections take no file offset.
    const uint64_t alignment = section.type == 8 ? 16 : section.type == 2 ? addressBytes : 1;
    file.Put(nameOffsets[index], 4);
    file.Put(section.type, 4);
    file.Put(section.flags, addressBytes);
    file.Put(section.address, addressBytes);
    file.Put(section.type == 8 ? 0 : offsets[index], addressBytes);
    file.Put(section.size, addressBytes);
    file.Put(out.link, 4);
    file.Put(out.info, 4);
    file.Put(index == 0 ? 0 : alignment, addressBytes);
    file.Put(out.entrySize, addressBytes);
  }
  return std::move(file.Get());
}

// The CIE of a frame table: addresses in bytes, offsets counted down from the CFA one
// byte a unit; at a function's entry the CFA is the stack pointer above the return
// address.
void PutCie(Bytes &table, const FrameRegisters &regs) {
  // A length placeholder, then 0xFFFFFFFF, the id marking a CIE in .debug_frame, version 1, an
  // empty augmentation string and code alignment 1.
  table.Put(0, 4);
  table.Put(0xFFFFFFFF, 4);
  table.Put(1, 1);
  table.Put(0, 1);
  table.Uleb(1);
  table.Put(0x7F, 1); // data alignment -1
  table.Put(regs.returnColumn, 1);
  table.Put(0x0C, 1); // DW_CFA_def_cfa
  table.Uleb(regs.sp);
  table.Uleb(regs.width);
  // The return address lies width units below the CFA, each unit being the data alignment of -1.
  table.Put(0x80 | regs.returnColumn, 1); // DW_CFA_offset
  table.Uleb(regs.width);
  // Zero padding to the address width, then the length patched in, counting everything after the
  // length field itself.
  table.PadTo(regs.width);
  table.Patch(0, table.Size() - 4, 4);
}

} // namespace

// Functions sorted by address each run to the next function in the same section, or to the end of
// their section's memory; with f at 0x1000, g at 0x1040 and the section ending at 0x2000, f covers
// 0x40 bytes and g 0xFC0. Several symbols at one address give a single range, and a range of no
// bytes is dropped.
std::vector<FunctionRange> FunctionsOf(const pecoff::PeImage &image) {
  std::vector<CoffSymbol> symbols = CoffSymbols(image);
  std::vector<CoffSymbol> functions;
  std::copy_if(symbols.begin(), symbols.end(), std::back_inserter(functions),
               [](const CoffSymbol &symbol) { return symbol.function; });
  std::sort(functions.begin(), functions.end(),
            [](const CoffSymbol &a, const CoffSymbol &b) { return a.address < b.address; });
  std::vector<FunctionRange> ranges;
  for (size_t index = 0; index < functions.size(); index++) {
    const pecoff::Section &section = image.Sections()[functions[index].section];
    uint64_t end = image.ImageBase() + section.virtualAddress + section.MemorySize();
    if (index + 1 < functions.size() && functions[index + 1].section == functions[index].section) {
      end = std::min(end, functions[index + 1].address);
    }
    if (end > functions[index].address &&
        (ranges.empty() || ranges.back().address != functions[index].address)) {
      ranges.push_back({functions[index].address, end - functions[index].address});
    }
  }
  return ranges;
}

std::vector<uint8_t> FrameTable(Width width, const std::vector<uint8_t> &code, uint64_t base,
                                const std::vector<FunctionRange> &functions) {
  const FrameRegisters regs = width == Width::X64 ? kX64Frame : kIa32Frame;
  const unsigned w = regs.width;
  Bytes table;
  PutCie(table, regs);

  Disassembler disassembler(width);
  const CodeBytes bytes{code.data(), base, base + code.size()};
  for (const FunctionRange &function : functions) {
    // Only functions that start inside the given code bytes get an FDE.
    if (function.address < base || function.address - base >= code.size()) {
      continue;
    }
    std::vector<std::pair<uint64_t, FrameState>> rows;
    const uint64_t end = FunctionRows(disassembler, bytes, width, function, rows);
    // A function whose first instruction already cannot be followed gets no FDE; otherwise the FDE
    // ends where following stopped, so gdb has no rules past it.
    if (end <= function.address) {
      continue;
    }
    const size_t start = table.Size();
    // FDE header: length placeholder, CIE pointer 0, then initial location and address range in
    // address-width bytes.
    table.Put(0, 4);
    table.Put(0, 4); // the CIE at the section's start
    table.Put(function.address, w);
    table.Put(end - function.address, w);
    uint64_t last = function.address;
    FrameState current = rows.front().second;
    // Row 0 is the entry frame the CIE already states. For push rbp at 0x1000 then mov rbp, rsp:
    // the row at 0x1001 advances 1 and emits def_cfa 7, 16 and offset rbp 16; the row at 0x1004
    // advances 3 and emits def_cfa 6, 16.
    for (size_t index = 1; index < rows.size() && rows[index].first < end; index++) {
      const auto &[address, frame] = rows[index];
      table.Put(0x04, 1); // DW_CFA_advance_loc4
      table.Put(address - last, 4);
      last = address;
      if (frame.cfaRegister != current.cfaRegister || frame.cfaOffset != current.cfaOffset) {
        table.Put(0x0C, 1);
        table.Uleb(frame.cfaRegister);
        // FunctionRows stops before any negative offset, so the cast keeps the value.
        table.Uleb(static_cast<uint64_t>(frame.cfaOffset));
      }
      for (unsigned reg = 0; reg < frame.saved.size(); reg++) {
        if (frame.saved[reg] != current.saved[reg]) {
          if (frame.saved[reg] != 0) {
            table.Put(0x80 | reg, 1); // DW_CFA_offset
            table.Uleb(static_cast<uint64_t>(frame.saved[reg]));
          } else {
            // A register no longer saved goes back to its CIE rule.
            table.Put(0xC0 | reg, 1); // DW_CFA_restore
          }
        }
      }
      current = frame;
    }
    table.PadTo(w);
    table.Patch(start, table.Size() - start - 4, 4);
  }
  return std::move(table.Get());
}

std::vector<uint8_t> ElfSymbolFile(const pecoff::PeImage &debug) {
  const bool wide = debug.Machine() == pecoff::kMachineAmd64;
  std::vector<ElfSection> sections;
  // Maps a PE section to its place among the ELF sections given; SIZE_MAX for sections left out,
  // whose symbols are dropped.
  std::vector<size_t> placeOf(debug.Sections().size(), SIZE_MAX);
  std::vector<uint8_t> code;
  uint64_t codeBase = 0;
  for (size_t index = 0; index < debug.Sections().size(); index++) {
    const pecoff::Section &section = debug.Sections()[index];
    const auto &bytes = debug.Bytes();
    const uint64_t address = debug.ImageBase() + section.virtualAddress;
    if (IsAllocated(section)) {
      const uint64_t flags = 2 | (section.IsCode() ? 4 : 0) |
                             ((section.characteristics & pecoff::kSectionMemWrite) != 0 ? 1 : 0);
      placeOf[index] = sections.size();
      // Allocated sections go in as NOBITS with addresses and sizes only; gdb reads their contents
      // from the target.
      sections.push_back({section.name, 8, flags, address, section.MemorySize(), {}});
      // Only the first code section's bytes, zero-filled to its memory size, are disassembled for
      // the frame table.
      if (section.IsCode() && code.empty()) {
        code.assign(bytes.begin() + section.pointerToRawData,
                    bytes.begin() + section.pointerToRawData + section.FileBackedSize());
        code.resize(section.MemorySize(), 0);
        codeBase = address;
      }
    } else if (IsDebugSection(section)) {
      // Debug sections are copied as PROGBITS at address 0.
      std::vector<uint8_t> data(bytes.begin() + section.pointerToRawData,
                                bytes.begin() + section.pointerToRawData + section.FileBackedSize());
      sections.push_back({section.name, 1, 0, 0, data.size(), std::move(data)});
    }
  }
  std::vector<uint8_t> frames =
      FrameTable(wide ? Width::X64 : Width::Ia32, code, codeBase, FunctionsOf(debug));
  sections.push_back({".debug_frame", 1, 0, 0, frames.size(), std::move(frames)});
  std::vector<ElfSymbol> symbols;
  for (const CoffSymbol &symbol : CoffSymbols(debug)) {
    if (placeOf[symbol.section] != SIZE_MAX) {
      symbols.push_back({symbol.name, symbol.address, 0, symbol.function, placeOf[symbol.section]});
    }
  }
  return WriteElf(wide, true, debug.ImageBase() + debug.EntryPointRva(), std::move(sections), symbols);
}

std::vector<uint8_t> EngineSymbolFile(Width width) {
  const bool wide = width == Width::X64;
  const FrameRegisters regs = wide ? kX64Frame : kIa32Frame;
  // The trap slots start at kEnginePages, kTrapSlots bytes long; the return trap lies just after
  // them.
  const uint64_t traps = Engine::kEnginePages;
  const uint64_t returnTrap = traps + Engine::kTrapSlots;
  Bytes table;
  PutCie(table, regs);
  // A trap slot is entered by the call of a service: its frame is a function's at entry.
  // The return trap is where a call from the board starts: the outermost frame. gdb
  // looks a return address up one byte before it (in the call that pushed it), so the
  // outermost rule and the return trap's symbol start at the last slot, which the board
  // leaves to no service.
  for (const bool outermost : {false, true}) {
    const size_t start = table.Size();
    table.Put(0, 4);
    table.Put(0, 4);
    // First FDE: from the first slot for kTrapSlots - 1 bytes, with only the CIE's entry rules.
    // Second: two bytes from returnTrap - 1 with the return address undefined, so gdb's backtrace
    // stops there.
    table.Put(outermost ? returnTrap - 1 : traps, regs.width);
    table.Put(outermost ? 2 : Engine::kTrapSlots - 1, regs.width);
    if (outermost) {
      table.Put(0x07, 1); // DW_CFA_undefined: no return address
      table.Uleb(regs.returnColumn);
    }
    table.PadTo(regs.width);
    table.Patch(start, table.Size() - start - 4, 4);
  }
  // .text is NOBITS over the slots and the return trap.
  std::vector<ElfSection> sections = {
      {".text", 8, 2 | 4, traps, Engine::kTrapSlots + 1, {}},
      {".debug_frame", 1, 0, 0, table.Size(), std::move(table.Get())},
  };
  const std::vector<ElfSymbol> symbols = {{"board_service_trap", traps, Engine::kTrapSlots - 1, true, 0},
                                          {"board_return_trap", returnTrap - 1, 2, true, 0}};
  return WriteElf(wide, true, returnTrap, std::move(sections), symbols);
}

std::vector<uint8_t> BoardExecutableFile() {
  // A 64-bit ELF with machine EM_NONE, holding only the null, symbol, string and section-name
  // tables and an empty PT_LOAD at 0.
  return WriteElf(true, false, 0, {}, {});
}

uint64_t FirstSectionAddress(const pecoff::PeImage &debug) {
  // The lowest address of an allocated section, or the image base when there is none.
  uint64_t first = UINT64_MAX;
  for (const pecoff::Section &section : debug.Sections()) {
    if (IsAllocated(section)) {
      first = std::min(first, debug.ImageBase() + section.virtualAddress);
    }
  }
  return first == UINT64_MAX ? debug.ImageBase() : first;
}

} // namespace board::emulator::gdb
