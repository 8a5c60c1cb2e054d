// The one file of reasons (tests/Coverage/reasons): why a line of Platform/ or Library/
// that the suite does not run on the images is not run there. Each entry is two lines:
//
//   <file>:<line>[-<last line>] <kind> <a few words: why>
//     = <the text of its first line>
//
// The file is named from the source tree's root; the kind is one of
//   unreachable   the platform never takes this way (a board that always answers, a
//                 status no service of the platform returns)
//   compiler      the compiler removed the code of the line but kept a row of it
//   native        reached only natively (the host builds' tests run it; the images do not)
// The text after "=" is the first line of the range as the file has it, spaces at both
// ends left out: an entry whose file changed under it no longer matches. Lines that
// start with '#' and blank lines are comments.
//
// An entry answers the lines of its range that are instrumented and did not run. It is
// stale (reported, and a failure of the check) when its file or line is not there, the
// text differs, a line of its range ran, or no line of it is instrumented and not run:
// the reasons cannot outlive the code they answer.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LineCoverage.h"

namespace coverage_report {

enum class ReasonKind { Unreachable, Compiler, Native };

struct Reason {
  std::string file;
  uint32_t first = 0;
  uint32_t last = 0;
  ReasonKind kind = ReasonKind::Unreachable;
  std::string why;
  std::string text;
  size_t at = 0; // its line in the reasons file
};

// A reasons file that does not parse: what() is one line, "<file>:<line>: <fault>".
class ReasonsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

const char *KindName(ReasonKind kind);

std::vector<Reason> ParseReasons(std::istream &in, const std::string &name);

struct Judgement {
  std::map<SourceLine, const Reason *> answered; // each answered line and its reason
  std::vector<std::string> stale;                // "<reasons file>:<line>: <entry>: <why it is stale>"
};

// Judges the reasons against the lines and the source files' text (each file's lines,
// from line 1; a file missing from `sources` is not there).
Judgement Judge(const std::vector<Reason> &reasons, const std::string &name, const LineRuns &lines,
                const std::map<std::string, std::vector<std::string>> &sources);

} // namespace coverage_report
