// The raw coverage of the images: the engines' recorders, the process's collection, the
// file written at exit, and the engine's replay of a run that a bus access cut short.
#include "Coverage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "MemoryMap.h"
#include "UnicornCheck.h"
#include "UnicornEngine.h"

namespace board::emulator::coverage {
namespace {

using RangeKey = std::tuple<uint64_t, uint32_t, uint64_t>; // offset, bytes, hash

// Everything the engines of this process ran, and the engines recording now. Made once
// and never destroyed: engines that outlive the exit handler (statics destroyed after
// it) still hand their counts to it.
struct Collection {
  std::mutex mutex;
  std::map<Image, std::map<RangeKey, uint64_t>> images;
  std::set<engine::CoverageRecorder *> live;
  bool on = true;               // engines created now record
  std::filesystem::path folder; // empty: kept in memory only
  pid_t process = 0;            // the process that writes the file (not a child forked from it)
};

Collection *&Current() {
  static Collection *collection = nullptr;
  return collection;
}

void WriteAtExit();

// The collection, made on the first question: on when FW_COVERAGE_DIR names a folder.
Collection *Active() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char *folder = std::getenv("FW_COVERAGE_DIR");
    if (folder != nullptr && *folder != '\0' && Current() == nullptr) {
      auto *collection = new Collection;
      collection->folder = folder;
      collection->process = ::getpid();
      Current() = collection;
      std::atexit(WriteAtExit);
    }
  });
  return Current();
}

std::vector<ImageRuns> Snapshot(Collection &collection) {
  std::vector<engine::CoverageRecorder *> live;
  {
    std::lock_guard<std::mutex> lock(collection.mutex);
    live.assign(collection.live.begin(), collection.live.end());
  }
  for (engine::CoverageRecorder *recorder : live) {
    recorder->Flush();
  }
  std::lock_guard<std::mutex> lock(collection.mutex);
  std::vector<ImageRuns> images;
  for (const auto &[image, ranges] : collection.images) {
    ImageRuns runs{image, {}};
    for (const auto &[key, count] : ranges) {
      runs.ranges.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    }
    images.push_back(std::move(runs));
  }
  return images;
}

// <program>.<pid>.coverage in the folder, written whole under a temporary name and then
// renamed, so that a reader never sees half a file. A file that cannot be written is one
// line on standard error; the program's exit status stays its own.
void WriteFile(Collection *collection) {
  const std::vector<ImageRuns> images = Snapshot(*collection);
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
  if (error || program.empty()) {
    program = "program";
  }
  const std::string name = program + "." + std::to_string(::getpid()) + ".coverage";
  const std::filesystem::path file = collection->folder / name;
  const std::filesystem::path temporary = collection->folder / ("." + name + ".writing");
  std::filesystem::create_directories(collection->folder, error);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    WriteRaw(out, images);
    out.close();
    if (!out) {
      std::cerr << "coverage: cannot write " << file.string() << " (FW_COVERAGE_DIR)\n";
      std::filesystem::remove(temporary, error);
      return;
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::cerr << "coverage: cannot write " << file.string() << ": " << error.message() << "\n";
    std::filesystem::remove(temporary, error);
  }
}

void WriteAtExit() {
  Collection *collection = Current();
  if (collection == nullptr || collection->folder.empty() || collection->process != ::getpid()) {
    return;
  }
  try {
    WriteFile(collection);
  } catch (const std::exception &error) {
    std::cerr << "coverage: cannot write the raw coverage of this process: " << error.what() << "\n";
  }
}

const char *WidthName(Width width) {
  return width == Width::Ia32 ? "ia32" : "x64";
}

// A number of the file: hexadecimal with 0x, or decimal.
bool Number(const std::string &text, bool hex, uint64_t &value) {
  if (hex != (text.rfind("0x", 0) == 0) || text.size() == (hex ? 2u : 0u) ||
      text.size() > (hex ? 18u : 20u)) {
    return false;
  }
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return false;
  }
  errno = 0;
  const unsigned long long number = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno != 0) {
    return false;
  }
  value = number;
  return true;
}

} // namespace

uint64_t Hash(const uint8_t *bytes, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; i++) {
    hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  }
  return hash;
}

