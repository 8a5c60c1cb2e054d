#include "GuestMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <new>

#include "RunEnd.h"
#include "Text.h"

namespace board {

namespace {

[[noreturn]] void Unreachable(const char *what, uint64_t address, size_t size) {
  throw BoardFault(std::string(what) + ": " + std::to_string(size) + " byte(s) at " + Hex(address) +
                   " are not module memory");
}

// Where the kernel's copies between processes are missing (a user-mode emulator of
// another width runs the program), a pipe checks the range instead: writing into a pipe
// from bytes the process cannot read, or reading from it into bytes it cannot write,
// fails with EFAULT instead of ending the process. Steps of one page always fit the
// empty pipe. Each thread keeps its pipe from copy to copy (a pipe a copy made every
// copy six calls into the emulator instead of two): a copy that fails may leave bytes
// in it, so that pipe is closed and the next copy makes a new one, and a child process
// closes its copy of the parent's pipe instead of sharing it.
class CheckPipe {
public:
  CheckPipe() {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { Mine().Close(); });
    (void)registered;
  }
  ~CheckPipe() { Close(); }
  CheckPipe(const CheckPipe &) = delete;
  CheckPipe &operator=(const CheckPipe &) = delete;

  static CheckPipe &Mine() {
    thread_local CheckPipe pipe;
    return pipe;
  }

  bool Copy(void *to, const void *from, size_t size) {
    if (ends_[0] < 0 && pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0) {
      ends_[0] = ends_[1] = -1;
      return false;
    }
    constexpr size_t kStep = 4096;
    for (size_t done = 0; done < size;) {
      const size_t step = size - done < kStep ? size - done : kStep;
      if (write(ends_[1], static_cast<const uint8_t *>(from) + done, step) != static_cast<ssize_t>(step) ||
          read(ends_[0], static_cast<uint8_t *>(to) + done, step) != static_cast<ssize_t>(step)) {
        Close();
        return false;
      }
      done += step;
    }
    return true;
  }

private:
  void Close() {
    if (ends_[0] >= 0) {
      close(ends_[0]);
      close(ends_[1]);
    }
    ends_[0] = ends_[1] = -1;
  }

  int ends_[2] = {-1, -1};
};

// Whether this process has the kernel's copies; false once a call said it has not.
std::atomic<bool> gKernelCopies{true};

// This process's id for the kernel's copies: asked of the kernel once, not at every copy
// (2.5% of a module fuzz target's time went to asking); a child process asks again.
std::atomic<pid_t> gProcess{0};

pid_t OwnProcess() {
  pid_t process = gProcess.load(std::memory_order_relaxed);
  if (process == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { gProcess.store(0); });
    (void)registered;
    process = getpid();
    gProcess.store(process, std::memory_order_relaxed);
  }
  return process;
}

// Which end of a copy lies in module memory and is checked.
enum class Checked { Source, Destination };

// Copies between this process's ranges, the checked one perhaps not mapped for the
// access: the kernel's copy between processes checks it (process_vm_readv for a checked
// source, process_vm_writev for a checked destination), or, where the process has no
// such call, the pipe does.
bool CheckedCopy(void *to, const void *from, size_t size, Checked checked) {
  if (gKernelCopies.load(std::memory_order_relaxed)) {
    iovec destination{to, size};
    iovec source{const_cast<void *>(from), size};
    const ssize_t copied = checked == Checked::Source
                               ? process_vm_readv(OwnProcess(), &destination, 1, &source, 1, 0)
                               : process_vm_writev(OwnProcess(), &source, 1, &destination, 1, 0);
    if (copied >= 0 || errno != ENOSYS) {
      return size == 0 || copied == static_cast<ssize_t>(size);
    }
    gKernelCopies.store(false, std::memory_order_relaxed);
  }
  return CheckPipe::Mine().Copy(to, from, size);
}

} // namespace

void ModuleMemory::ReadBytes(uint64_t address, void *out, size_t size, const char *what) const {
  if (size != 0 && (address == 0 || !Read(address, out, size))) {
    Unreachable(what, address, size);
  }
}

void ModuleMemory::WriteBytes(uint64_t address, const void *in, size_t size, const char *what) {
  if (size != 0 && (address == 0 || !Write(address, in, size))) {
    Unreachable(what, address, size);
  }
}

