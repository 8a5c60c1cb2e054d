// The stub on the emulated board: both engines served, each with its phase's modules and
// the symbols of each module found beside the images.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedBoard.h"
#include "GdbStub.h"
#include "PeImage.h"

namespace board::emulator::gdb {

// The symbols of the image `name`, placed at `base`: its debug-information link
// <folder>/<name>.efi from the first folder that has one, offered only when it describes
// the image (the same machine and entry point, every section of the image at the same
// address with the same bytes), as the ELF symbol file gdb reads (SymbolFile.h) written
// to `out`/<name>.debug.elf. Otherwise nothing, and `note` says why.
std::optional<ModuleSymbols> SymbolsFor(const std::string &name, const pecoff::PeImage &image, uint64_t base,
                                        const std::vector<std::filesystem::path> &folders,
                                        const std::filesystem::path &out, std::string &note);

// For its life, the stub serves the board's engines; the run's end tells gdb.
class DebuggedBoard {
public:
  // symbolFolders: where the debug-information links are looked for, in order (each
  // module's <name>.efi).
  DebuggedBoard(GdbStub &stub, EmulatedBoard &board, const std::vector<std::filesystem::path> &symbolFolders);
  ~DebuggedBoard();
  DebuggedBoard(const DebuggedBoard &) = delete;
  DebuggedBoard &operator=(const DebuggedBoard &) = delete;
  // The run is over, for this reason (the first given is told).
  void End(const std::string &why);

private:
  GdbStub &stub_;
  bool ended_ = false;
  // The symbol files written for this run, removed with it.
  std::filesystem::path folder_;
};

} // namespace board::emulator::gdb