void Record(bool on) {
  if (Active() == nullptr) {
    auto *collection = new Collection;
    collection->process = ::getpid();
    Current() = collection;
  }
  std::lock_guard<std::mutex> lock(Current()->mutex);
  Current()->on = on;
}

bool Recording() {
  Collection *collection = Active();
  if (collection == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(collection->mutex);
  return collection->on;
}

std::vector<ImageRuns> Collected() {
  Collection *collection = Active();
  return collection == nullptr ? std::vector<ImageRuns>{} : Snapshot(*collection);
}

void ClearCollected() {
  if (Collection *collection = Active()) {
    Snapshot(*collection); // the live engines' counts flushed, to go with the rest
    std::lock_guard<std::mutex> lock(collection->mutex);
    collection->images.clear();
  }
}

void WriteRaw(std::ostream &out, const std::vector<ImageRuns> &images) {
  out << "image-coverage 1\n";
  for (const ImageRuns &runs : images) {
    out << "image " << WidthName(runs.image.width) << " " << Hex(runs.image.base) << " "
        << Hex(runs.image.size) << " " << runs.image.name << "\n";
    for (const Range &range : runs.ranges) {
      out << Hex(range.offset) << " " << range.bytes << " " << range.runs << " " << Hex(range.hash) << "\n";
    }
  }
}

bool ReadRaw(std::istream &in, std::vector<ImageRuns> &into, std::string &error) {
  std::string line;
  size_t number = 0;
  auto fail = [&](const std::string &what) {
    error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  number = 1;
  if (!std::getline(in, line) || line != "image-coverage 1") {
    return fail("not a raw coverage file (its first line is not 'image-coverage 1')");
  }
  std::vector<ImageRuns> read;
  while (std::getline(in, line)) {
    number++;
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "image") {
      std::string width, base, size, name;
      fields >> width >> base >> size;
      std::getline(fields >> std::ws, name);
      ImageRuns runs;
      if (width != "ia32" && width != "x64") {
        return fail("the width '" + width + "' is not ia32 or x64");
      }
      runs.image.width = width == "ia32" ? Width::Ia32 : Width::X64;
      if (!Number(base, true, runs.image.base) || !Number(size, true, runs.image.size) || name.empty()) {
        return fail("an image is 'image <width> <base> <size> <name>'");
      }
      runs.image.name = name;
      read.push_back(std::move(runs));
      continue;
    }
    std::string bytes, runs, hash, more;
    fields >> bytes >> runs >> hash >> more;
    Range range;
    uint64_t length = 0;
    if (read.empty()) {
      return fail("a stretch before any image");
    }
    if (!Number(first, true, range.offset) || !Number(bytes, false, length) || length == 0 ||
        length > 0xFFFFFFFF || !Number(runs, false, range.runs) || !Number(hash, true, range.hash) ||
        !more.empty()) {
      return fail("a stretch is '<offset> <bytes> <runs> <hash>'");
    }
    range.bytes = static_cast<uint32_t>(length);
    if (range.offset >= read.back().image.size || range.bytes > read.back().image.size - range.offset) {
      return fail("a stretch outside its image");
    }
    read.back().ranges.push_back(range);
  }
  into.insert(into.end(), read.begin(), read.end());
  return true;
}

std::vector<ImageRuns> Merged(const std::vector<ImageRuns> &images) {
  std::map<Image, std::map<RangeKey, uint64_t>> merged;
  for (const ImageRuns &runs : images) {
    auto &ranges = merged[runs.image];
    for (const Range &range : runs.ranges) {
      ranges[{range.offset, range.bytes, range.hash}] += range.runs;
    }
  }
  std::vector<ImageRuns> result;
  for (const auto &[image, ranges] : merged) {
    ImageRuns runs{image, {}};
    for (const auto &[key, count] : ranges) {
      runs.ranges.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    }
    result.push_back(std::move(runs));
  }
  return result;
}

} // namespace board::emulator::coverage

