#include "Scenario.h"

#include "ResetTestRecords.h"
#include "Text.h"

namespace scenario {

namespace {

using board::Hex;

std::vector<Scenario> &Table() {
  static std::vector<Scenario> scenarios;
  return scenarios;
}

const char *OutcomeName(Outcome outcome) {
  switch (outcome) {
  case Outcome::Returned:
    return "returned";
  case Outcome::Halted:
    return "halted";
  case Outcome::Reset:
    return "reset";
  case Outcome::Stuck:
    return "stuck";
  case Outcome::Waiting:
    return "waiting for the operator";
  }
  return "?";
}

} // namespace

const char *ResetName(board::BoardReset::Kind kind) {
  return board::ResetKindName(kind);
}

std::vector<board::DecodedAssertion> AssertionsSince(const board::StatusCodeListener &listener, size_t from) {
  std::vector<board::DecodedAssertion> assertions;
  for (size_t index = from; index < listener.Records().size(); index++) {
    if (auto assertion = listener.DecodeAssertion(listener.Records()[index])) {
      assertions.push_back(*assertion);
    }
  }
  return assertions;
}

std::string DebugTextSince(const board::StatusCodeListener &listener, size_t from) {
  std::string text;
  for (size_t index = from; index < listener.Records().size(); index++) {
    if (auto message = listener.ExpandDebug(listener.Records()[index])) {
      text += *message;
    }
  }
  return text;
}

void StoreSetup(board::Board &board, uint8_t kind, uint8_t point, uint16_t count, size_t size) {
  board.State().variables.Set(kSetupVariableName, gSetupVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                              board::SetupRecord({kind, point, count}, size, 0xA5));
}

int Register(const Scenario &scenario) {
  Table().push_back(scenario);
  return static_cast<int>(Table().size());
}

const std::vector<Scenario> &Registered() {
  return Table();
}

std::string TraceOf(Platform &platform) {
  // Every event of the record in the order it happened, the values that are addresses
  // of one backend's module memory left out; then how each run ended, and the screen.
  std::string trace;
  for (const board::Event &event : platform.GetBoard().Record().Events()) {
    trace += board::EventLine(event, true) + "\n";
  }
  for (const Run &run : platform.Runs()) {
    trace += std::string("run ") + OutcomeName(run.outcome);
    if (run.outcome == Outcome::Returned) {
      trace += " status " + Hex(run.status);
    }
    if (run.faulted) {
      // A fault's report names addresses of one backend; that there was one is the trace.
      trace += " fault";
    } else if (!run.detail.empty()) {
      trace += " " + run.detail;
    }
    trace += "\n";
  }
  trace += "screen\n" + platform.GetBoard().Screen().Text();
  return trace;
}

} // namespace scenario
