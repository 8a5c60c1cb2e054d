// The baseboard management controller behind the IPMI transport: it keeps every
// request it receives and answers each with the status it is told (success unless a
// test says otherwise).
#pragma once

#include <cstdint>
#include <vector>

namespace board {

struct IpmiRequest {
  uint8_t netFunction;
  uint8_t lun;
  uint8_t command;
  std::vector<uint8_t> data;
  bool operator==(const IpmiRequest &) const = default;
};

class Bmc {
public:
  // The status the transport returns, as a status of the module's width would read
  // it: 0 success, otherwise an error (top bit) or a warning.
  void AnswerWith(uint64_t status) { answer_ = status; }
  uint64_t Answer() const { return answer_; }
  void Receive(IpmiRequest request) { requests_.push_back(std::move(request)); }
  const std::vector<IpmiRequest> &Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

private:
  uint64_t answer_ = 0;
  std::vector<IpmiRequest> requests_;
};

} // namespace board
