// Service failures planned on the board: "the n-th call of service S fails with status
// X". The board's one dispatch consults the plan before it serves a call, whichever way
// module code runs; a call the plan fails is not served at all (nothing is allocated,
// read, written or reset) and returns the planned status to module code, in the
// module's width. A plan can also keep the census of every call it saw (the service,
// its number, and where in the boot it came: the boot, the step, the module), which is
// how a sweep finds the calls to fail.
//
// Without a plan the dispatch tests one pointer and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services.h"

namespace board {

class Board;

// One planned failure: the call-th call of service (counted from 1, from the moment the
// plan was set on the board) returns status.
struct ServiceFault {
  Service service;
  uint64_t call;
  uint64_t status;
};

// One call the plan saw, where it came in the boot, and what the service returned
// (nothing when the call ended the run: a reset, a halt inside a callback).
struct ServiceCall {
  Service service;
  uint64_t call;
  uint32_t boot;
  std::string step;
  std::string module;
  std::optional<uint64_t> result;
  bool failed = false; // the plan failed it
};

class FaultPlan {
public:
  void Fail(const ServiceFault &fault) { faults_.push_back(fault); }
  // Keeps every call in Calls().
  void KeepCensus(bool keep) { census_ = keep; }
  const std::vector<ServiceCall> &Calls() const { return calls_; }
  // How many calls of a service the plan saw.
  uint64_t CallsOf(Service service) const { return counts_[static_cast<size_t>(service)]; }
  // Whether each planned failure was reached.
  size_t FailuresMade() const { return made_; }

  // The board's dispatch: a call arrives. Returns the status to fail it with, or nullopt
  // to serve it; census tells the place of the call in Calls() (SIZE_MAX when not kept).
  std::optional<uint64_t> Arrive(Service service, const Board &board, size_t &census);
  // The call at census returned result.
  void Served(size_t census, uint64_t result) {
    if (census < calls_.size()) {
      calls_[census].result = result;
    }
  }

private:
  std::vector<ServiceFault> faults_;
  std::array<uint64_t, kServiceCount> counts_{};
  std::vector<ServiceCall> calls_;
  bool census_ = false;
  size_t made_ = 0;
};

} // namespace board
