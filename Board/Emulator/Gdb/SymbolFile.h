// The symbol file gdb reads for a module: its debug-information link (PE/COFF with
// DWARF) rewritten as an ELF file, with a frame table (.debug_frame) the images lack.
//
// Why not the debug link itself: gdb reads the DWARF of a PE file with its addresses
// sign-extended (BFD does so for every PE flavour), so the pre-memory modules' code at
// 0xFFE80000 and up would be at 0xFFFFFFFFFFE8xxxx to gdb and never where the 32-bit PC
// is; in an ELF file the same DWARF reads as it is. And the images are built without
// unwind tables (no .pdata, no DWARF CFI): gdb's own guess, which knows only frames with
// a frame pointer, loses the caller of any function that moves its stack pointer without
// one. The frame table is read off the code: the stack pointer's moves (pushes, pops,
// sub and add, a frame pointer set up and torn down) from each function's entry, one row
// where the frame changes, so that `bt` finds every return address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine.h"
#include "PeImage.h"

namespace board::emulator::gdb {

// A function of the image: its link-time address and its size.
struct FunctionRange {
  uint64_t address;
  uint64_t size;
};

// The functions of a linked image, from its COFF symbol table (function symbols in code
// sections), each up to the next one or its section's end.
std::vector<FunctionRange> FunctionsOf(const pecoff::PeImage &image);

// The .debug_frame section (DWARF 2: one CIE, one FDE a function) of the functions in
// `code`, which holds the bytes at [base, base + size). A function whose stack pointer
// moves in a way the table cannot follow (a realignment, a size computed at run time)
// is described only up to that instruction.
std::vector<uint8_t> FrameTable(Width width, const std::vector<uint8_t> &code, uint64_t base,
                                const std::vector<FunctionRange> &functions);

// The ELF symbol file of a debug-information link (ELF32 for IA32, ELF64 for X64): its
// allocated sections as NOBITS at their link-time addresses under one PT_LOAD, its DWARF
// sections as they are, the frame table, and its COFF symbols. pecoff::ImageError when
// the link cannot be read.
std::vector<uint8_t> ElfSymbolFile(const pecoff::PeImage &debug);

// The symbol file of an engine's own pages: the trap slots (a service call's frame, as
// at a function's entry) and the return trap (the outermost frame of a call from the
// board, where `bt` ends), each a symbol.
std::vector<uint8_t> EngineSymbolFile(Width width);

// gdb's "executable" for either engine: an ELF file of no machine and no sections. gdb
// reads the modules' symbols (its shared libraries) as it connects only when it has an
// executable; one of no machine leaves the architecture to the engine's description, so
// that the same gdb connects to the other engine next.
std::vector<uint8_t> BoardExecutableFile();

// The lowest address of an allocated section of the link (where the PT_LOAD starts).
uint64_t FirstSectionAddress(const pecoff::PeImage &debug);

} // namespace board::emulator::gdb
