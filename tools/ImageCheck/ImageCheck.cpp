// ImageCheck: lists the firmware images, checks the properties the loaders rely on and
// reports what each function and data item takes.
//
//   ImageCheck --table <dir>...
//   ImageCheck --check <fw-ia32 images dir> <fw-x64 images dir>
//   ImageCheck --sizes [--top N] <images dir> <maps dir> [<images dir> <maps dir>]...
//
// The images are read with the project's PE/COFF reader (Board/Emulator/PeCoff), which
// refuses a malformed image with one line. The code of the pre-memory images is
// disassembled with capstone.
#include "PeImage.h"
#include "PlatformModules.h"
#include "SizeReport.h"
#include "Text.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using pecoff::DataDirectoryEntry;
using pecoff::DirectoryIndex;
using pecoff::PeImage;
using pecoff::Section;

constexpr uint64_t kSubsystemEfiBootServiceDriver = 11;
// File offsets, relative to the start of the optional header, of the fields whose
// value depends on the base an image is linked at.
constexpr uint64_t kCheckSumOffset = 64;
constexpr uint64_t kCheckSumSize = 4;
constexpr uint64_t kPe32ImageBaseOffset = 28;
constexpr uint64_t kPe32ImageBaseSize = 4;
constexpr uint64_t kPe32PlusImageBaseOffset = 24;
constexpr uint64_t kPe32PlusImageBaseSize = 8;
// Size of the field a DIR64 base relocation fixes up.
constexpr uint64_t kDir64Size = 8;

// How many individual places a single failure line lists before summarising the rest.
constexpr size_t kListedPlaces = 6;

// ---------------------------------------------------------------------------------------
// Formatting.

using board::Hex;

std::string formatName(const PeImage &image) {
  return image.IsPe32Plus() ? "PE32+" : "PE32";
}

std::string imageBaseText(const PeImage &image) {
  return Hex(image.ImageBase(), image.IsPe32Plus() ? 16 : 8);
}

// Joins the first kListedPlaces items and says how many more there are.
std::string listPlaces(const std::vector<std::string> &places) {
  std::string text;
  for (size_t index = 0; index < places.size() && index < kListedPlaces; ++index) {
    text += (index == 0 ? "" : ", ") + places[index];
  }
  if (places.size() > kListedPlaces) {
    text += ", and " + std::to_string(places.size() - kListedPlaces) + " more";
  }
  return text;
}

// The section whose file-backed bytes hold [rva, rva + size), if any.
const Section *sectionHolding(const PeImage &image, uint64_t rva, uint64_t size) {
  for (const Section &section : image.Sections()) {
    if (rva >= section.virtualAddress &&
        rva + size <= uint64_t{section.virtualAddress} + section.FileBackedSize()) {
      return &section;
    }
  }
  return nullptr;
}

