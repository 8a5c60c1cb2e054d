/*
 * Counts each service call as it arrives, decides from the planned faults whether to fail it, and
 * records it in the census when one is kept.
 */
#include "Faults/FaultPlan.h"

#include "Board.h"

namespace board {

std::optional<uint64_t> FaultPlan::Arrive(Service service, const Board &board, size_t &census) {
  // The count is raised before matching, so the first call of a service is number 1.
  const uint64_t call = ++counts_[static_cast<size_t>(service)];
  std::optional<uint64_t> status;
  // The first fault listed for this call wins; any later duplicate is never used.
  for (const ServiceFault &fault : faults_) {
    if (fault.service == service && fault.call == call) {
      status = fault.status;
      made_++;
      break;
    }
  }
  census = SIZE_MAX;
  if (census_) {
    census = calls_.size();
    // A served call's result stays empty here until Served fills it.
    calls_.push_back(ServiceCall{service, call, board.Record().Boot(), board.StepName(),
                                 board.ModuleRunning(), status, status.has_value()});
  }
  return status;
}

} // namespace board
