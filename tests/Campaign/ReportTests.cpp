// The picture of a campaign as a file: well-formed and escaped whatever the modules
// printed, a legend that names every colour drawn and only those, columns that merge
// past the limit without losing a count, an answer or a halt, and the file names that
// choose the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Report.h"

namespace {

using campaign::BootSummary;
using campaign::CampaignReport;
using campaign::ReportFormat;
using Ending = BootSummary::Ending;

// A reset boot that stopped at "before-memory", its line naming the kind and the module. The
// counter word is passed as it stands, so callers set bit 15 themselves: 0x8001 is boot 1 of a
// started run.
BootSummary Reset(uint64_t boot, const std::string &kind, const std::string &module, uint16_t word) {
  BootSummary summary;
  summary.boot = boot;
  summary.ending = Ending::Reset;
  summary.resetKind = kind;
  summary.module = module;
  summary.point = "before-memory";
  summary.counterWord = word;
  summary.line = "boot " + std::to_string(boot) + ": reset " + kind + " by " + module;
  return summary;
}

// A boot with any other ending. The failure is empty unless given, and kind, module and counter
// word are left at BootSummary's defaults.
BootSummary Ended(uint64_t boot, Ending ending, const std::string &failure = "") {
  BootSummary summary;
  summary.boot = boot;
  summary.ending = ending;
  summary.failure = failure;
  summary.line = "boot " + std::to_string(boot) + ": ended";
  return summary;
}

// Whether the & at text[at] starts an entity: &lt; &gt; &amp; &quot; &apos; or a
// character reference.
bool IsEntity(std::string_view text, size_t at) {
  // The name runs only to the first ';' after the &, so "&lt x;" yields the name "lt x" and is
  // refused. An & with no ';' after it is never an entity.
  const size_t end = text.find(';', at);
  if (end == std::string_view::npos) {
    return false;
  }
  const std::string_view name = text.substr(at + 1, end - at - 1);
  if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") {
    return true;
  }
  // With "#x1F" the name is hex and the digits are "1F", so it is an entity. With "x12" the digits
  // are "12", but the name does not start with '#', so it is not. "#x" alone leaves no digits and
  // fails.
  const bool hex = name.substr(0, 2) == "#x";
  const std::string_view digits = name.substr(hex ? 2 : 1);
  return name.substr(0, 1) == "#" && !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [&](char c) {
           return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                      : std::isdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// What makes the text not well-formed XML (with no markup in text or attribute values
// beyond entities, and no bytes that are not UTF-8 characters of XML); empty when it
// is.
std::string XmlProblem(std::string_view text) {
  // The first pass checks only the encoding, so an error points at the first bad byte. The length
  // comes from the lead byte. 0x80 to 0xC1 and anything from 0xF5 give length 0, and a lead byte
  // whose sequence would run past the end fails too.
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    size_t length = byte < 0x80                    ? 1
                    : byte >= 0xC2 && byte <= 0xDF ? 2
                    : byte >= 0xE0 && byte <= 0xEF ? 3
                    : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) {
      return "not UTF-8 at byte " + std::to_string(at);
    }
    for (size_t k = 1; k < length; k++) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
        return "not UTF-8 at byte " + std::to_string(at);
      }
    }
    // This is checked on lead bytes only; continuation bytes are all 0x80 or more. Tab and
    // carriage return are refused here; newline is the only control that passes.
    if (byte < 0x20 && byte != '\n') {
      return "a control character at byte " + std::to_string(at);
    }
    at += length;
  }
  // open is the stack of unclosed element names. roots counts the elements begun while the stack
  // is empty, so two top-level siblings give 2.
  std::vector<std::string> open;
  size_t roots = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '<') {
      if (text[at] == '>') {
        return "a bare > at byte " + std::to_string(at);
      }
      if (text[at] == '&' && !IsEntity(text, at)) {
        return "a bare & at byte " + std::to_string(at);
      }
      // Between elements only spaces and newlines may stand outside the root; any other character
      // must be inside it.
      if (open.empty() && text[at] != '\n' && text[at] != ' ') {
        return "text outside the root at byte " + std::to_string(at);
      }
      at++;
      continue;
    }
    // Only a declaration at byte 0 is skipped. "<?xml" anywhere else fails below as a < that
    // starts no tag, since '?' is not a name character.
    if (text.substr(at, 5) == "<?xml" && at == 0) {
      at = text.find("?>", at) + 2;
      continue;
    }
    const bool closing = text.substr(at, 2) == "</";
    size_t name = at + (closing ? 2 : 1);
    size_t end = name;
    // Names take only letters, digits and '-'. So "<!DOCTYPE" or a comment fails, and an HTML page
    // can be checked only in pieces.
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
      end++;
    }
    if (end == name) {
      return "a < that starts no tag at byte " + std::to_string(at);
    }
    const std::string tag(text.substr(name, end - name));
    // The attributes: name="value", the value without < and with & only in entities.
    while (end < text.size() && text[end] != '>' && text[end] != '/') {
      // Spaces between attributes are skipped. Anything else must be name="value". A closing tag
      // may carry nothing but spaces before its '>'.
      if (text[end] == ' ') {
        end++;
        continue;
      }
      const size_t equals = text.find('=', end);
      if (closing || equals == std::string_view::npos || equals + 1 >= text.size() ||
          text[equals + 1] != '"') {
        return "a malformed attribute in <" + tag + "> at byte " + std::to_string(end);
      }
      const size_t close = text.find('"', equals + 2);
      if (close == std::string_view::npos) {
        return "an unclosed attribute in <" + tag + ">";
      }
      for (size_t k = equals + 2; k < close; k++) {
        if (text[k] == '<' || (text[k] == '&' && !IsEntity(text, k))) {
          return "markup in an attribute of <" + tag + "> at byte " + std::to_string(k);
        }
      }
      end = close + 1;
    }
    // A self-closing tag can count as a root but never goes on the stack, so it needs no closing
    // tag.
    const bool empty = end < text.size() && text[end] == '/';
    if (empty) {
      end++;
    }
    if (end >= text.size() || text[end] != '>') {
      return "an unclosed tag <" + tag + ">";
    }
    if (closing) {
      // For "<a><b></a>", the top of the stack at </a> is b, giving "</a> closes <b>".
      if (open.empty() || open.back() != tag) {
        return "</" + tag + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
      }
      open.pop_back();
    } else if (!empty) {
      roots += open.empty() ? 1 : 0;
      open.push_back(tag);
    } else {
      roots += open.empty() ? 1 : 0;
    }
    at = end + 1;
  }
  if (!open.empty()) {
    return "<" + open.back() + "> is never closed";
  }
  // Text with no element at all gives "0 root elements".
  return roots == 1 ? "" : std::to_string(roots) + " root elements";
}