uint64_t ModuleMemory::Load(uint64_t address, size_t bytes, const char *what) const {
  uint8_t raw[8] = {};
  ReadBytes(address, raw, bytes, what);
  uint64_t value = 0;
  for (size_t index = 0; index < bytes; index++) {
    value |= static_cast<uint64_t>(raw[index]) << (8 * index);
  }
  return value;
}

void ModuleMemory::Store(uint64_t address, uint64_t value, size_t bytes, const char *what) {
  uint8_t raw[8] = {};
  for (size_t index = 0; index < bytes; index++) {
    raw[index] = static_cast<uint8_t>(value >> (8 * index));
  }
  WriteBytes(address, raw, bytes, what);
}

void ModuleMemory::Fill(uint64_t address, uint8_t value, size_t size, const char *what) {
  if (size > kLargestModuleBlock) {
    Unreachable(what, address, size);
  }
  uint8_t chunk[256];
  std::memset(chunk, value, sizeof(chunk));
  for (size_t done = 0; done < size;) {
    const size_t step = size - done < sizeof(chunk) ? size - done : sizeof(chunk);
    WriteBytes(address + done, chunk, step, what);
    done += step;
  }
}

void ModuleMemory::Copy(uint64_t destination, uint64_t source, size_t size, const char *what) {
  // Through a buffer of the whole range, so that overlapping ranges copy as memmove does.
  // No range of module memory is larger than its largest block: a larger one is a fault,
  // not a host allocation.
  if (size > kLargestModuleBlock) {
    Unreachable(what, source, size);
  }
  std::string buffer(size, '\0');
  ReadBytes(source, buffer.data(), size, what);
  WriteBytes(destination, buffer.data(), size, what);
}

NativeMemory::~NativeMemory() {
  for (const auto &[address, size] : blocks_) {
    (void)size;
    std::free(NativePointer<void>(address));
  }
}

// Module memory natively is this process's own. A range that is not mapped for the
// access (a wild pointer handed to a service, a string pointer of a debug message that
// points nowhere) is refused, as the emulator refuses unmapped memory, instead of ending
// the process: the kernel copies the bytes and checks the range (process_vm_readv and
// process_vm_writev on this process), or where it cannot (a user-mode emulator without
// those calls) a pipe does. A range inside a block of the board's own
// needs no check: it is copied directly too, without a call into the kernel.
bool NativeMemory::Read(uint64_t address, void *out, size_t size) const {
  if (!Plausible(address, size)) {
    return false;
  }
  if (InBlock(address, size)) {
    std::memcpy(out, NativePointer<const void>(address), size);
    return true;
  }
  return CheckedCopy(out, NativePointer<const void>(address), size, Checked::Source);
}

bool NativeMemory::Write(uint64_t address, const void *in, size_t size) {
  if (!Plausible(address, size)) {
    return false;
  }
  if (InBlock(address, size)) {
    std::memcpy(NativePointer<void>(address), in, size);
    return true;
  }
  return CheckedCopy(NativePointer<void>(address), in, size, Checked::Destination);
}

bool NativeMemory::Plausible(uint64_t address, size_t size) {
  return address != 0 && size <= kLargestModuleBlock && address + size >= address &&
         address + size - 1 <= std::numeric_limits<uintptr_t>::max();
}

bool NativeMemory::InBlock(uint64_t address, size_t size) const {
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) {
    return false;
  }
  --it;
  return address - it->first <= it->second && size <= it->second - (address - it->first);
}

uint64_t NativeMemory::Allocate(size_t size, size_t alignment) {
  // No block is larger than the emulated boot-services heap: a size near the top of the
  // address space gets the answer it gets there (none) instead of a block whose rounded
  // size wrapped around.
  if (size > kLargestModuleBlock) {
    return 0;
  }
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void *block = std::aligned_alloc(alignment, rounded > 0 ? rounded : alignment);
  if (block == nullptr) {
    return 0;
  }
  std::memset(block, 0, rounded > 0 ? rounded : alignment);
  blocks_[AddressOf(block)] = size;
  return AddressOf(block);
}

bool NativeMemory::Free(uint64_t address) {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) {
    return false;
  }
  std::free(NativePointer<void>(address));
  blocks_.erase(it);
  return true;
}

} // namespace board
