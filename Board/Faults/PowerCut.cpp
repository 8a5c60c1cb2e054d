/*
 * Counts each lasting write, records it when a census is kept, and ends the run with PowerCut at
 * the planned write.
 */
#include "Faults/PowerCut.h"

#include "Board.h"

namespace board {

void PowerCutPlan::Written(const Board &board, const std::string &what) {
  seen_++;
  if (census_) {
    writes_.push_back(
        LastingWrite{seen_, board.Record().Boot(), board.StepName(), board.ModuleRunning(), what});
  }
  // seen_ is at least 1 here, so a cutAfter_ of 0 never matches.
  if (seen_ == cutAfter_) {
    cut_ = true;
    throw PowerCut("power cut after " + what);
  }
}

} // namespace board