// The SVG of a rendered file: the whole of an .svg, the element inside the page.
std::string SvgOf(const std::string &file) {
  // Both searches take the first match. This relies on any "</svg>" in escaped text no longer
  // reading as a tag. In an HTML page it cuts out the one svg element. If either end is missing,
  // the result is empty.
  const size_t start = file.find("<svg");
  const size_t end = file.find("</svg>");
  if (start == std::string::npos || end == std::string::npos) {
    return "";
  }
  return file.substr(start, end + 6 - start);
}

// The group of the SVG with this class, from its tag to the end of the picture when it
// is the last.
std::string Group(const std::string &svg, const std::string &name) {
  // Only the first group with this class is found, and the class must come right after "<g ".
  const size_t start = svg.find("<g class=\"" + name + "\"");
  if (start == std::string::npos) {
    return "";
  }
  // Groups nest: its end is where as many </g> have closed as <g opened.
  int depth = 0;
  // The depth starts at 0 and the group's own tag makes it 1. A group never balanced by its </g>
  // gives an empty string.
  for (size_t at = start; at < svg.size(); at++) {
    if (svg.compare(at, 3, "<g ") == 0 || svg.compare(at, 3, "<g>") == 0) {
      depth++;
    } else if (svg.compare(at, 4, "</g>") == 0 && --depth == 0) {
      return svg.substr(start, at + 4 - start);
    }
  }
  return "";
}

