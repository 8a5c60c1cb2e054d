// A power cut planned on the board: the power goes after the n-th write that lasts (a
// byte written to the battery-backed CMOS, or a variable written to the flash store),
// counted from the moment the plan was set. The write is done in full (the store writes
// a variable whole or not at all, as flash variable stores do), then the run ends with
// PowerCut; CMOS and the store stay as the cut left them, and the next boot powers on
// from there. A plan can also keep the census of every such write (what was written,
// and where in the boot: the boot, the step, the module), which is how a sweep finds the
// places to cut.
//
// Without a plan the CMOS and the variable services test one pointer and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RunEnd.h"

namespace board {

class Board;

// One write that lasts, and where it came.
struct LastingWrite {
  uint64_t number; // from 1
  uint32_t boot;
  std::string step;
  std::string module;
  std::string what; // "CMOS 0x33 = 0x01", "variable ResetTestingVar (32 bytes)"
};

class PowerCutPlan {
public:
  // Cuts the power after the write of this number (0: never).
  void CutAfter(uint64_t write) { cutAfter_ = write; }
  void KeepCensus(bool keep) { census_ = keep; }
  const std::vector<LastingWrite> &Writes() const { return writes_; }
  uint64_t WritesSeen() const { return seen_; }
  bool Cut() const { return cut_; }

  // The board: a write that lasts was made; throws PowerCut when the plan cuts here.
  void Written(const Board &board, const std::string &what);

private:
  uint64_t cutAfter_ = 0;
  uint64_t seen_ = 0;
  bool census_ = false;
  bool cut_ = false;
  std::vector<LastingWrite> writes_;
};

} // namespace board
