// Reading a service call's arguments and laying out a call's frame, by width.
#include "CallingConvention.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Values.h"

namespace board::emulator::engine {
namespace {

void CheckArgumentWidth(unsigned bytes) {
  if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) {
    throw std::invalid_argument("Arguments::Next: " + std::to_string(bytes) + " bytes");
  }
}

// The first stack argument of Microsoft x64, above the return address and the shadow
// space of the four register arguments.
constexpr uint64_t kX64StackArguments = 0x28;

} // namespace

uint64_t Ia32Arguments::Next(unsigned bytes) {
  CheckArgumentWidth(bytes);
  const uint64_t low = memory_.Load(next_, 4);
  next_ += 4;
  if (bytes < 8) {
    return low & Mask(bytes);
  }
  const uint64_t high = memory_.Load(next_, 4);
  next_ += 4;
  return low | high << 32;
}

uint64_t X64Arguments::Next(unsigned bytes) {
  CheckArgumentWidth(bytes);
  const uint64_t value =
      index_ < 4 ? registers_[index_] : memory_.Load(sp_ + kX64StackArguments + 8 * (index_ - 4), 8);
  index_++;
  return value & Mask(bytes);
}

CallFrame LayOutCall(Width width, uint64_t start, size_t count) {
  const unsigned slot = SlotBytes(width);
  const size_t slots = width == Width::X64 ? std::max<size_t>(count, 4) : count;
  const uint64_t arguments = (start - slot * slots) & ~uint64_t{15};
  return {arguments, arguments - slot};
}

} // namespace board::emulator::engine