// Each search resumes one byte past the last match, so matches may overlap: "aa" occurs three
// times in "aaaa".
size_t Occurrences(const std::string &text, const std::string &piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    count++;
  }
  return count;
}

// The colours given as fill="#RRGGBB" or stroke="#RRGGBB" in a piece of the SVG, in
// order.
std::vector<std::string> Colours(const std::string &piece, bool strokes = true) {
  // Fills and strokes are gathered in two passes and then sorted by offset, which restores
  // document order.
  std::vector<std::pair<size_t, std::string>> found;
  for (const char *attribute : {"fill=\"#", "stroke=\"#"}) {
    if (!strokes && attribute[0] == 's') {
      continue;
    }
    // skip is the attribute's length less one, so the seven bytes taken start at the '#':
    // "#RRGGBB".
    const size_t skip = std::string(attribute).size() - 1;
    for (size_t at = piece.find(attribute); at != std::string::npos; at = piece.find(attribute, at + 1)) {
      found.emplace_back(at, piece.substr(at + skip, 7));
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> colours;
  for (const auto &[at, colour] : found) {
    colours.push_back(colour);
  }
  return colours;
}

// The legend's entries: their words and the colour of their mark (white aside).
std::map<std::string, std::string> Legend(const std::string &svg) {
  // An entry's body runs only to its first "</g>", so an entry with a group inside would be cut
  // short.
  std::map<std::string, std::string> entries;
  const std::string legend = Group(svg, "legend");
  const std::string open = "<g class=\"legend-entry\">";
  for (size_t at = legend.find(open); at != std::string::npos; at = legend.find(open, at + 1)) {
    const std::string body = legend.substr(at, legend.find("</g>", at) - at);
    // The words: the entry's last text.
    const size_t close = body.rfind("</text>");
    // The words are found by going back from the last "</text>" to the '>' before it, which is the
    // end of that text element's opening tag.
    const size_t start = body.rfind('>', close) + 1;
    const std::string words = body.substr(start, close - start);
    // The first colour that is not white wins. An entry drawn only in white gets no map entry.
    // Repeated words keep the last entry's colour.
    for (const std::string &colour : Colours(body)) {
      if (colour != "#FFFFFF") {
        entries[words] = colour;
        break;
      }
    }
  }
  return entries;
}

// The fill colours a group draws with.
std::set<std::string> Fills(const std::string &group) {
  // Strokes are left out. The set drops order and repeats, so a group is compared only by which
  // fills it uses.
  const std::vector<std::string> colours = Colours(group, false);
  return std::set<std::string>(colours.begin(), colours.end());
}

// Hostile text enters through every field the report shows: header, reset lines, a returned
// reset's kind and module, prompt keys, a halt reason and the closing text. Both formats must then
// parse and hold only escaped forms.
TEST(Report, EveryTextIsEscapedAndThePictureWellFormed) {
  // Text from every place a module's or the operator's bytes reach: markup, quotes,
  // bytes that are not UTF-8, control characters, a line far too long, cut inside
  // two-byte characters.
  const std::string hostile = "<script>alert(1)</script>&\"'\xFF\xFE\xC3(\x01\x1B[31m";
  // The header ends in a lead byte that calls for three bytes but is followed by only one
  // continuation, so its last character is cut short.
  CampaignReport report("campaign: <b>header</b> & \"quotes\" \xE2\x82");
  BootSummary reset = Reset(1, "cold", "RebootLoopPei", 0x8001);
  reset.line = "boot 1: " + hostile;
  reset.returnedResets.push_back({"warm&<", "Mod\"ule>"});
  report.Add(reset);
  BootSummary odd = Reset(2, "<odd>", "Evil&Module", 0x8002);
  // 50000 bytes, though the file must stay under 40000 and show no run of 1000 'x', so the report
  // has to cut this line.
  odd.line = "boot 2: Evil&Module " + std::string(50000, 'x');
  report.Add(odd);
  BootSummary prompt = Ended(3, Ending::OsHandoff);
  prompt.answers = {{"<F1>", false}, {"&G", true}};
  // 400 two-byte characters, 800 bytes. A cut that fell between the two bytes of one would leave a
  // lone lead byte, which XmlProblem reports.
  for (int k = 0; k < 400; k++) {
    prompt.line += "\xC3\xA9";
  }
  report.Add(prompt);
  BootSummary halt = Ended(4, Ending::Halted, "ASSERT " + hostile);
  halt.line = hostile;
  report.Add(halt);
  // The closing text holds "</svg>". Left unescaped, it would end SvgOf's cut early and break the
  // parse.
  report.End("campaign: 4 boots & </svg> " + hostile);

  for (const ReportFormat format : {ReportFormat::Svg, ReportFormat::Html}) {
    SCOPED_TRACE(format == ReportFormat::Svg ? "svg" : "html");
    const std::string file = report.Render(format);
    const std::string svg = SvgOf(file);
    ASSERT_FALSE(svg.empty()) << file;
    // An .svg file is checked whole. An HTML page is checked on its svg element and, below, its
    // table, since XmlProblem cannot read a doctype.
    EXPECT_EQ(XmlProblem(format == ReportFormat::Svg ? file : svg), "");
    EXPECT_EQ(file.find("<script"), std::string::npos);
    EXPECT_EQ(file.find("<b>"), std::string::npos);
    // After the quotes, each byte that is not UTF-8 and each control becomes one U+FFFD, while the
    // printable bytes between them pass through.
    EXPECT_NE(
        svg.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&apos;\uFFFD\uFFFD\uFFFD(\uFFFD\uFFFD[31m"),
        std::string::npos)
        << "the line in its tooltip, each byte that is not UTF-8 and each control as U+FFFD";
    EXPECT_NE(svg.find("&lt;F1&gt;"), std::string::npos);
    EXPECT_NE(svg.find("&amp;G"), std::string::npos);
    EXPECT_NE(svg.find("boot 2: Evil&amp;Module xxx"), std::string::npos);
    EXPECT_NE(svg.find("warm&amp;&lt; by Mod&quot;ule&gt; returned"), std::string::npos);
    EXPECT_EQ(svg.find(std::string(1000, 'x')), std::string::npos) << "a long line is cut";
    EXPECT_LT(file.size(), 40000u);
    if (format == ReportFormat::Svg) {
      EXPECT_EQ(
          file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"",
                     0),
          0u)
          << "standalone";
    } else {
      EXPECT_EQ(file.rfind("<!DOCTYPE html>", 0), 0u);
      EXPECT_EQ(XmlProblem(file.substr(file.find("<table"), file.find("</table>") + 8 - file.find("<table"))),
                "");
    }
    // Nothing outside the file: no link, no script, no font.
    for (const char *outside : {"href", "http:", "https:", "url(", "@import", "<script", "@font-face"}) {
      if (std::string(outside) == "http:") {
        EXPECT_EQ(Occurrences(file, outside), 1u) << "only the SVG namespace";
      } else {
        EXPECT_EQ(file.find(outside), std::string::npos) << outside;
      }
    }
  }
}

TEST(Report, TheLegendNamesEveryColourDrawnAndNoOther) {
  // A case gives the boots to draw, the legend entries it must show, and substrings that no
  // entry's words may contain.
  struct Case {
    const char *what;
    std::vector<BootSummary> boots;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  BootSummary handoff = Ended(3, Ending::OsHandoff);
  handoff.answers = {{"x", false}, {"G", true}};
  // These run-state records bring counter lines into the picture, which this case expects to find
  // in the legend as OuterCounter and TotalResetCounter.
  handoff.runState = BootSummary::RunState{3, 3, 0, 0, 0};
  BootSummary waiting = Ended(4, Ending::Waiting);
  waiting.runState = BootSummary::RunState{4, 4, 0, 1, 1};
  BootSummary returned = Reset(3, "warm", "RebootLoopPei", 0x8003);
  returned.returnedResets.push_back({"warm", "RebootLoopPei"});
  const Case cases[] = {
      {"every reset kind, by both modules",
       {Reset(1, "cold", "RebootLoopPei", 0x8001), Reset(2, "warm", "RebootLoopPei", 0x8002),
        Reset(3, "power-cycle", "RebootLoopDxe", 0x0000), Reset(4, "cpu-init", "RebootLoopDxe", 0x0000)},
       {"reset cold (1)", "reset warm (1)", "reset power-cycle (1)", "reset cpu-init (1)",
        "reset by RebootLoopPei (2)", "reset by RebootLoopDxe (2)", "run started (bit 15)"},
       {"OS hand-off", "halted", "failed", "waiting", "OuterCounter", "prompt", "returned", "another"}},
      {"a run with its record to the prompt, answered",
       {Reset(1, "cold", "RebootLoopDxe", 0), Reset(2, "cold", "RebootLoopDxe", 0), handoff, waiting},
       {"reset cold (2)", "reset by RebootLoopDxe (2)", "OS hand-off (1)", "waiting at the prompt (1)",
        "prompt answered (1)", "key taken", "key ignored", "OuterCounter", "TotalResetCounter"},
       {"warm", "RebootLoopPei", "halt", "fail", "run started", "returned"}},
      {"halts, failures, a reset that returned, kinds and modules the picture does not know",
       {Reset(1, "cold", "RebootLoopPei", 0x8001), Reset(2, "sideways", "SomeOtherDxe", 0x8002), returned,
        Ended(4, Ending::Halted, "ASSERT"), Ended(5, Ending::Failed, "hung")},
       {"reset cold (1)", "reset warm (1)", "reset of another kind (1)", "reset by another module (1)",
        "reset by RebootLoopPei (2)", "halted (1)", "failed (1)", "halt and its reason",
        "failure and its reason", "reset returned to the module (1)"},
       {"OS hand-off", "prompt", "key", "OuterCounter"}},
  };
  // Each name keeps its colour from one picture to the next, and no two share one.
  std::map<std::string, std::string> colours;
  // Each case renders its own report, but colours is shared across all three, so a name drawn in
  // two pictures is held to one colour.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CampaignReport report("campaign: legend");
    for (const BootSummary &boot : c.boots) {
      report.Add(boot);
    }
    const std::string svg = report.Render(ReportFormat::Svg);
    const std::map<std::string, std::string> legend = Legend(svg);
    for (const std::string &name : c.shown) {
      EXPECT_TRUE(legend.count(name)) << name << " in\n" << Group(svg, "legend");
    }
    // The absent words are matched as substrings: "halt" rules out both "halted (1)" and "halt and
    // its reason".
    for (const auto &[name, colour] : legend) {
      for (const std::string &absent : c.absent) {
        EXPECT_EQ(name.find(absent), std::string::npos) << name;
      }
    }
    // The timeline draws with the colours of the endings and modules in the legend,
    // every one of them.
    std::set<std::string> swatches;
    for (const auto &[name, colour] : legend) {
      // An ending or a module: its name and a count, "reset cold (2)".
      const size_t open = name.rfind(" (");
      const std::string count =
          open == std::string::npos ? "" : name.substr(open + 2, name.size() - open - 3);
      // Prompt and returned-reset entries carry counts but are kept out of the swatches. The
      // timeline's fills must equal the rest exactly.
      if (!count.empty() && std::all_of(count.begin(), count.end(), ::isdigit) && name.back() == ')' &&
          name.rfind("prompt", 0) != 0 && name.rfind("reset returned", 0) != 0) {
        swatches.insert(colour);
        const std::string bare = name.substr(0, open);
        // emplace keeps the first colour a name got. A later picture giving that name another
        // colour fails here.
        EXPECT_EQ(colours.emplace(bare, colour).first->second, colour) << bare;
      }
    }
    // Equal sets: no fill in the timeline lacks a legend entry, and no counted entry goes undrawn.
    EXPECT_EQ(Fills(Group(svg, "timeline")), swatches);
  }
  std::set<std::string> distinct;
  for (const auto &[name, colour] : colours) {
    EXPECT_TRUE(distinct.insert(colour).second) << name << " shares " << colour;
  }
  // Case one gives six names (four kinds, two modules). Case two adds OS hand-off and waiting at
  // the prompt. Case three adds another kind, another module, halted and failed: twelve in all.
  EXPECT_EQ(colours.size(), 12u) << "nine endings, three kinds of module";
}

// The numbers shown as the whole text of an element, in order.
std::vector<uint64_t> Numbers(const std::string &piece) {
  std::vector<uint64_t> numbers;
  // Each closing tag's text runs back to the '>' before it. A </g> right after an element gives
  // empty text and is skipped, as is "boot 12", which is not all digits.
  for (size_t close = piece.find("</"); close != std::string::npos; close = piece.find("</", close + 1)) {
    const size_t start = piece.rfind('>', close) + 1;
    const std::string text = piece.substr(start, close - start);
    if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit)) {
      numbers.push_back(std::stoull(text));
    }
  }
  return numbers;
}

// The values of an attribute in a piece of the SVG, in order.
std::vector<double> Values(const std::string &piece, const std::string &attribute) {
  std::vector<double> values;
  // The leading space keeps "cy" from matching when "y" is asked for. stod reads the number and
  // stops at the closing quote.
  const std::string key = " " + attribute + "=\"";
  for (size_t at = piece.find(key); at != std::string::npos; at = piece.find(key, at + 1)) {
    values.push_back(std::stod(piece.substr(at + key.size())));
  }
  return values;
}

// The tick labels of the counters' axis.
std::vector<uint64_t> CounterTicks(const std::string &svg) {
  return Numbers(Group(svg, "y-axis"));
}

TEST(Report, TheCounterWordIsDrawnAsItsCountWithTheRunStartedBitShaded) {
  CampaignReport report("campaign: counter");
  // The words 0x8001 to 0x8004 carry bit 15. A top tick of 4 rather than 32769 or more shows the
  // bit is masked off the count.
  for (uint16_t boot = 1; boot <= 4; boot++) {
    report.Add(Reset(boot, "cold", "RebootLoopPei", static_cast<uint16_t>(0x8000 | boot)));
  }
  report.Add(Ended(5, Ending::OsHandoff));
  const std::string svg = report.Render(ReportFormat::Svg);
  const std::vector<uint64_t> ticks = CounterTicks(svg);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(*std::max_element(ticks.begin(), ticks.end()), 4u) << "the count in the low 15 bits, up to 4";
  // The count's points: boot 4 at the top tick, the hand-off at 0.
  const std::vector<double> points = Values(Group(svg, "count"), "cy");
  const std::vector<double> grid = Values(Group(svg, "y-axis"), "y1");
  ASSERT_EQ(points.size(), 5u);
  ASSERT_FALSE(grid.empty());
  EXPECT_EQ(*std::min_element(points.begin(), points.end()), *std::min_element(grid.begin(), grid.end()));
  EXPECT_EQ(points.back(), *std::max_element(grid.begin(), grid.end()));
  // One shaded rect for each boot whose word has bit 15 set; the hand-off's word has none.
  EXPECT_EQ(Occurrences(Group(svg, "started"), "<rect"), 4u) << "the four boots of a started run";
  EXPECT_EQ(Group(svg, "outer"), "") << "no run-state record, no line for it";
}

// The counts the page's table gives, by the ending's name.
std::map<std::string, uint64_t> TableCounts(const std::string &page) {
  std::map<std::string, uint64_t> counts;
  const std::string cell = "<td class=\"count\">";
  for (size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) {
    // The name is the text of the cell before the count. Going back from the count cell, the
    // search finds that cell's closing "</t" and then the '>' that opens its text. A name seen
    // twice keeps its last count.
    const size_t nameEnd = page.rfind("</t", at);
    const size_t nameStart = page.rfind('>', nameEnd) + 1;
    counts[page.substr(nameStart, nameEnd - nameStart)] = std::stoull(page.substr(at + cell.size()));
  }
  return counts;
}

TEST(Report, PastTheColumnLimitNeighboursMergeKeepingCountsAnswersAndHalts) {
  // Four columns at most: 37 boots end as three columns of 16, 16 and 5.
  CampaignReport report("campaign: merged", 4);
  std::map<std::string, uint64_t> expected;
  for (uint64_t boot = 1; boot <= 37; boot++) {
    BootSummary summary;
    // Odd boots are cold and even ones warm, except for 3, 9, 20 and 33. That gives 16 cold, 17
    // warm, 2 hand-offs, 1 halt and 1 failure: 37 boots.
    if (boot == 3 || boot == 20) {
      summary = Ended(boot, Ending::OsHandoff);
      summary.answers = {{"F" + std::to_string(boot), false}, {"G", true}};
      expected["OS hand-off"]++;
    } else if (boot == 9) {
      summary = Ended(boot, Ending::Halted, "the first reason");
      expected["halted"]++;
    } else if (boot == 33) {
      summary = Ended(boot, Ending::Failed, "the second reason");
      expected["failed"]++;
    } else {
      const char *kind = boot % 2 ? "cold" : "warm";
      summary = Reset(boot, kind, "RebootLoopPei", static_cast<uint16_t>(0x8000 | boot));
      expected[std::string("reset ") + kind]++;
    }
    // The second field is twice the boot, so boot 37's record gives 74, which the axis must reach
    // while staying under 100.
    summary.runState =
        BootSummary::RunState{static_cast<uint32_t>(boot), static_cast<uint32_t>(boot * 2), 0, 1, 1};
    report.Add(summary);
    // The limit must hold after every Add, not only once all the boots are in.
    ASSERT_LE(report.Columns(), 4u) << "after boot " << boot;
  }
  EXPECT_EQ(report.Columns(), 3u);
  EXPECT_EQ(report.BootsPerColumn(), 16u);

  const std::string page = report.Render(ReportFormat::Html);
  const std::string svg = SvgOf(page);
  EXPECT_EQ(Occurrences(svg, "<g class=\"column\">"), 3u);
  for (const char *title :
       {"<title>boots 1\u201316 (16):", "<title>boots 17\u201332 (16):", "<title>boots 33\u201337 (5):"}) {
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  }
  // A column's tooltip names its last boot. Boot 37 is odd, so it is cold.
  EXPECT_NE(svg.find("last: boot 37: reset cold"), std::string::npos) << "a column's last boot";
  // The answers and halts of merged boots, each at its boot.
  for (const char *kept :
       {"<tspan class=\"ignored\"", ">F3</tspan>", ">F20</tspan>", "boot 9: the first reason",
        "boot 33: the second reason", "boot 20, at the prompt: F20 (ignored), G (taken)"}) {
    EXPECT_NE(svg.find(kept), std::string::npos) << kept;
  }
  // The counters' last values: the record of boot 37 tops the axis at 74.
  const std::vector<uint64_t> ticks = CounterTicks(svg);
  ASSERT_FALSE(ticks.empty());
  EXPECT_GE(*std::max_element(ticks.begin(), ticks.end()), 74u);
  EXPECT_LT(*std::max_element(ticks.begin(), ticks.end()), 100u);

  std::map<std::string, uint64_t> counts = TableCounts(page);
  for (const auto &[name, count] : expected) {
    EXPECT_EQ(counts[name], count) << name;
  }
  EXPECT_EQ(counts["all boots"], 37u);
  EXPECT_EQ(counts["prompts answered"], 2u);
}

TEST(Report, AColumnKeepsItsFirstEventsAndCountsTheOthers) {
  // Two columns of many prompts: each keeps the first few, the tooltips count the others,
  // and the totals stay exact.
  CampaignReport report("campaign: many prompts", 2);
  for (uint64_t boot = 1; boot <= 40; boot++) {
    BootSummary summary = Ended(boot, Ending::OsHandoff);
    summary.answers = {{"K" + std::to_string(boot), true}};
    report.Add(summary);
  }
  EXPECT_EQ(report.Columns(), 2u);
  const std::string page = report.Render(ReportFormat::Html);
  EXPECT_EQ(TableCounts(page)["prompts answered"], 40u);
  EXPECT_NE(page.find("prompt answered (40)"), std::string::npos);
  // Boots 1-32 and 33-40.
  for (const uint64_t boot : {1, 4, 33, 36}) {
    EXPECT_NE(page.find("boot " + std::to_string(boot) + ", at the prompt: K"), std::string::npos) << boot;
  }
  for (const uint64_t boot : {5, 32, 37, 40}) {
    EXPECT_EQ(page.find("boot " + std::to_string(boot) + ", at the prompt: K"), std::string::npos) << boot;
  }
  EXPECT_EQ(Occurrences(page, "more prompts in these boots"), 2u);

  // The default limit over thousands of boots.
  CampaignReport many("campaign: many boots");
  for (uint64_t boot = 1; boot <= 5000; boot++) {
    many.Add(Reset(boot, boot % 2 ? "cold" : "cpu-init", "RebootLoopDxe", 0));
    ASSERT_LE(many.Columns(), CampaignReport::kColumns);
  }
  EXPECT_EQ(many.BootsPerColumn(), 4u);
  EXPECT_EQ(many.Columns(), 1250u);
  const std::string big = many.Render(ReportFormat::Html);
  // Even with 1250 columns the picture must parse, and the table must still count 2500 boots of
  // each kind.
  EXPECT_EQ(XmlProblem(SvgOf(big)), "");
  const std::map<std::string, uint64_t> counts = TableCounts(big);
  EXPECT_EQ(counts.at("reset cold"), 2500u);
  EXPECT_EQ(counts.at("reset cpu-init"), 2500u);
}

TEST(Report, TheFileNameChoosesTheFormat) {
  // Only the last extension counts, in any case: ".svg.gz" and a trailing '/' give none. "svg" and
  // ".svg" have no name before the extension and give none either.
  const std::pair<const char *, std::optional<ReportFormat>> cases[] = {
      {"report.svg", ReportFormat::Svg},
      {"out/Campaign.SVG", ReportFormat::Svg},
      {"report.html", ReportFormat::Html},
      {"report.htm", ReportFormat::Html},
      {"/tmp/a.b/report.HTML", ReportFormat::Html},
      {"report", std::nullopt},
      {"report.txt", std::nullopt},
      {"report.svg.gz", std::nullopt},
      {"svg", std::nullopt},
      {".svg", std::nullopt},
      {"report.svg/", std::nullopt},
  };
  for (const auto &[name, format] : cases) {
    EXPECT_EQ(campaign::ReportFormatOf(name), format) << name;
  }
}

} // namespace
