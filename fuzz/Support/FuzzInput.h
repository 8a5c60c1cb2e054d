// What every fuzz target shares: the input taken apart piece by piece, and how a target
// reports a broken invariant (a finding as much as a sanitizer's report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// The fuzzer's bytes, taken from the front. A piece asked for past the end is zero (or
// empty), so that every input, however short, is a whole case.
class FuzzInput {
public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  size_t Left() const { return size_ - offset_; }

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  bool Bit() { return (Byte() & 1) != 0; }
  // A little-endian number of sizeof(T) bytes.
  template <class T>
  T Number() {
    uint64_t value = 0;
    for (size_t index = 0; index < sizeof(T); index++) {
      value |= static_cast<uint64_t>(Byte()) << (8 * index);
    }
    return static_cast<T>(value);
  }
  // Up to count bytes (fewer when the input ends).
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t taken = count < Left() ? count : Left();
    std::vector<uint8_t> bytes(data_ + offset_, data_ + offset_ + taken);
    offset_ += taken;
    return bytes;
  }
  // A length of lengthBytes bytes (at most max), then that many bytes.
  std::vector<uint8_t> Sized(size_t max, size_t lengthBytes = 1) {
    size_t length = 0;
    for (size_t index = 0; index < lengthBytes; index++) {
      length |= static_cast<size_t>(Byte()) << (8 * index);
    }
    return Bytes(length > max ? length % (max + 1) : length);
  }
  // The bytes up to a zero byte (which is taken, not kept), or to the end.
  std::string Terminated() {
    std::string text;
    while (offset_ < size_ && data_[offset_] != 0) {
      text += static_cast<char>(data_[offset_++]);
    }
    if (offset_ < size_) {
      offset_++;
    }
    return text;
  }
  std::vector<uint8_t> Rest() { return Bytes(Left()); }

private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

// A broken invariant: one line naming it, then an abort, which the fuzzing engine
// reports as a crash and keeps the input of.
[[noreturn]] inline void Broken(const char *invariant, const char *file, int line,
                                const std::string &detail) {
  std::fprintf(stderr, "\nbroken invariant at %s:%d: %s%s%s\n", file, line, invariant,
               detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, ...)                                                                           \
  do {                                                                                                       \
    if (!(condition)) {                                                                                      \
      ::fuzz::Broken(#condition, __FILE__, __LINE__, std::string(__VA_ARGS__));                              \
    }                                                                                                        \
  } while (0)
