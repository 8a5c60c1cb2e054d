#include "Runner.h"

#include <atomic>

namespace campaign {

namespace {

std::atomic<int> gInterrupted{0};
extern "C" void OnInterrupt(int signal) {
  gInterrupted = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

int InterruptedBy() {
  return gInterrupted;
}

const char *SignalName(int signal) {
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "a signal";
  }
}

StopSignals::StopSignals() {
  gInterrupted = 0;
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  for (size_t index = 0; index < 3; index++) {
    sigaction(kStopSignals[index], &action, &previous_[index]);
  }
}

StopSignals::~StopSignals() {
  for (size_t index = 0; index < 3; index++) {
    sigaction(kStopSignals[index], &previous_[index], nullptr);
  }
}

std::string StepText(board::BootStep step) {
  return board::BootStepName(step);
}

} // namespace campaign
