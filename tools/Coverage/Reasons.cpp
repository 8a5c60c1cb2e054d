/*
 * Reads the reasons file into Reason entries, then judges each entry against the runs of the
 * images and the current source text. ParseReasons keeps one flag, wantText. Each entry line sets
 * it, and the very next line must give that entry's "=" text, so an entry and its text line always
 * come as a pair. Judge takes the parsed vector and checks, in order, the file, the range, the
 * text and the runs, stopping at the first stale cause. It stores pointers into that vector in
 * answered, so the vector must outlive the Judgement.
 */
#include "Reasons.h"

#include <cerrno>
#include <cstdlib>

namespace coverage_report {
namespace {

// Strips spaces, tabs and carriage returns from both ends, and gives "" for an empty or all-blank
// line. For example, "  ab \r" has first=2 and last=3, giving a length of 2 and the result "ab".
std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Accepts 1 to 9 decimal digits only, so strtoul cannot overflow and the value fits uint32_t;
// signs, spaces and empty text are refused. Zero is refused because lines count from 1; "007"
// gives 7.
bool LineNumber(const std::string &text, uint32_t &value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return value != 0;
}

} // namespace

// Gives the same spellings ParseReasons accepts as kinds; "?" is reached only by a value outside
// the three enumerators.
const char *KindName(ReasonKind kind) {
  switch (kind) {
  case ReasonKind::Unreachable:
    return "unreachable";
  case ReasonKind::Compiler:
    return "compiler";
  case ReasonKind::Native:
    return "native";
  }
  return "?";
}

std::vector<Reason> ParseReasons(std::istream &in, const std::string &name) {
  std::vector<Reason> reasons;
  std::string line;
  // Holds the 1-based line just read; fail captures it by reference, so every message names the
  // line being parsed when it throws.
  size_t number = 0;
  bool wantText = false;
  auto fail = [&](const std::string &fault) {
    throw ReasonsError(name + ":" + std::to_string(number) + ": " + fault);
  };
  while (std::getline(in, line)) {
    number++;
    const std::string trimmed = Trimmed(line);
    if (wantText) {
      // This check comes before the blank and '#' skip, so a blank or comment line between an
      // entry and its "=" line fails here.
      if (trimmed.rfind("=", 0) != 0) {
        fail("an entry's second line is '  = <the text of its first line>'");
      }
      reasons.back().text = Trimmed(trimmed.substr(1));
      wantText = false;
      continue;
    }
    if (trimmed.empty() || trimmed[0] == '#') {
      continue;
    }
    // Here trimmed is non-empty, so line[0] exists; an indented line that is not an expected "="
    // line is refused.
    if (line[0] == ' ' || line[0] == '\t') {
      fail("an entry starts at the line's start: '<file>:<line>[-<last>] <kind> <why>'");
    }
    Reason reason;
    reason.at = number;
    const size_t space = trimmed.find(' ');
    const std::string place = trimmed.substr(0, space);
    // rfind keeps any earlier ':' in the file name. For example, "Library/A.c:12-15 native why"
    // gives file "Library/A.c" and range "12-15"; colon 0 means an empty file name.
    const size_t colon = place.rfind(':');
    if (space == std::string::npos || colon == std::string::npos || colon == 0) {
      fail("an entry is '<file>:<line>[-<last>] <kind> <why>'");
    }
    reason.file = place.substr(0, colon);
    const std::string range = place.substr(colon + 1);
    const size_t dash = range.find('-');
    // With no dash, the whole range is parsed into both first and last, so "12" gives 12-12.
    // "15-12" fails on last<first, and "12-" fails on its empty second part.
    if (!LineNumber(range.substr(0, dash), reason.first) ||
        !LineNumber(dash == std::string::npos ? range.substr(0, dash) : range.substr(dash + 1),
                    reason.last) ||
        reason.last < reason.first) {
      fail("'" + range + "' is not a line or a range of lines (12, 12-15)");
    }
    const std::string rest = Trimmed(trimmed.substr(space));
    const size_t end = rest.find(' ');
    const std::string kind = rest.substr(0, end);
    if (kind == "unreachable") {
      reason.kind = ReasonKind::Unreachable;
    } else if (kind == "compiler") {
      reason.kind = ReasonKind::Compiler;
    } else if (kind == "native") {
      reason.kind = ReasonKind::Native;
    } else {
      fail("'" + kind + "' is not a kind (unreachable, compiler, native)");
    }
    // The reason is everything after the kind, trimmed, so extra spaces between words of the entry
    // do not matter.
    reason.why = end == std::string::npos ? "" : Trimmed(rest.substr(end));
    if (reason.why.empty()) {
      fail("the entry says no reason after its kind");
    }
    reasons.push_back(std::move(reason));
    // Set only after the push, so the next line's text lands in reasons.back().
    wantText = true;
  }
  // Input that ends between an entry and its "=" line fails; number is then the count of lines
  // read.
  if (wantText) {
    fail("the last entry has no second line '  = <the text of its first line>'");
  }
  return reasons;
}

Judgement Judge(const std::vector<Reason> &reasons, const std::string &name, const LineRuns &lines,
                const std::map<std::string, std::vector<std::string>> &sources) {
  Judgement judgement;
  for (const Reason &reason : reasons) {
    // Gives the label of every stale message for this reason, for example "reasons:7:
    // Library/A.c:12-15".
    const std::string entry = name + ":" + std::to_string(reason.at) + ": " + reason.file + ":" +
                              std::to_string(reason.first) +
                              (reason.last != reason.first ? "-" + std::to_string(reason.last) : "");
    auto stale = [&](const std::string &why) { judgement.stale.push_back(entry + ": " + why); };
    const auto source = sources.find(reason.file);
    if (source == sources.end()) {
      stale("no such file");
      continue;
    }
    // This size check guards the indexing below: first is at least 1 and at most last, so first-1
    // is a valid index once last fits the file.
    if (reason.last > source->second.size()) {
      stale("the file has " + std::to_string(source->second.size()) + " lines");
      continue;
    }
    // Both sides are trimmed, so a change of indentation alone does not make an entry stale.
    if (Trimmed(source->second[reason.first - 1]) != reason.text) {
      stale("line " + std::to_string(reason.first) + " is now '" + Trimmed(source->second[reason.first - 1]) +
            "', not '" + reason.text + "'");
      continue;
    }
    std::vector<uint32_t> ran, missed;
    for (uint32_t line = reason.first; line <= reason.last; line++) {
      // Lines absent from LineRuns carry no code, so they go into neither list; ran gets nonzero
      // runs and missed gets zero runs.
      const auto found = lines.find({reason.file, line});
      if (found != lines.end()) {
        (found->second != 0 ? ran : missed).push_back(line);
      }
    }
    if (!ran.empty()) {
      std::string which;
      for (uint32_t line : ran) {
        which += (which.empty() ? "" : ", ") + std::to_string(line);
      }
      stale((ran.size() == 1 ? "line " : "lines ") + which + " ran on the images");
      continue;
    }
    if (missed.empty()) {
      stale("no line of it has code on the images");
      continue;
    }
    for (uint32_t line : missed) {
      // emplace keeps the first reason to claim a line, and a later overlapping reason is stale
      // for that line. The loop goes on, though, so that later reason still answers its other
      // missed lines and can be stale several times.
      const auto [at, fresh] = judgement.answered.emplace(SourceLine{reason.file, line}, &reason);
      if (!fresh) {
        stale("line " + std::to_string(line) + " is answered already at " + name + ":" +
              std::to_string(at->second->at));
      }
    }
  }
  return judgement;
}

} // namespace coverage_report
