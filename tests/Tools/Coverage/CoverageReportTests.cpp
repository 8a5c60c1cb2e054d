// The coverage report's pieces on small fixtures: stretches that ran laid over the rows of
// a line table, the reasons and their staleness, the table and the tracefile.
#include <gtest/gtest.h>

#include <sstream>

#include "LineCoverage.h"
#include "LineTable.h"
#include "Reasons.h"
#include "Report.h"

namespace {

using namespace coverage_report;

// Files of the fixture pass under their own names; "skip.h" stands for a file outside
// Platform/ and Library/.
std::optional<std::string> Fixture(const std::string &file) {
  // This is the source filter passed to AddImageLines: it returns the name to report, or nullopt
  // to drop the row. So the skip.h row at 0x1014 never appears in any expected result, though it
  // overlaps b:7's row.
  return file == "skip.h" ? std::nullopt : std::optional<std::string>(file);
}

// A function of 0x20 bytes at 0x1000, its rows:
//   0x1000 a:1   0x1004 a:2   0x1008 a:3 (no byte: shares 0x1008 with the next row)
//   0x1008 a:4   0x1010 b:7   0x1018 a:2   (0x1020 ends the sequence)
// and a row of a function the linker removed, at 0x10 (outside the code).
const std::vector<LineSpan> kRows = {
    {0x1000, 0x1004, "a", 1},      {0x1004, 0x1008, "a", 2}, {0x1008, 0x1008, "a", 3},
    {0x1008, 0x1010, "a", 4},      {0x1010, 0x1018, "b", 7}, {0x1018, 0x1020, "a", 2},
    {0x1014, 0x1018, "skip.h", 9}, {0x10, 0x20, "a", 50},
};
// The row for a:50 at 0x10 lies outside this range, and no expected LineRuns contains it, so rows
// outside the code are not reported.
const std::vector<AddressRange> kCode = {{0x1000, 0x1020}};

// The cases write ran stretches as {start, end, count}. The "last byte" case shows the end is
// exclusive: {0x1017, 0x1018} falls inside b:7's row, which ends at 0x1018.
struct MappingCase {
  const char *name;
  std::vector<RanRange> ran;
  LineRuns expected;
};

// Worked case "a line of two rows": a:2's first row gets 2, and its row at 0x1018 gets 9 + 1 = 10
// from two overlapping stretches. Stretches over one row add, and the line takes its busiest row,
// 10. The empty row a:3 at 0x1008 runs whenever a:4's first byte does.
TEST(LineMapping, ALineRanWhenAnInstructionOfOneOfItsRowsRan) {
  const std::vector<MappingCase> cases = {
      {"nothing ran: every row in the code is an instrumented line",
       {},
       {{{"a", 1}, 0}, {{"a", 2}, 0}, {{"a", 3}, 0}, {{"a", 4}, 0}, {{"b", 7}, 0}}},
      {"a block over the first two rows",
       {{0x1000, 0x1008, 5}},
       {{{"a", 1}, 5}, {{"a", 2}, 5}, {{"a", 3}, 0}, {{"a", 4}, 0}, {{"b", 7}, 0}}},
      {"an instruction at 0x1008: the row with no byte of its own ran with it",
       {{0x1008, 0x100A, 1}},
       {{{"a", 1}, 0}, {{"a", 2}, 0}, {{"a", 3}, 1}, {{"a", 4}, 1}, {{"b", 7}, 0}}},
      {"a stretch ending where a row starts leaves that row",
       {{0x1004, 0x1008, 2}},
       {{{"a", 1}, 0}, {{"a", 2}, 2}, {{"a", 3}, 0}, {{"a", 4}, 0}, {{"b", 7}, 0}}},
      {"a line of two rows: the row that ran most counts",
       {{0x1004, 0x1008, 2}, {0x1018, 0x1020, 9}, {0x1018, 0x101C, 1}},
       {{{"a", 1}, 0}, {{"a", 2}, 10}, {{"a", 3}, 0}, {{"a", 4}, 0}, {{"b", 7}, 0}}},
      {"the last byte of a row",
       {{0x1017, 0x1018, 1}},
       {{{"a", 1}, 0}, {{"a", 2}, 0}, {{"a", 3}, 0}, {{"a", 4}, 0}, {{"b", 7}, 1}}},
  };
  // AddImageLines adds into the map it is given, so each case starts from an empty one.
  for (const MappingCase &test : cases) {
    SCOPED_TRACE(test.name);
    LineRuns lines;
    AddImageLines(kRows, kCode, test.ran, Fixture, lines);
    EXPECT_EQ(lines, test.expected);
  }
}

// Across images the runs of a shared line are summed: a:1 gets 3 + 4 = 7. This differs from two
// rows in one image, where the larger count wins. b:7 stays at 0 because the first image
// instruments it.
TEST(LineMapping, ImagesThatShareALineAddTheirRuns) {
  LineRuns lines;
  AddImageLines(kRows, kCode, {{0x1000, 0x1004, 3}}, Fixture, lines);
  AddImageLines({{0x2000, 0x2002, "a", 1}, {0x2002, 0x2004, "c", 1}}, {{0x2000, 0x2004}},
                {{0x2000, 0x2004, 4}}, Fixture, lines);
  EXPECT_EQ(lines.at({"a", 1}), 7u);
  EXPECT_EQ(lines.at({"c", 1}), 4u);
  EXPECT_EQ(lines.at({"b", 7}), 0u);
}

// Paths are reported relative to the root, only under Platform/ or Library/. A trailing slash on
// the root and ".." segments are normalised away; a path outside the root, or under another
// folder, gives nullopt.
TEST(LineMapping, OnlyFilesOfPlatformAndLibraryUnderTheRootAreReported) {
  EXPECT_EQ(ReportedSource("/src", "/src/Platform/M/M.cpp"), "Platform/M/M.cpp");
  EXPECT_EQ(ReportedSource("/src/", "/src/Library/U/../U/U.cpp"), "Library/U/U.cpp");
  EXPECT_EQ(ReportedSource("/src", "/src/Include/Base.h"), std::nullopt);
  EXPECT_EQ(ReportedSource("/src", "/other/Platform/M/M.cpp"), std::nullopt);
  EXPECT_EQ(ReportedSource("/src", "/usr/lib/llvm-14/lib/clang/14.0.6/include/stddef.h"), std::nullopt);
}

// The shipped image carries no line table, and reading one throws a runtime_error naming the file.
// The copy of the same module under debug/ yields rows.
TEST(LineTable, AnImageWithoutItsDebugInformationIsRefused) {
  try {
    ReadLineTable(FW_IA32_IMAGES "/RebootLoopPei.efi");
    FAIL() << "read a line table from the shipped image";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find("RebootLoopPei.efi: no line table"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(ReadLineTable(FW_IA32_IMAGES "/debug/RebootLoopPei.efi").empty());
}

// --- Reasons ----------------------------------------------------------------------------

std::vector<Reason> Parse(const std::string &text) {
  // The stream name "reasons" prefixes every parse error and every stale message, as "reasons:N:".
  std::istringstream in(text);
  return ParseReasons(in, "reasons");
}

// The entry form exercised here is "file:first[-last] kind why", followed by a line starting "  =
// " that holds the source text with surrounding spaces trimmed. Comment and blank lines are
// skipped. A single line number sets both first and last, and at is the entry's own line in the
// text (3 here).
TEST(Reasons, EntriesParseAndMalformedOnesAreRefusedWithTheirLine) {
  const std::vector<Reason> reasons = Parse("# comment\n"
                                            "\n"
                                            "Platform/M/M.cpp:12-14 unreachable the BMC always answers\n"
                                            "  = if (Status != EFI_SUCCESS) {\n"
                                            "Library/U/U.cpp:3 native only the host tests fail the pool\n"
                                            "  =   return NULL;  \n");
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].file, "Platform/M/M.cpp");
  EXPECT_EQ(reasons[0].first, 12u);
  EXPECT_EQ(reasons[0].last, 14u);
  EXPECT_EQ(reasons[0].kind, ReasonKind::Unreachable);
  EXPECT_EQ(reasons[0].why, "the BMC always answers");
  EXPECT_EQ(reasons[0].text, "if (Status != EFI_SUCCESS) {");
  EXPECT_EQ(reasons[0].at, 3u);
  EXPECT_EQ(reasons[1].last, 3u);
  EXPECT_EQ(reasons[1].kind, ReasonKind::Native);
  EXPECT_EQ(reasons[1].text, "return NULL;");

  // Each malformed text must throw ReasonsError with a message that begins with the expected text;
  // rfind at position 0 is a prefix test. The number after "reasons:" is the line at fault.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"a.cpp:3 unreachable why\n", "reasons:1: the last entry has no second line"},
      {"a.cpp:3 unreachable why\nb.cpp:4 native why\n", "reasons:2: an entry's second line"},
      {"a.cpp:3 sometimes why\n  = x\n", "reasons:1: 'sometimes' is not a kind"},
      {"a.cpp:3 native\n  = x\n", "reasons:1: the entry says no reason"},
      {"a.cpp:0 native why\n  = x\n", "reasons:1: '0' is not a line"},
      {"a.cpp:5-4 native why\n  = x\n", "reasons:1: '5-4' is not a line"},
      {"a.cpp:x native why\n  = x\n", "reasons:1: 'x' is not a line"},
      {"a.cpp native why\n  = x\n", "reasons:1: an entry is"},
      {"  = x\n", "reasons:1: an entry starts at the line's start"},
  };
  for (const auto &[text, fault] : refused) {
    SCOPED_TRACE(text);
    try {
      Parse(text);
      ADD_FAILURE() << "parsed";
    } catch (const ReasonsError &error) {
      EXPECT_EQ(std::string(error.what()).rfind(fault, 0), 0u) << error.what();
    }
  }
}

