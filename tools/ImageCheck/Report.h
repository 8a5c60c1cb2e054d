// The failure lines of the image check: each failed property of an image is one line,
// "<image>: <what is wrong>", and the check fails if there is any.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

namespace imagecheck {

class Report {
public:
  explicit Report(std::ostream &out = std::cout) : out_(out) {}

  void Fail(std::string_view image, const std::string &message) {
    out_ << image << ": " << message << "\n";
    ++failures_;
  }
  int Failures() const { return failures_; }

private:
  std::ostream &out_;
  int failures_ = 0;
};

} // namespace imagecheck