// The section whose raw data contains the file offset, if any.
const Section *sectionAtOffset(const PeImage &image, uint64_t offset) {
  for (const Section &section : image.Sections()) {
    if (section.rawDataSize != 0 && offset >= section.pointerToRawData &&
        offset < uint64_t{section.pointerToRawData} + section.rawDataSize) {
      return &section;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// The checks. Each failed property is one line: "<image>: <what is wrong>".

class Report {
public:
  void fail(std::string_view image, const std::string &message) {
    std::cout << image << ": " << message << "\n";
    ++failures_;
  }
  int failures() const { return failures_; }

private:
  int failures_ = 0;
};

// Properties every image has: a boot-services driver that neither imports nor exports
// anything (nothing would resolve them) and needs no thread-local storage.
void checkCommon(const std::string &name, const PeImage &image, Report &report) {
  if (image.Subsystem() != kSubsystemEfiBootServiceDriver) {
    report.fail(name, "subsystem is " + std::to_string(image.Subsystem()) + ", expected " +
                          std::to_string(kSubsystemEfiBootServiceDriver) + " (EFI boot service driver)");
  }
  struct Forbidden {
    DirectoryIndex directory;
    std::string_view description;
  };
  constexpr std::array<Forbidden, 6> kForbidden = {{
      {DirectoryIndex::Import, "an import directory"},
      {DirectoryIndex::ImportAddressTable, "an import address table"},
      {DirectoryIndex::Export, "an export directory"},
      {DirectoryIndex::DelayImport, "a delay-import directory"},
      {DirectoryIndex::BoundImport, "a bound-import directory"},
      {DirectoryIndex::Tls, "a TLS directory"},
  }};
  for (const Forbidden &forbidden : kForbidden) {
    const DataDirectoryEntry directory = image.DataDirectory(forbidden.directory);
    if (directory.Present()) {
      report.fail(name, "has " + std::string(forbidden.description) + " (RVA " + Hex(directory.rva) +
                            ", size " + Hex(directory.size) + "); firmware images link nothing at load time");
    }
  }
}

// Why an instruction uses the x87, MMX or SSE/AVX state, or nothing if it does not: by
// its mnemonic and the registers it names or uses implicitly. Capstone's instruction
// groups are no guide: they put instructions that leave that state alone (pause, the
// fences, prefetches) in the SSE groups.
class FloatingPointFinder {
public:
  explicit FloatingPointFinder(uint16_t machine) {
    cs_mode mode = machine == pecoff::kMachineAmd64 ? CS_MODE_64 : CS_MODE_32;
    if (cs_err error = cs_open(CS_ARCH_X86, mode, &handle_); error != CS_ERR_OK) {
      throw std::runtime_error(std::string("cannot start the disassembler: ") + cs_strerror(error));
    }
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    cs_option(handle_, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
    instruction_ = cs_malloc(handle_);
  }
  FloatingPointFinder(const FloatingPointFinder &) = delete;
  FloatingPointFinder &operator=(const FloatingPointFinder &) = delete;
  ~FloatingPointFinder() {
    cs_free(instruction_, 1);
    cs_close(&handle_);
  }

  // Disassembles code that runs at `address` from its first byte to its last. A byte
  // that starts no instruction is stepped over, as a linear disassembly does.
  // Returns the number of instructions; offenders get "<address> '<instruction>' (<why>)".
  size_t scan(const uint8_t *code, size_t size, uint64_t address, std::vector<std::string> &offenders) {
    size_t instructions = 0;
    while (size > 0) {
      if (!cs_disasm_iter(handle_, &code, &size, &address, instruction_)) {
        ++code;
        --size;
        ++address;
        continue;
      }
      ++instructions;
      if (std::optional<std::string> use = why(*instruction_)) {
        std::string text = instruction_->mnemonic;
        if (instruction_->op_str[0] != '\0') {
          text += std::string(" ") + instruction_->op_str;
        }
        offenders.push_back(Hex(instruction_->address) + " '" + text + "' (" + *use + ")");
      }
    }
    return instructions;
  }

private:
  // Instructions that touch the x87, MMX or SSE/AVX state without naming one of its registers.
  static bool isStateMnemonic(std::string_view mnemonic) {
    static const std::set<std::string, std::less<>> kStateMnemonics = {
        "wait", "emms", "ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "vzeroupper", "vzeroall"};
    return kStateMnemonics.contains(mnemonic);
  }

  // Registers of that state: st(N), the x87 status and control words, mmN, xmmN, ymmN,
  // zmmN and the AVX-512 mask registers kN.
  bool isStateRegister(unsigned reg) const {
    static const std::regex kStateRegister(
        R"((st(\([0-7]\))?|fp[0-7]|fpsw|fpcw|mm[0-7]|[xyz]mm[0-9]+|k[0-7]))");
    const char *name = cs_reg_name(handle_, reg);
    return name != nullptr && std::regex_match(name, kStateRegister);
  }

  std::optional<std::string> why(const cs_insn &instruction) const {
    // The mnemonic after any prefixes ("rep stosl", "lock xaddl").
    std::string_view mnemonic = instruction.mnemonic;
    mnemonic = mnemonic.substr(mnemonic.rfind(' ') == std::string_view::npos ? 0 : mnemonic.rfind(' ') + 1);
    // Every x87 instruction, and only those (with FXSAVE/FXRSTOR and FEMMS that save or
    // leave that state), has a mnemonic beginning with 'f'.
    if (mnemonic.starts_with('f')) {
      return "x87 instruction";
    }
    if (isStateMnemonic(mnemonic)) {
      return "x87/MMX/SSE state instruction";
    }
    const cs_detail &detail = *instruction.detail;
    std::vector<unsigned> registers(detail.regs_read, detail.regs_read + detail.regs_read_count);
    registers.insert(registers.end(), detail.regs_write, detail.regs_write + detail.regs_write_count);
    for (uint8_t index = 0; index < detail.x86.op_count; ++index) {
      const cs_x86_op &operand = detail.x86.operands[index];
      if (operand.type == X86_OP_REG) {
        registers.push_back(operand.reg);
      } else if (operand.type == X86_OP_MEM) {
        registers.push_back(operand.mem.base);
        registers.push_back(operand.mem.index);
      }
    }
    if (std::any_of(registers.begin(), registers.end(), [&](unsigned reg) { return isStateRegister(reg); })) {
      return "x87/MMX/SSE register";
    }
    return std::nullopt;
  }

  csh handle_ = 0;
  cs_insn *instruction_ = nullptr;
};

// Pre-memory code runs before anything enables SSE or sets up the FPU, so it may not
// contain a single instruction that uses their state.
void checkNoFloatingPoint(const std::string &name, const PeImage &image, Report &report) {
  FloatingPointFinder finder(image.Machine());
  std::vector<uint8_t> layout = image.Layout();
  size_t instructions = 0;
  std::vector<std::string> offenders;
  for (const Section &section : image.Sections()) {
    if (section.IsCode()) {
      instructions += finder.scan(layout.data() + section.virtualAddress, section.FileBackedSize(),
                                  image.ImageBase() + section.virtualAddress, offenders);
    }
  }
  if (instructions == 0) {
    report.fail(name, "has no instructions in a code section to check for x87/MMX/SSE use");
  } else if (!offenders.empty()) {
    report.fail(name, "code uses x87/MMX/SSE, which pre-memory code may not: " +
                          std::to_string(offenders.size()) + " instruction(s): " + listPlaces(offenders));
  }
}

// The machine and the optional-header format an image of its phase must have.
void checkMachine(const std::string &name, const PeImage &image, uint16_t machine, bool pe32Plus,
                  Report &report) {
  if (image.Machine() != machine) {
    report.fail(name, "machine is " + pecoff::MachineName(image.Machine()) + " (" + Hex(image.Machine()) +
                          "), expected " + pecoff::MachineName(machine) + " (" + Hex(machine) + ")");
  }
  if (image.IsPe32Plus() != pe32Plus) {
    report.fail(name,
                "optional header is " + formatName(image) + ", expected " + (pe32Plus ? "PE32+" : "PE32"));
  }
}

// A pre-memory image executes in place at its flash address.
void checkPei(const std::string &name, const PeImage &image, uint64_t flashBase, Report &report) {
  checkCommon(name, image, report);
  checkMachine(name, image, pecoff::kMachineI386, false, report);
  if (image.ImageBase() != flashBase) {
    report.fail(name, "image base is " + Hex(image.ImageBase()) + ", expected its flash address " +
                          Hex(flashBase) + " (" + name + "'s line in Platform/Modules.cmake)");
  }
  if ((image.FileCharacteristics() & pecoff::kFileRelocsStripped) == 0) {
    report.fail(name, "IMAGE_FILE_RELOCS_STRIPPED is clear: the image must run only at its flash address "
                      "(link with /fixed)");
  }
  if ((image.DllCharacteristics() & pecoff::kDllDynamicBase) != 0) {
    report.fail(name, "DYNAMIC_BASE is set: an execute-in-place image cannot be moved");
  }
  if (const DataDirectoryEntry relocations = image.DataDirectory(DirectoryIndex::BaseRelocation);
      relocations.Present()) {
    report.fail(name, "has a base-relocation directory (RVA " + Hex(relocations.rva) + ", size " +
                          Hex(relocations.size) + "): an execute-in-place image is never relocated");
  }
  for (const Section &section : image.Sections()) {
    if (section.name == ".reloc") {
      report.fail(name, "has a .reloc section: an execute-in-place image is never relocated");
    }
  }
  if (image.SectionAlignment() != image.FileAlignment()) {
    report.fail(name, "section alignment " + Hex(image.SectionAlignment()) + " differs from file alignment " +
                          Hex(image.FileAlignment()) +
                          ": the image in flash would not be laid out as in memory");
  }
  for (const Section &section : image.Sections()) {
    if (section.virtualAddress != section.pointerToRawData) {
      report.fail(name, "section " + pecoff::Printable(section.name) + " is at RVA " +
                            Hex(section.virtualAddress) + " but at file offset " +
                            Hex(section.pointerToRawData) +
                            ": it would not be where the code expects it in flash");
    } else if (section.virtualSize > section.rawDataSize) {
      report.fail(name, "section " + pecoff::Printable(section.name) + " is " + Hex(section.virtualSize) +
                            " bytes in memory but only " + Hex(section.rawDataSize) +
                            " in the file: the rest does not exist in flash");
    }
    if ((section.characteristics & pecoff::kSectionMemWrite) != 0) {
      report.fail(name, "section " + pecoff::Printable(section.name) +
                            " is writable (IMAGE_SCN_MEM_WRITE): an image executing in "
                            "place from flash cannot be written to");
    }
  }
  checkNoFloatingPoint(name, image, report);
}

// Compares the driver linked at its own base with the same objects linked at a second
// base. The loader adds the base delta to each DIR64 field and changes nothing else, so
// the two files must differ exactly in the DIR64 fields, by exactly the delta, apart from
// the header fields that record the base.
void checkRelocationsCoverAddresses(const std::string &name, const PeImage &image, const fs::path &secondPath,
                                    Report &report) {
  if (!fs::is_regular_file(secondPath)) {
    report.fail(name, "missing second-base link " + secondPath.string() + " to prove the base relocations");
    return;
  }
  PeImage second = PeImage::Read(secondPath);
  uint64_t delta = second.ImageBase() - image.ImageBase();
  if (delta == 0) {
    report.fail(name, "second-base link has the same image base " + Hex(image.ImageBase()) +
                          ", so comparing them proves nothing");
    return;
  }
  const std::vector<uint8_t> &first = image.Bytes();
  const std::vector<uint8_t> &moved = second.Bytes();
  if (first.size() != moved.size()) {
    report.fail(name, "links at " + Hex(image.ImageBase()) + " and " + Hex(second.ImageBase()) +
                          " differ in size (" + std::to_string(first.size()) + " and " +
                          std::to_string(moved.size()) + " bytes): a base-independent layout was expected");
    return;
  }
  std::vector<bool> explained(first.size(), false);
  auto explain = [&](uint64_t offset, uint64_t size) {
    for (uint64_t index = offset; index < offset + size && index < explained.size(); ++index) {
      explained[index] = true;
    }
  };
  // Header fields that record the base: ImageBase and the checksum over the file.
  bool pe32 = !image.IsPe32Plus();
  explain(image.OptionalHeaderOffset() + (pe32 ? kPe32ImageBaseOffset : kPe32PlusImageBaseOffset),
          pe32 ? kPe32ImageBaseSize : kPe32PlusImageBaseSize);
  explain(image.OptionalHeaderOffset() + kCheckSumOffset, kCheckSumSize);

  std::vector<std::string> badTypes;
  std::vector<std::string> outside;
  std::vector<std::string> repeated;
  std::vector<std::string> wrongDelta;
  std::set<uint64_t> fieldsSeen;
  for (const pecoff::BaseRelocation &relocation : image.Relocations()) {
    if (relocation.type == pecoff::kRelocationAbsolute) {
      continue; // padding that ends a block on a four-byte boundary
    }
    if (relocation.type != pecoff::kRelocationDir64) {
      badTypes.push_back(pecoff::RelocationTypeName(relocation.type) + " at RVA " + Hex(relocation.rva));
      continue;
    }
    const Section *section = sectionHolding(image, relocation.rva, kDir64Size);
    if (section == nullptr) {
      outside.push_back("RVA " + Hex(relocation.rva));
      continue;
    }
    if (!fieldsSeen.insert(relocation.rva).second) {
      repeated.push_back("RVA " + Hex(relocation.rva) + " in " + pecoff::Printable(section->name));
      continue;
    }
    uint64_t offset = relocation.rva - section->virtualAddress + section->pointerToRawData;
    uint64_t before = 0;
    uint64_t after = 0;
    for (uint64_t index = 0; index < kDir64Size; ++index) {
      before |= static_cast<uint64_t>(first[offset + index]) << (8 * index);
      after |= static_cast<uint64_t>(moved[offset + index]) << (8 * index);
    }
    if (after - before != delta) {
      wrongDelta.push_back("RVA " + Hex(relocation.rva) + " in " + pecoff::Printable(section->name) + " (" +
                           Hex(before) + " -> " + Hex(after) + ")");
    }
    explain(offset, kDir64Size);
  }

  // Differing bytes no relocation explains, gathered into runs for the message.
  std::vector<std::string> unexplained;
  for (uint64_t offset = 0; offset < first.size(); ++offset) {
    if (first[offset] == moved[offset] || explained[offset]) {
      continue;
    }
    uint64_t end = offset + 1;
    while (end < first.size() && first[end] != moved[end] && !explained[end]) {
      ++end;
    }
    std::string place;
    if (const Section *section = sectionAtOffset(image, offset)) {
      place = "RVA " + Hex(offset - section->pointerToRawData + section->virtualAddress) + " in " +
              pecoff::Printable(section->name);
    } else {
      place = "file offset " + Hex(offset) + (offset < image.SizeOfHeaders() ? " in the headers" : "");
    }
    unexplained.push_back(place + " (" + std::to_string(end - offset) + " byte(s))");
    offset = end;
  }

  std::string bases = Hex(image.ImageBase()) + " and " + Hex(second.ImageBase());
  if (!badTypes.empty()) {
    report.fail(name, "base relocations of a type other than DIR64 or ABSOLUTE: " + listPlaces(badTypes));
  }
  if (!outside.empty()) {
    report.fail(name,
                "DIR64 relocations outside the file-backed data of any section: " + listPlaces(outside));
  }
  if (!repeated.empty()) {
    report.fail(name, "DIR64 relocations listed twice (the loader would add the delta twice): " +
                          listPlaces(repeated));
  }
  if (!wrongDelta.empty()) {
    report.fail(name, "DIR64 fields that do not move by the base delta " + Hex(delta) +
                          " between the links at " + bases + ": " + listPlaces(wrongDelta));
  }
  if (!unexplained.empty()) {
    report.fail(name, "bytes that change between the links at " + bases +
                          " without a DIR64 relocation (absolute addresses the loader would not fix up): " +
                          listPlaces(unexplained));
  }
}

// A boot-services driver is loaded at whatever address the DXE core allocates.
void checkDxe(const std::string &name, const PeImage &image, const fs::path &secondPath, Report &report) {
  checkCommon(name, image, report);
  checkMachine(name, image, pecoff::kMachineAmd64, true, report);
  if ((image.FileCharacteristics() & pecoff::kFileRelocsStripped) != 0) {
    report.fail(name,
                "IMAGE_FILE_RELOCS_STRIPPED is set: the driver could not be loaded anywhere but its base");
  }
  if ((image.DllCharacteristics() & pecoff::kDllDynamicBase) == 0) {
    report.fail(name, "DYNAMIC_BASE is clear: the driver must be relocatable");
  }
  // A driver without a base-relocation directory holds no absolute address (the
  // second-base comparison below proves it) and loads anywhere as it is.
  checkRelocationsCoverAddresses(name, image, secondPath, report);
}

// Reads an expected image, reporting it missing or refused instead of throwing.
std::optional<PeImage> inspect(const std::string &name, const fs::path &path, Report &report) {
  if (!fs::is_regular_file(path)) {
    report.fail(name, "missing (expected " + path.string() + ")");
    return std::nullopt;
  }
  try {
    return PeImage::Read(path);
  } catch (const pecoff::ImageError &error) {
    report.fail(name, error.what());
    return std::nullopt;
  }
}

int runCheck(const fs::path &peiDir, const fs::path &dxeDir) {
  Report report;
  size_t checked = 0;
  const std::vector<board::PlatformModule> peims = board::PreMemoryModules();
  const std::vector<board::PlatformModule> drivers = board::Drivers();
  for (const board::PlatformModule &expected : peims) {
    std::string name = expected.name;
    if (std::optional<PeImage> image = inspect(name, peiDir / (name + ".efi"), report)) {
      try {
        checkPei(name, *image, expected.flashBase, report);
      } catch (const std::runtime_error &error) {
        report.fail(name, error.what());
      }
      ++checked;
    }
  }
  for (const board::PlatformModule &expected : drivers) {
    std::string name = expected.name;
    if (std::optional<PeImage> image = inspect(name, dxeDir / (name + ".efi"), report)) {
      try {
        checkDxe(name, *image, dxeDir / "second-base" / (name + ".efi"), report);
      } catch (const std::runtime_error &error) {
        report.fail(name, error.what());
      }
      ++checked;
    }
  }
  if (report.failures() != 0) {
    std::cout << "ImageCheck: " << report.failures() << " failure(s)\n";
    return 1;
  }
  std::cout << "ImageCheck: OK: " << checked << " images (" << peims.size() << " execute-in-place PE32, "
            << drivers.size() << " relocatable PE32+ with every absolute address relocated)\n";
  return 0;
}

// The .efi files of a directory, sorted; nullopt (after saying why) if it cannot be listed.
std::optional<std::vector<fs::path>> imagesIn(const fs::path &dir) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) {
    std::cerr << "ImageCheck: cannot list " << dir.string() << ": " << error.message() << "\n";
    return std::nullopt;
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : entries) {
    if (entry.is_regular_file() && entry.path().extension() == ".efi") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "ImageCheck: no .efi images in " << dir.string() << "\n";
  }
  return files;
}

// Bytes of code: sections that hold code. Bytes of read-only data: initialized data
// the image neither writes nor discards after loading (so not .reloc).
uint64_t codeBytes(const PeImage &image) {
  uint64_t bytes = 0;
  for (const Section &section : image.Sections()) {
    if ((section.characteristics & pecoff::kSectionCntCode) != 0) {
      bytes += section.virtualSize;
    }
  }
  return bytes;
}

uint64_t readOnlyDataBytes(const PeImage &image) {
  uint64_t bytes = 0;
  for (const Section &section : image.Sections()) {
    uint32_t flags = section.characteristics;
    if ((flags & pecoff::kSectionCntInitializedData) != 0 &&
        (flags & (pecoff::kSectionMemWrite | pecoff::kSectionMemDiscardable)) == 0) {
      bytes += section.virtualSize;
    }
  }
  return bytes;
}

int runTable(const std::vector<fs::path> &dirs) {
  struct Row {
    std::string name;
    std::string machine;
    std::string format;
    std::string base;
    std::string size;
    std::string code;
    std::string readOnly;
    std::string dir;
  };
  std::vector<Row> rows;
  int status = 0;
  for (const fs::path &dir : dirs) {
    std::optional<std::vector<fs::path>> files = imagesIn(dir);
    if (!files) {
      status = 1;
      continue;
    }
    for (const fs::path &file : *files) {
      try {
        PeImage image = PeImage::Read(file);
        rows.push_back({file.stem().string(), pecoff::MachineName(image.Machine()), formatName(image),
                        imageBaseText(image), std::to_string(image.Bytes().size()),
                        std::to_string(codeBytes(image)), std::to_string(readOnlyDataBytes(image)),
                        dir.string()});
      } catch (const pecoff::ImageError &error) {
        std::cerr << "ImageCheck: " << error.what() << "\n";
        status = 1;
      }
    }
  }
  size_t nameWidth = 4;
  for (const Row &row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
  }
  auto printRow = [&](const Row &row) {
    std::cout << std::left << std::setw(static_cast<int>(nameWidth)) << row.name << "  " << std::setw(7)
              << row.machine << "  " << std::setw(6) << row.format << "  " << std::setw(18) << row.base
              << "  " << std::right << std::setw(8) << row.size << "  " << std::setw(6) << row.code << "  "
              << std::setw(7) << row.readOnly << "  " << std::left << row.dir << "\n";
  };
  printRow({"Name", "Machine", "Format", "Image base", "Size", "Code", "RO data", "Directory"});
  for (const Row &row : rows) {
    printRow(row);
  }
  return status;
}

int runSizes(size_t top, const std::vector<fs::path> &dirs) {
  int status = 0;
  bool first = true;
  for (size_t pair = 0; pair + 1 < dirs.size(); pair += 2) {
    std::optional<std::vector<fs::path>> files = imagesIn(dirs[pair]);
    if (!files) {
      status = 1;
      continue;
    }
    for (const fs::path &file : *files) {
      try {
        PeImage image = PeImage::Read(file);
        std::vector<sizes::Item> items =
            sizes::MeasureItems(image, dirs[pair + 1] / (file.stem().string() + ".map"));
        std::cout << (first ? "" : "\n");
        first = false;
        sizes::PrintLargest(std::cout, file.stem().string(), items, top);
      } catch (const std::runtime_error &error) {
        std::cerr << "ImageCheck: " << error.what() << "\n";
        status = 1;
      }
    }
  }
  return status;
}

int usage() {
  std::cerr << "usage: ImageCheck --table <dir>...\n"
               "       ImageCheck --check <fw-ia32 images dir> <fw-x64 images dir>\n"
               "       ImageCheck --sizes [--top N] <images dir> <maps dir> [<images dir> <maps dir>]...\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--table") {
    return runTable({args.begin() + 1, args.end()});
  }
  if (args.size() == 3 && args[0] == "--check") {
    return runCheck(args[1], args[2]);
  }
  if (!args.empty() && args[0] == "--sizes") {
    size_t top = 10;
    auto rest = args.begin() + 1;
    if (rest != args.end() && *rest == "--top") {
      if (rest + 1 == args.end()) {
        return usage();
      }
      const std::string &count = *(rest + 1);
      auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), top);
      if (error != std::errc() || end != count.data() + count.size() || top == 0) {
        std::cerr << "ImageCheck: --top takes a count of 1 or more, not '" << count << "'\n";
        return 2;
      }
      rest += 2;
    }
    std::vector<fs::path> dirs(rest, args.end());
    if (dirs.empty() || dirs.size() % 2 != 0) {
      return usage();
    }
    return runSizes(top, dirs);
  }
  return usage();
}
