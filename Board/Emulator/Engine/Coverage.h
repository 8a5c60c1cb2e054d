// Which instructions of the images module code ran on the engines of a process: the raw
// coverage of the images, which tools/Coverage maps to source lines through the images'
// line tables.
//
// Recording is off unless the process turns it on, before it creates its engines:
//   - the environment variable FW_COVERAGE_DIR names a folder: every engine the process
//     creates records, and when the process exits it writes what they ran to one file
//     there, <program>.<pid>.coverage (a file of its own for each process, so that the
//     programs of a test run never write the same file);
//   - or the program calls Record(true) (the engine's tests) and reads Collected().
// Off, an engine pays a test of a null pointer per block; on, a few counts per block.
//
// What is kept, for each image (the name the board mapped it under, the engine's width,
// its base and size): stretches of its code that ran, each as its offset from the image's
// base, its length in bytes, a hash of its bytes as they ran (so that a reader can tell
// the code from other code of the same name) and how many times it ran. A stretch is a
// translation block that ran whole (the fast mode's block hook), one instruction (the
// precise mode's code hook) or the start of a block up to a port access that ended the
// run. A block cut short counts only the instructions that ran:
//   - a run that stopped on a fault: its blocks are taken back and the precise replay
//     records the instructions up to the one that faulted (which counts: it was reached);
//   - a run that a port or MMIO access ended (a reset, a power cut): Unicorn runs the
//     rest of the block before it stops. The block's record is cut after the IN or OUT
//     that made the access (the k-th port access since the block began is its k-th IN
//     or OUT); for an MMIO access, or a string port instruction, which the bytes alone
//     do not place, the engine takes the run's blocks back and replays it precisely to
//     that access, then puts back the registers, memory and counts the run left
//     (UnicornEngine::RecordCut);
//   - a stop at a block's start (a trap, a `pause` watched, the budget) runs nothing of
//     the block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Engine.h"

namespace board::emulator::coverage {

// One stretch of an image's code that ran.
struct Range {
  uint64_t offset = 0; // from the image's base
  uint32_t bytes = 0;
  uint64_t hash = 0; // Hash() of its bytes
  uint64_t runs = 0;
  bool operator==(const Range &) const = default;
};

// An image as an engine had it mapped.
struct Image {
  std::string name;
  Width width = Width::Ia32;
  uint64_t base = 0;
  uint64_t size = 0;
  auto Key() const { return std::tie(name, width, base, size); }
  bool operator<(const Image &other) const { return Key() < other.Key(); }
  bool operator==(const Image &other) const { return Key() == other.Key(); }
};

// What ran of one image: its stretches in order of offset (then length and hash), each
// once with the runs of every engine added up.
struct ImageRuns {
  Image image;
  std::vector<Range> ranges;
};

// The hash a stretch carries: 64-bit FNV-1a of its bytes.
uint64_t Hash(const uint8_t *bytes, size_t size);

// Turns recording on or off for the engines this process creates from now on; what they
// record is kept in memory (FW_COVERAGE_DIR turns it on with a file written at exit).
void Record(bool on);
// True when the engines this process creates record.
bool Recording();
// What every engine of the process ran so far, the live ones' included, by image.
// Not while an engine runs in another thread.
std::vector<ImageRuns> Collected();
// Forgets what was collected (a test that looks at one run).
void ClearCollected();

// The raw coverage file: a first line "image-coverage 1", then for each image a line
// "image <ia32|x64> <base> <size> <name>" and one line per stretch
// "<offset> <bytes> <runs> <hash>" (addresses, offsets and hashes in hexadecimal with
// 0x, the rest in decimal; the name is the rest of its line).
void WriteRaw(std::ostream &out, const std::vector<ImageRuns> &images);
// Reads one raw file and adds its stretches to `into`. False, with `error` one line
// saying where and what, when the text is not such a file.
bool ReadRaw(std::istream &in, std::vector<ImageRuns> &into, std::string &error);
// Adds images' stretches up: a stretch of the same image, offset, length and hash once.
std::vector<ImageRuns> Merged(const std::vector<ImageRuns> &images);

} // namespace board::emulator::coverage

namespace board::emulator::engine {

class MemoryMap;

// One engine's recording (UnicornEngine holds one when the process records). Blocks get a
// slot when the engine reads them; the block hook counts a run of its slot, the code hook
// a run of an instruction. Flush hands what ran to the process's collection, by image,
// and starts the counts again; the engine flushes before a mapping changes and when it
// goes, the process at exit.
class CoverageRecorder {
public:
  CoverageRecorder(Width width, const MemoryMap &memory);
  ~CoverageRecorder();
  CoverageRecorder(const CoverageRecorder &) = delete;
  CoverageRecorder &operator=(const CoverageRecorder &) = delete;

  // A slot for a block the engine has just read (1 and up; 0 is no slot).
  uint32_t Slot(uint64_t address, uint32_t size) {
    blocks_.push_back({address, size, 0, 0, 0});
    return static_cast<uint32_t>(blocks_.size());
  }
  // The block of this slot runs whole (unless the run is cut: TakeBackRun, CutLastBlock).
  // What each block ran in the current run is kept beside its total, so that taking a
  // run back costs the blocks it touched, not the times it entered them.
  void BlockRuns(uint32_t slot) {
    if (slot == 0) {
      return;
    }
    Block &block = blocks_[slot - 1];
    if (block.run != run_) {
      block.run = run_;
      block.inRun = 0;
      touched_.push_back(slot);
    }
    block.inRun++;
    block.runs++;
    last_ = slot;
  }
  // One instruction ran (the precise mode), or the first `size` bytes of a block.
  void InstructionRuns(uint64_t address, uint32_t size) { instructions_[{address, size}]++; }
  // A run of the emulator starts: the blocks it runs can be taken back until the next.
  void RunStarts() {
    run_++;
    touched_.clear();
    last_ = 0;
  }
  // The block this run entered last: false when it entered none.
  bool LastBlock(uint64_t &address, uint32_t &size) const {
    if (last_ == 0) {
      return false;
    }
    address = blocks_[last_ - 1].address;
    size = blocks_[last_ - 1].size;
    return true;
  }
  // The block this run entered last ran only its first `bytes`.
  void CutLastBlock(uint32_t bytes) {
    Block &block = blocks_[last_ - 1];
    block.runs--;
    block.inRun--;
    last_ = 0;
    InstructionRuns(block.address, bytes);
  }
  // The blocks of this run did not run whole: forgotten (a precise replay records it).
  void TakeBackRun() {
    for (uint32_t slot : touched_) {
      Block &block = blocks_[slot - 1];
      block.runs -= block.inRun;
      block.inRun = 0;
    }
    RunStarts();
  }
  // Hands what ran since the last flush to the process's collection.
  void Flush();
  // The engine forgot its blocks (after a Flush): their slots go too.
  void ForgetBlocks() {
    blocks_.clear();
    RunStarts();
  }

private:
  struct Block {
    uint64_t address;
    uint32_t size;
    uint64_t run;   // the run inRun counts
    uint64_t inRun; // entries in that run
    uint64_t runs;  // entries since the last flush
  };
  Width width_;
  const MemoryMap &memory_;
  std::vector<Block> blocks_;
  uint64_t run_ = 1;
  std::vector<uint32_t> touched_;                                  // the blocks this run entered
  uint32_t last_ = 0;                                              // the block it entered last
  std::map<std::pair<uint64_t, uint32_t>, uint64_t> instructions_; // address and bytes: runs
};

} // namespace board::emulator::engine
