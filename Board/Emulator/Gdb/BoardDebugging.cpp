/*
 * Connects the emulated board's two engines to the gdb stub. For each width it pairs the engine
 * with its phase name, looks for symbols of every module the board placed, and hands all of it to
 * the stub through Attach. SymbolsFor accepts a debug-information link only when Mismatch finds no
 * difference from the running image. It then writes an ELF symbol file into a temporary folder
 * made for this run. Modules without symbols become notes that the stub prints when gdb connects.
 * The destructor ends the session once and deletes the folder.
 */
#include "BoardDebugging.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "SymbolFile.h"

namespace board::emulator::gdb {

namespace fs = std::filesystem;

namespace {

// The file is truncated first; the result is the stream's state after the flush, so a file that
// could not be opened or fully written gives false.
bool Write(const fs::path &file, const std::vector<uint8_t> &bytes) {
  std::ofstream written(file, std::ios::binary | std::ios::trunc);
  written.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(written.flush());
}

// Why the debug-information link does not describe the image, or empty when it does.
std::string Mismatch(const pecoff::PeImage &image, const pecoff::PeImage &debug) {
  // Both images must put the entry point at the same link-time address, not just at the same
  // offset from their bases.
  if (debug.Machine() != image.Machine() ||
      debug.ImageBase() + debug.EntryPointRva() != image.ImageBase() + image.EntryPointRva()) {
    return "another machine or entry point";
  }
  const auto &shipped = image.Sections();
  const auto &linked = debug.Sections();
  // Only the shipped image's sections are walked, so the link may have more sections, and each of
  // its sections may be larger in memory.
  for (size_t index = 0; index < shipped.size(); index++) {
    const pecoff::Section &section = shipped[index];
    if (index >= linked.size() || linked[index].name != section.name ||
        debug.ImageBase() + linked[index].virtualAddress != image.ImageBase() + section.virtualAddress ||
        linked[index].MemorySize() < section.MemorySize()) {
      return "section " + section.name + " elsewhere";
    }
    // A byte as loaded into memory: from the file up to the raw size, zero past it. With a raw
    // size of 0x200 and a memory size of 0x300, offsets 0x200 to 0x2FF count as zero on both
    // sides.
    const auto loaded = [](const pecoff::PeImage &file, const pecoff::Section &in,
                           uint32_t offset) -> uint8_t {
      return offset < in.FileBackedSize() ? file.Bytes()[in.pointerToRawData + offset] : 0;
    };
    for (uint32_t offset = 0; offset < section.MemorySize(); offset++) {
      if (loaded(image, section, offset) != loaded(debug, linked[index], offset)) {
        return "other bytes in section " + section.name;
      }
    }
  }
  return "";
}

} // namespace

std::optional<ModuleSymbols> SymbolsFor(const std::string &name, const pecoff::PeImage &image, uint64_t base,
                                        const std::vector<fs::path> &folders, const fs::path &out,
                                        std::string &note) {
  // The first folder that holds a regular file <name>.efi wins; a filesystem error on a folder
  // counts as not found.
  std::optional<fs::path> file;
  for (const fs::path &folder : folders) {
    std::error_code error;
    if (fs::is_regular_file(folder / (name + ".efi"), error)) {
      file = fs::absolute(folder / (name + ".efi"), error);
      break;
    }
  }
  if (!file) {
    std::string where;
    for (const fs::path &folder : folders) {
      where += (where.empty() ? "" : ", ") + folder.string();
    }
    note = "no symbols of " + name + ": no " + name + ".efi in " + (where.empty() ? "no folder" : where);
    return std::nullopt;
  }
  // Written into `out`, which is the run's temporary folder, so the file goes away with it.
  const fs::path elf = out / (name + ".debug.elf");
  uint64_t first = 0;
  // A link that cannot be read throws ImageError, and its message becomes the note.
  try {
    const pecoff::PeImage debug = pecoff::PeImage::Read(*file);
    const std::string why = Mismatch(image, debug);
    if (!why.empty()) {
      note = "no symbols of " + name + ": " + file->string() +
             " does not describe the image the board runs (" + why + ")";
      return std::nullopt;
    }
    if (!Write(elf, ElfSymbolFile(debug))) {
      note = "no symbols of " + name + ": " + elf.string() + " cannot be written";
      return std::nullopt;
    }
    first = FirstSectionAddress(debug);
  } catch (const pecoff::ImageError &error) {
    note = "no symbols of " + name + ": " + error.what();
    return std::nullopt;
  }
  // The link's sections are at the image's link-time addresses: the board's placement
  // moves them all by the same offset.
  const uint64_t offset = base - image.ImageBase();
  return ModuleSymbols{name, elf, offset, first + offset};
}

DebuggedBoard::DebuggedBoard(GdbStub &stub, EmulatedBoard &board, const std::vector<fs::path> &symbolFolders)
    : stub_(stub) {
  // mkdtemp replaces the X's and creates the folder. If it fails, folder_ stays empty, each module
  // gets a note instead of symbols, and no engine or board file is written.
  std::string pattern = (fs::temp_directory_path() / "board-gdb-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) {
    folder_ = pattern;
  }
  std::vector<ServedEngine> engines;
  for (const Width width : {Width::Ia32, Width::X64}) {
    ServedEngine served;
    served.engine = width == Width::Ia32 ? &board.PeiEngine() : &board.DxeEngine();
    served.phase = width == Width::Ia32 ? "pre-memory" : "boot-services";
    for (const EmulatedBoard::PlacedImage &placed : board.PlacedImages(width)) {
      std::string note;
      if (folder_.empty()) {
        served.notes.push_back("no symbols of " + placed.name + ": no folder for the symbol files in " +
                               fs::temp_directory_path().string());
      } else if (auto symbols =
                     SymbolsFor(placed.name, *placed.image, placed.base, symbolFolders, folder_, note)) {
        served.symbols.push_back(std::move(*symbols));
      } else {
        served.notes.push_back(note);
      }
    }
    // The engine's own pages first: their symbols and frames end every backtrace.
    if (!folder_.empty()) {
      const fs::path file = folder_ / (served.phase + "-engine.elf");
      // The engine's pages have no link-time base, so the file is given offset 0 and its segment
      // at Engine::kEnginePages.
      if (Write(file, EngineSymbolFile(width))) {
        served.symbols.insert(served.symbols.begin(),
                              ModuleSymbols{served.phase + " engine", file, 0, Engine::kEnginePages});
      }
      if (Write(folder_ / "board.elf", BoardExecutableFile())) {
        served.executable = folder_ / "board.elf";
      }
    }
    Board &onBoard = board.GetBoard();
    // Captures the board by reference, so the board must outlive the stub's use of this engine. It
    // gives the last decoded assertion as file:line: expression, or empty when there is none.
    served.failedCheck = [&onBoard]() -> std::string {
      const std::vector<DecodedAssertion> checks = onBoard.Listener().Assertions();
      if (checks.empty()) {
        return "";
      }
      return checks.back().file + ":" + std::to_string(checks.back().line) + ": " + checks.back().expression;
    };
    engines.push_back(std::move(served));
  }
  stub_.Attach(std::move(engines));
}

DebuggedBoard::~DebuggedBoard() {
  // End tells the stub only once, so after an earlier End this gives nothing new.
  End("the run ended");
  if (!folder_.empty()) {
    std::error_code ignored;
    // Uses the error_code form so a failed removal cannot throw out of the destructor.
    fs::remove_all(folder_, ignored);
  }
}

void DebuggedBoard::End(const std::string &why) {
  if (!ended_) {
    ended_ = true;
    stub_.Finish(why);
  }
}

} // namespace board::emulator::gdb