struct JudgeCase {
  const char *name;
  std::string reasons;
  std::vector<uint32_t> answered; // lines of a.cpp
  std::string stale;              // what the one stale entry says after "reasons:1: ", or empty
};

TEST(Reasons, AReasonAnswersLinesThatDidNotRunAndIsStaleOnceItNoLongerMatches) {
  // a.cpp: line 2 ran; 3 and 5 are instrumented and did not run; 4 has no code.
  const LineRuns lines = {{{"a.cpp", 2}, 1}, {{"a.cpp", 3}, 0}, {{"a.cpp", 5}, 0}};
  const std::map<std::string, std::vector<std::string>> sources = {
      {"a.cpp", {"int f() {", "  x();", "  if (y) {", "  // comment", "    z();", "}"}}};
  const std::vector<JudgeCase> cases = {
      {"a range with a line without code",
       "a.cpp:3-5 unreachable y is never set\n  = if (y) {\n",
       {3, 5},
       ""},
      {"one line", "a.cpp:5 native z fails\n  = z();\n", {5}, ""},
      {"a line that ran", "a.cpp:2-3 unreachable x\n  = x();\n", {}, "a.cpp:2-3: line 2 ran on the images"},
      {"the file changed under it",
       "a.cpp:3 unreachable y\n  = if (y || w) {\n",
       {},
       "a.cpp:3: line 3 is now 'if (y) {', not 'if (y || w) {'"},
      {"no code left", "a.cpp:4 compiler gone\n  = // comment\n", {}, "a.cpp:4: no line of it has code"},
      {"past the file's end", "a.cpp:6-9 unreachable y\n  = }\n", {}, "a.cpp:6-9: the file has 6 lines"},
      {"no such file", "b.cpp:1 unreachable y\n  = x\n", {}, "b.cpp:1: no such file"},
      {"a line answered twice",
       "a.cpp:3 native y\n  = if (y) {\na.cpp:3-5 unreachable y\n  = if (y) {\n",
       {3, 5},
       "a.cpp:3-5: line 3 is answered already at reasons:1"},
  };
  for (const JudgeCase &test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<Reason> reasons = Parse(test.reasons);
    const Judgement judgement = Judge(reasons, "reasons", lines, sources);
    // Only line numbers are compared, since every case concerns a.cpp.
    std::vector<uint32_t> answered;
    for (const auto &[line, reason] : judgement.answered) {
      answered.push_back(line.line);
    }
    EXPECT_EQ(answered, test.answered);
    if (test.stale.empty()) {
      EXPECT_TRUE(judgement.stale.empty()) << judgement.stale.front();
    } else {
      ASSERT_EQ(judgement.stale.size(), 1u);
      EXPECT_NE(judgement.stale[0].find(test.stale), std::string::npos) << judgement.stale[0];
    }
  }
}

