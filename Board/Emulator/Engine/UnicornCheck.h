// The one check of a Unicorn call's result that the engine's parts share. Internal to
// the engine.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Values.h"

namespace board::emulator::engine {

// Throws std::runtime_error "unicorn: cannot <what> <value>: <Unicorn's reason>" when
// the call failed.
inline void CheckUnicorn(uc_err error, const char *what, uint64_t value) {
  if (error != UC_ERR_OK) {
    throw std::runtime_error(std::string("unicorn: cannot ") + what + " " + Hex(value) + ": " +
                             uc_strerror(error));
  }
}

} // namespace board::emulator::engine