namespace board::emulator::engine {

CoverageRecorder::CoverageRecorder(Width width, const MemoryMap &memory) : width_(width), memory_(memory) {
  if (coverage::Collection *collection = coverage::Current()) {
    std::lock_guard<std::mutex> lock(collection->mutex);
    collection->live.insert(this);
  }
}

CoverageRecorder::~CoverageRecorder() {
  Flush();
  if (coverage::Collection *collection = coverage::Current()) {
    std::lock_guard<std::mutex> lock(collection->mutex);
    collection->live.erase(this);
  }
}

void CoverageRecorder::Flush() {
  coverage::Collection *collection = coverage::Current();
  if (collection == nullptr) {
    return;
  }
  // Each stretch that ran, by the image that holds it, with the bytes it ran.
  std::map<coverage::Image, std::map<coverage::RangeKey, uint64_t>> ran;
  auto add = [&](uint64_t address, uint32_t size, uint64_t runs) {
    const Region *region = memory_.Find(address);
    if (runs == 0 || region == nullptr || region->kind != RegionKind::Image || region->Host() == nullptr ||
        size > region->End() - address) {
      return;
    }
    const uint64_t offset = address - region->base;
    const coverage::Image image{region->name, width_, region->base, region->size};
    ran[image][{offset, size, coverage::Hash(region->Host() + offset, size)}] += runs;
  };
  for (Block &block : blocks_) {
    add(block.address, block.size, block.runs);
    block.runs = 0;
    block.inRun = 0;
  }
  RunStarts(); // nothing handed over can be taken back
  for (const auto &[stretch, runs] : instructions_) {
    add(stretch.first, stretch.second, runs);
  }
  instructions_.clear();
  if (ran.empty()) {
    return;
  }
  std::lock_guard<std::mutex> lock(collection->mutex);
  for (const auto &[image, ranges] : ran) {
    auto &into = collection->images[image];
    for (const auto &[key, runs] : ranges) {
      into[key] += runs;
    }
  }
}

// The run a bus access ended ran the rest of its block in Unicorn (a hook's stop takes
// effect at the next block): its record ends after the instruction that made the access.
void UnicornEngine::RecordCut() {
  if (coverage_ == nullptr || cutAccess_ == 0 || precise_ || replaying_) {
    return;
  }
  if (!cutByPort_ || !CutAtPortInstruction()) {
    ReplayToCut();
  }
}

// A port access: the k-th since the block began is the block's k-th IN or OUT, each of
// which makes one. False (for the replay) when the bytes do not say: a string port
// instruction before it makes any number.
bool UnicornEngine::CutAtPortInstruction() {
  uint64_t address = 0;
  uint32_t size = 0;
  if (!coverage_->LastBlock(address, size)) {
    return false;
  }
  const CodeBytes code = ModuleCode(address);
  const uint64_t k = ports_ - blockPorts_;
  uint64_t seen = 0;
  for (uint64_t at = address; at < address + size;) {
    const cs_insn *insn = code.host != nullptr ? disassembler_.Decode(code, at) : nullptr;
    if (insn == nullptr) {
      return false;
    }
    switch (insn->id) {
    case X86_INS_IN:
    case X86_INS_OUT:
      seen++;
      break;
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
      return false;
    default:
      break;
    }
    at += insn->size;
    if (seen == k) {
      coverage_->CutLastBlock(static_cast<uint32_t>(at - address));
      return true;
    }
  }
  return false;
}

// Otherwise: run it again from its start, precisely, to that access, so that the code
// hook records the instructions that ran to it and no further; then put back what the
// first run left (registers, memory, counts) and leave the precise mode, so that the
// engine goes on exactly as it would without recording.
void UnicornEngine::ReplayToCut() {
  const uint64_t cut = cutAccess_;
  uc_context *left = nullptr;
  CheckUnicorn(uc_context_alloc(uc_, &left), "allocate a register context", 0);
  struct Free {
    uc_context *context;
    ~Free() { uc_context_free(context); }
  } free{left};
  CheckUnicorn(uc_context_save(uc_, left), "save the registers at", ReadPc());
  const uint64_t executed = executed_, counted = counted_, starts = starts_;
  const WriteJournal::Kept kept = memory_.Journal().Keep();

  PrepareReplay(); // the run was fast and is not a replay (see the caller)
  stopAtAccess_ = cut;
  Start(runPc_);
  stopAtAccess_ = 0;
  pending_ = nullptr;
  LeavePrecise();

  memory_.Journal().Return(kept);
  CheckUnicorn(uc_context_restore(uc_, left), "restore the registers at", runPc_);
  executed_ = executed;
  counted_ = counted;
  starts_ = starts;
}

} // namespace board::emulator::engine