// --- The table and the tracefile --------------------------------------------------------

TEST(Report, TheTableCountsEachUnitAndEachFolderAndTheTracefileEachLine) {
  const LineRuns lines = {
      {{"Library/U/U.cpp", 1}, 2},  {{"Library/U/U.cpp", 2}, 0},  {{"Platform/M/M.cpp", 4}, 1},
      {{"Platform/M/M.cpp", 5}, 0}, {{"Platform/M/M.cpp", 6}, 0}, {{"Platform/N/N.cpp", 1}, 3},
  };
  const std::vector<Reason> reasons = Parse("Platform/M/M.cpp:5 unreachable never\n  = five\n");
  const Judgement judgement =
      Judge(reasons, "reasons", lines, {{"Platform/M/M.cpp", {"1", "2", "3", "4", "five", "6"}}});
  const std::vector<UnitRow> rows =
      Tabulate({"Platform/M", "Platform/N", "Library/E", "Library/U"}, lines, judgement);
  ASSERT_EQ(rows.size(), 6u);
  auto row = [&](size_t i) {
    return std::vector<size_t>{rows[i].lines, rows[i].hit, rows[i].answered, rows[i].missed};
  };
  EXPECT_EQ(rows[0].unit, "Platform/M");
  EXPECT_EQ(row(0), (std::vector<size_t>{3, 1, 1, 1}));
  EXPECT_EQ(row(1), (std::vector<size_t>{1, 1, 0, 0}));
  EXPECT_EQ(rows[2].unit, "Platform/");
  // The Platform/ total sums M and N: 3 + 1 lines, 1 + 1 hit.
  EXPECT_EQ(row(2), (std::vector<size_t>{4, 2, 1, 1}));
  EXPECT_EQ(rows[3].unit, "Library/E");
  EXPECT_EQ(row(3), (std::vector<size_t>{0, 0, 0, 0})) << "a unit the images do not link is named too";
  EXPECT_EQ(row(5), (std::vector<size_t>{2, 1, 0, 1}));

  std::ostringstream table;
  PrintTable(table, rows);
  // The printed order is hit, lines, percentage, answered, missed, where 33.3% is 1 hit of 3
  // lines. A unit with no lines prints "-" instead of dividing by zero.
  EXPECT_NE(table.str().find("Platform/M                1      3   33.3%         1       1\n"),
            std::string::npos)
      << table.str();
  EXPECT_NE(table.str().find("Library/E                 0      0       -         0       0\n"),
            std::string::npos)
      << table.str();

  std::ostringstream lcov;
  WriteLcov(lcov, "/src", lines);
  EXPECT_EQ(lcov.str(), "TN:\n"
                        "SF:/src/Library/U/U.cpp\nDA:1,2\nDA:2,0\nLF:2\nLH:1\nend_of_record\n"
                        "SF:/src/Platform/M/M.cpp\nDA:4,1\nDA:5,0\nDA:6,0\nLF:3\nLH:1\nend_of_record\n"
                        "SF:/src/Platform/N/N.cpp\nDA:1,3\nLF:1\nLH:1\nend_of_record\n");
}

} // namespace
