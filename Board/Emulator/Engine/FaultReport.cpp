// The report of code that misbehaves: its texts, and the engine gathering what goes in
// them (the fault's place, the registers, the code around it).
#include "FaultReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "UnicornEngine.h"
#include "Values.h"

namespace board::emulator::engine {

// Only the vectors listed get a name; every other vector, such as 2, 9 to 11, 15, 16 or anything
// above 17, returns null, so callers must handle a null result.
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

// Throws std::invalid_argument unless `general` holds exactly as many values as the width has
// names (8 for ia32, 16 for x64), so the register lines always come out complete, four to a line.
std::string RegisterDumpText(Width width, std::span<const uint64_t> general, uint64_t pc, uint64_t flags) {
  const bool ia32 = width == Width::Ia32;
  const int digits = ia32 ? 8 : 16;
  const auto names = ia32 ? std::span<const char *const>(kIa32RegisterNames)
                          : std::span<const char *const>(kX64RegisterNames);
  if (general.size() != names.size()) {
    throw std::invalid_argument("RegisterDumpText: " + std::to_string(general.size()) + " registers for " +
                                std::to_string(names.size()) + " names");
  }
  std::string dump;
  // 48 bytes is exactly the longest piece: "  rip=" (6), 16 digits, " rflags=" (8), 16 digits and
  // "\n" make 47 characters, plus the terminating null.
  char text[48];
  for (size_t i = 0; i < general.size(); i++) {
    // The first register of each line of four is indented by two spaces, the others follow after
    // one; %0* pads each value with zeros to 8 or 16 hex digits.
    std::snprintf(text, sizeof(text), "%s%s=%0*" PRIX64, i % 4 == 0 ? "  " : " ", names[i], digits,
                  general[i]);
    dump += text;
    // With 8 or 16 registers the last register line always ends here, so the program counter line
    // starts on its own line.
    if (i % 4 == 3) {
      dump += '\n';
    }
  }
  std::snprintf(text, sizeof(text), "  %s=%0*" PRIX64 " %s=%0*" PRIX64 "\n", ia32 ? "eip" : "rip", digits, pc,
                ia32 ? "eflags" : "rflags", digits, flags);
  dump += text;
  return dump;
}

std::string MemoryFaultText(const BadAccess &access) {
  const uint64_t address = access.address;
  // An address in RAM or an MMIO window is shown with its place in the region too; one
  // in an image or nowhere is shown as the engine describes it.
  const std::string where =
      access.region != nullptr && !access.image
          ? Hex(address) + " (" + *access.region + "+" + Hex(address - access.regionBase) + ")"
          : access.described;
  // The parenthesis opened here is left open: each case below closes it, adding the value first
  // where it shows one.
  const std::string bytes = " (" + std::to_string(access.size) + " bytes";
  // A lambda, so that only the cases that show the stored value (writes) format it.
  const auto value = [&] {
    return Hex(static_cast<uint64_t>(access.value) & Mask(static_cast<unsigned>(access.size)));
  };
  switch (access.type) {
  case UC_MEM_WRITE_PROT:
    // Only a protected write into an image names the image and shows the value; a protected write
    // anywhere else shows neither.
    if (access.region != nullptr && access.image) {
      return "write into the read-only image " + *access.region + " at " + where + bytes + ", value " +
             value() + ")";
    }
    return "write into read-only memory at " + where + bytes + ")";
  case UC_MEM_WRITE_UNMAPPED:
    return "write to unmapped memory at " + where + bytes + ", value " + value() + ")";
  case UC_MEM_READ_UNMAPPED:
    return "read of unmapped memory at " + where + bytes + ")";
  case UC_MEM_READ_PROT:
    return "read of unreadable memory at " + where + bytes + ")";
  case UC_MEM_FETCH_PROT:
  // At address 0 both fetch types read the same null-jump line; ", unmapped" is added only for an
  // unmapped fetch at a nonzero address.
  case UC_MEM_FETCH_UNMAPPED: {
    std::string what = address == 0 ? "jump to null: fetch outside every image at 0x0"
                                    : "fetch outside every image at " + where;
    if (access.type == UC_MEM_FETCH_UNMAPPED && address != 0) {
      what += ", unmapped";
    }
    return what;
  }
  // Any other access type, such as a valid read or write, gets only the generic line with its
  // place.
  default:
    return "memory fault at " + where;
  }
}

std::string CodeListing(Disassembler &disassembler, const CodeBytes &code, uint64_t at,
                        const std::function<std::string(uint64_t)> &describe) {
  if (code.host == nullptr) {
    return "  (no code at " + Hex(at) + ")\n";
  }

  std::vector<uint64_t> before;
  // Tries each start from at most 24 bytes back, clamped to code.base, earliest first, and stops
  // at the first whose chain of decoded instructions lands exactly on `at`. A start whose chain
  // overshoots or hits undecodable bytes is dropped. Example: at = base + 10 tries base, base + 1
  // and so on. If no start fits, `before` stays empty and the listing begins at `at`.
  for (uint64_t start = at - std::min<uint64_t>(24, at - code.base); start < at && before.empty(); start++) {
    std::vector<uint64_t> line;
    uint64_t address = start;
    while (address < at) {
      const auto [text, size] = disassembler.Print(code, address);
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
  // Keeps only the three instructions nearest to `at`.
  if (before.size() > 3) {
    before.erase(before.begin(), before.end() - 3);
  }

  std::string listing;
  // Prints one line and returns the instruction's size, or 0 for bytes that do not decode. Those
  // bytes are shown raw, at most four and never past code.end.
  auto add = [&](uint64_t address, bool mark) {
    const auto [text, size] = disassembler.Print(code, address);
    listing += mark ? "  => " : "     ";
    listing += describe(address) + ": ";
    if (size == 0) {
      listing += "(not an instruction:";
      char byte[8];
      for (uint64_t i = 0; i < 4 && address + i < code.end; i++) {
        std::snprintf(byte, sizeof(byte), " %02X", code.At(address)[i]);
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
  // The marked instruction plus up to three after it; the loop stops at code.end or at the first
  // undecodable bytes.
  for (int i = 0; i < 4 && address < code.end; i++) {
    const size_t size = add(address, i == 0);
    if (size == 0) {
      break;
    }
    address += size;
  }
  return listing;
}

std::string FaultReportText(const std::string &what, uint64_t at, bool from, const std::string &described,
                            const std::string &registers, const std::string &code) {
  std::string report = what;
  // The raw address is added in parentheses only when the description is not already that address
  // in hex, so it is never shown twice.
  if (at != kNoAddress) {
    report += (from ? "\n  from " : "\n  at ") + described;
    if (described != Hex(at)) {
      report += " (" + Hex(at) + ")";
    }
  }
  report += "\nregisters:\n" + registers;
  // The registers are always shown; the code listing only when the faulting instruction is known.
  if (at != kNoAddress) {
    report += "code:\n" + code;
  }
  return report;
}

// --- The engine's reports --------------------------------------------------------------

void UnicornEngine::MemoryFault(const StopState &stop) {
  // Null when the address lies in no region; `access.region` then stays null and the text uses
  // only the engine's description.
  const Region *region = memory_.Find(stop.address);
  BadAccess access;
  access.type = stop.memoryType;
  access.address = stop.address;
  access.size = stop.size;
  access.value = stop.value;
  access.described = Describe(stop.address);
  if (region != nullptr) {
    access.region = &region->name;
    access.regionBase = region->base;
    access.image = region->kind == RegionKind::Image;
  }
  // For a fetch, the address that could not be fetched is passed as `shown`. The register dump
  // then shows it as the program counter, and the report reads "from" the instruction at stop.pc,
  // whose code is listed.
  const bool fetch = stop.memoryType == UC_MEM_FETCH_PROT || stop.memoryType == UC_MEM_FETCH_UNMAPPED;
  Fault(MemoryFaultText(access), stop.pc, fetch ? stop.address : kNoAddress);
}

// Always throws EmulationFault and never returns. When `at` is unknown, the report has no place
// line and no code.
void UnicornEngine::Fault(const std::string &what, uint64_t at, uint64_t shown) {
  replaying_ = false; // a replay ends with its report: the next run starts afresh
  const bool known = at != kNoAddress;
  const std::string described = known ? Describe(at) : std::string();
  const std::string registers = RegisterDump(shown);
  const std::string code = known ? DisassembleAround(at) : std::string();
  throw EmulationFault(FaultReportText(what, at, shown != kNoAddress, described, registers, code));
}

std::string UnicornEngine::RegisterDump(uint64_t pc) const {
  // The fixed array requires registerIds_ to hold at most kMaxRegisters ids; RegisterDumpText then
  // throws if their count does not match the width's names.
  std::array<uint64_t, kMaxRegisters> general{};
  for (size_t i = 0; i < registerIds_.size(); i++) {
    general[i] = ReadRegister(registerIds_[i]);
  }
  return RegisterDumpText(width_, std::span<const uint64_t>(general.data(), registerIds_.size()),
                          pc != kNoAddress ? pc : ReadPc(), ReadRegister(FlagsId()));
}

std::string UnicornEngine::DisassembleAround(uint64_t at) {
  CodeBytes code = ModuleCode(at);
  // The unsigned subtraction wraps for addresses below kTrapPage, so this one comparison tests
  // both ends of [kTrapPage, kTrapPage + kPageSize). The trap page is listed only when no module
  // holds the address.
  if (code.host == nullptr && at - kTrapPage < kPageSize) {
    code = {trapPage_->Bytes(), kTrapPage, kTrapPage + kPageSize};
  }
  return CodeListing(disassembler_, code, at, [this](uint64_t address) { return Describe(address); });
}

} // namespace board::emulator::engine
