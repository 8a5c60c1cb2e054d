/*
 * Gathers per-boot summaries into at most maxColumns_ columns and renders them as an SVG picture,
 * or as an HTML page holding that picture and a table of counts. Add turns each boot into a
 * one-boot Column and merges it into the last column. When the list is full, Halve merges
 * neighbours pairwise and doubles bootsPerColumn_. Add opens a column only once the last one holds
 * bootsPerColumn_ boots, so every column before the last holds exactly that many, and SvgOf's
 * column positions rely on this. Free text passes through Clean, and through Xml before it reaches
 * the markup.
 */
#include "Report.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Utf.h"

namespace campaign {

namespace {

// What a report keeps of free text: bytes of a boot's line or a reason, of the header
// and footer, of a key's name; keys kept of one prompt; events kept of one column.
constexpr size_t kLineBytes = 240;
constexpr size_t kHeaderBytes = 600;
constexpr size_t kKeyBytes = 16;
constexpr size_t kKeysPerPrompt = 12;
constexpr size_t kEventsPerColumn = 4;

// How each boot is coloured: the four reset kinds, a reset of a kind the report does
// not know, and the other endings.
enum Shade : size_t {
  kCold,
  kWarm,
  kPowerCycle,
  kCpuInit,
  kOtherReset,
  kOs,
  kWaiting,
  kHalted,
  kFailed,
  // Count of shades; it sizes each column's endings array and kShadePaint, whose entries must stay
  // in this enum's order.
  kShades
};

// A legend name and a fill colour; the tables of them are indexed by Shade or Resetter.
struct Paint {
  const char *name;
  const char *colour;
};

// Colours told apart with any kind of colour vision (the Okabe-Ito set), grey for the
// unknown reset kind.
constexpr std::array<Paint, kShades> kShadePaint = {{
    {"reset cold", "#0072B2"},
    {"reset warm", "#E69F00"},
    {"reset power-cycle", "#CC79A7"},
    {"reset cpu-init", "#56B4E9"},
    {"reset of another kind", "#8C8C8C"},
    {"OS hand-off", "#009E73"},
    {"waiting at the prompt", "#F0E442"},
    {"halted", "#D55E00"},
    {"failed", "#000000"},
}};

// Which module asked for a reset, as ResetterOf sorts it; kResetters sizes each column's counts
// and kResetterPaint.
enum Resetter : size_t { kPei, kDxe, kOtherModule, kResetters };

constexpr std::array<Paint, kResetters> kResetterPaint = {{
    {"reset by RebootLoopPei", "#332288"},
    {"reset by RebootLoopDxe", "#999933"},
    {"reset by another module", "#C8C8C8"},
}};

constexpr const char *kCountColour = "#222222";
constexpr const char *kRangeColour = "#BBBBBB";
constexpr const char *kStartedColour = "#BFD9EE";
constexpr const char *kOuterColour = "#882255";
constexpr const char *kTotalColour = "#44AA99";
constexpr const char *kPromptColour = "#444444";
constexpr const char *kIgnoredColour = "#999999";
constexpr const char *kGridColour = "#E3E3E3";
constexpr const char *kFrameColour = "#9A9A9A";
constexpr const char *kTextColour = "#222222";
constexpr const char *kQuietColour = "#666666";

// The CMOS counter word: bit 15 marks a started run and the low 15 bits hold the count, so 0x8003
// is a started run with count 3.
constexpr uint16_t kRunStarted = 0x8000;
constexpr uint16_t kCountMask = 0x7FFF;

// Reset kinds match by exact, case-sensitive text; any other kind, an empty one included, gives
// kOtherReset. An ending value outside the switch falls through to kFailed.
Shade ShadeOf(const BootSummary &boot) {
  switch (boot.ending) {
  case BootSummary::Ending::Reset:
    if (boot.resetKind == "cold") {
      return kCold;
    }
    if (boot.resetKind == "warm") {
      return kWarm;
    }
    if (boot.resetKind == "power-cycle") {
      return kPowerCycle;
    }
    if (boot.resetKind == "cpu-init") {
      return kCpuInit;
    }
    return kOtherReset;
  case BootSummary::Ending::OsHandoff:
    return kOs;
  case BootSummary::Ending::Waiting:
    return kWaiting;
  case BootSummary::Ending::Halted:
    return kHalted;
  case BootSummary::Ending::Failed:
    return kFailed;
  }
  return kFailed;
}

// Module names match exactly; anything else, an empty name included, counts as another module.
Resetter ResetterOf(const std::string &module) {
  if (module == "RebootLoopPei") {
    return kPei;
  }
  if (module == "RebootLoopDxe") {
    return kDxe;
  }
  return kOtherModule;
}

// The code point at text[at], and how many bytes it takes; U+FFFD for bytes that are
// not well-formed UTF-8 (one replacement for each broken sequence).
std::pair<char32_t, size_t> DecodeAt(std::string_view text, size_t at) {
  // The caller keeps at below text.size(); at most four bytes from at are read, and never past the
  // end.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return {lead, 1};
  }
  size_t length;
  char32_t code;
  char32_t least;
  // C0, C1 and F5 to FF are left out as leads because they can only start overlong or out-of-range
  // sequences, so each such byte is replaced on its own.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  for (size_t k = 1; k < length; k++) {
    if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
      // A missing or non-continuation byte ends the broken sequence just before it, so the next
      // read starts at that byte: E2 82 41 gives one U+FFFD for two bytes, then 'A'.
      return {U'\uFFFD', k};
    }
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates consume the whole sequence. E2 82 AC
  // builds 0x2, then 0x82, then 0x20AC, which is at least 0x800 and so is kept with length 3. E0
  // 80 80 builds 0, which is below 0x800, so it becomes one U+FFFD.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {U'\uFFFD', length};
  }
  return {code, length};
}

// C0 and C1 controls, DEL, and the noncharacters U+FFFE and U+FFFF; tab and carriage return count
// as controls too.
bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF;
}

// Text as the picture can hold it: well-formed UTF-8 without control characters (each
// broken sequence or control becomes U+FFFD; a newline stays where newline allows it),
// at most maxBytes bytes, cut at a character with an ellipsis.
std::string Clean(std::string_view text, size_t maxBytes, bool newline = false) {
  static constexpr std::string_view kEllipsis = "\u2026";
  std::string out;
  // Each byte read gives at least one byte out: reading stops once the text is too long.
  for (size_t at = 0; at < text.size() && out.size() <= maxBytes;) {
    auto [code, length] = DecodeAt(text, at);
    at += length;
    board::AppendUtf8(out, IsControl(code) && !(newline && code == U'\n') ? U'\uFFFD' : code);
  }
  // Example: with maxBytes 16 and 20 ASCII bytes, reading stops at 17 bytes out, the cut lands at
  // 13, and 13 characters plus the three-byte ellipsis make exactly 16 bytes.
  if (out.size() > maxBytes) {
    size_t cut = maxBytes - kEllipsis.size();
    // Stepping back over continuation bytes keeps the cut from splitting a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      cut--;
    }
    out.resize(cut);
    out += kEllipsis;
  }
  return out;
}

// Text for XML, in an element or a quoted attribute.
std::string Xml(std::string_view text) {
  // Each input byte yields at most three output bytes (a lone bad byte or a two-byte C1 control
  // becomes the three-byte U+FFFD), so this limit is never reached and only the repair applies.
  // Newlines survive for multi-line tooltips.
  const std::string clean = Clean(text, text.size() * 3 + 8, true);
  std::string out;
  out.reserve(clean.size());
  // All five XML specials are escaped, so the result fits element text and attributes in either
  // kind of quote.
  for (const char c : clean) {
    switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Characters in a UTF-8 text (for the width a label takes).
size_t Characters(std::string_view text) {
  // Counts the bytes that are not continuation bytes (10xxxxxx); on text from Clean that is one
  // byte per character.
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A coordinate or a size, to a tenth of a pixel.
std::string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  // A trailing .0 is dropped so that whole numbers print bare: 12.0 gives 12, and -0.04 prints as
  // -0.0, becomes -0 and is returned as 0.
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) {
    out.resize(out.size() - 2);
  }
  return out == "-0" ? "0" : out;
}

// The smallest of 1, 2, 5, 10, 20, 50... at least span / count.
uint64_t NiceStep(uint64_t span, uint64_t count) {
  // least is span / count rounded up, and at least 1. Span 137 with count 12 gives 12; 1, 2, 5 and
  // 10 fall short, so 20 is returned. Span 0 gives 1.
  const uint64_t least = std::max<uint64_t>(1, (span + count - 1) / count);
  for (uint64_t power = 1;; power *= 10) {
    for (const uint64_t factor : {1, 2, 5}) {
      if (factor * power >= least) {
        return factor * power;
      }
    }
  }
}

// Labels laid in a few rows: each goes on the first row where it does not overlap the
// one before it, or is left out (its marker keeps the text as a tooltip).
class LabelRows {
public:
  // Each row remembers where its last label ends, and -1e9 lets any first label in. Labels must
  // arrive left to right, as the callers' column loops give them, because only a row's last end is
  // compared.
  explicit LabelRows(size_t rows) : ends_(rows, -1e9) {}
  std::optional<size_t> Place(double left, double width) {
    for (size_t row = 0; row < ends_.size(); row++) {
      // A gap of 8 units after the row's last label is needed; the first row that has one takes
      // the label.
      if (left >= ends_[row] + 8) {
        ends_[row] = left + width;
        return row;
      }
    }
    return std::nullopt;
  }

private:
  std::vector<double> ends_;
};

// The picture's geometry, in SVG units (pixels at its own size).
constexpr double kWidth = 1200;
constexpr double kLeft = 124;   // where the plots start: the lane names are left of it
constexpr double kRight = 1176; // where they end
constexpr double kPlot = kRight - kLeft;
constexpr double kTextWidth = 6.8; // of a character of the 12-unit font, roughly
constexpr double kRow = 15;        // a row of labels
// Rows of labels in the prompt lane and in the stop lane alike.
constexpr size_t kLabelRows = 3;

// Splits a line into lines of at most `width` characters, at spaces where it can.
std::vector<std::string> Wrap(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t lineCharacters = 0;
  size_t at = 0;
  // at = end + 1 skips exactly one space, so two spaces in a row give an empty word that still
  // adds a separating space.
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string word = text.substr(at, end - at);
    size_t characters = Characters(word);
    // Example, width 5 and "abc defgh": "abc" starts the line, then 3 + 1 + 5 exceeds 5, so "abc"
    // is pushed and "defgh" starts the next line.
    if (lineCharacters > 0 && lineCharacters + 1 + characters > width) {
      lines.push_back(line);
      line.clear();
      lineCharacters = 0;
    }
    // A word longer than a line fills lines of its own.
    while (characters > width) {
      size_t cut = 0;
      // Width characters are counted by lead bytes, each lead taking its continuation bytes along,
      // so a piece never splits a character.
      for (size_t counted = 0; counted < width; counted++) {
        cut++;
        while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) {
          cut++;
        }
      }
      lines.push_back(word.substr(0, cut));
      word.erase(0, cut);
      characters -= width;
    }
    line += (lineCharacters > 0 ? " " : "") + word;
    lineCharacters += (lineCharacters > 0 ? 1 : 0) + characters;
    at = end + 1;
  }
  // An empty text still yields one empty line.
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace

// A run of neighbouring boots as the picture draws it: one boot, or after merges a
// power of two of them.
struct CampaignReport::Column {
  // One boot's answered prompt: its keys, at most kKeysPerPrompt of them plus an ellipsis entry.
  struct Prompt {
    uint64_t boot = 0;
    std::vector<BootSummary::Answer> answers;
  };
  // A halted or failed boot: its shade picks the marker colour, and it keeps the failure reason
  // and the boot's last line.
  struct Stop {
    uint64_t boot = 0;
    Shade shade = kHalted;
    std::string reason;
    std::string line;
  };
  // A reset that came back, with its kind cut to 16 bytes and its module to 32.
  struct Returned {
    uint64_t boot = 0;
    std::string kind;
    std::string module;
  };

  // boots is 0 only in a column Add has just opened, which Merge then replaces whole.
  uint64_t firstBoot = 0;
  uint64_t lastBoot = 0;
  uint64_t boots = 0;
  // resetters counts only boots that ended in a reset, so Resets() can be less than boots.
  std::array<uint64_t, kShades> endings{};
  std::array<uint64_t, kResetters> resetters{};
  // Boots whose CMOS counter word had the run-started bit; the count's range and the
  // last word.
  uint64_t started = 0;
  // Starts at the largest count so that a min keeps the first real count; Of sets both fields
  // anyway.
  uint16_t countLeast = kCountMask;
  uint16_t countMost = 0;
  uint16_t word = 0;
  std::optional<BootSummary::RunState> runState; // the last boot's
  std::string line;                              // the last boot's
  // The events, the first few of each kind kept, the others counted.
  std::vector<Prompt> prompts;
  uint64_t promptsLeftOut = 0;
  std::vector<Stop> stops;
  uint64_t stopsLeftOut = 0;
  std::vector<Returned> returned;
  uint64_t returnedLeftOut = 0;

  // Builds a one-boot column: every sum is 0 or 1, and the event lists hold this boot's prompt,
  // its stop and its first kEventsPerColumn returned resets.
  static Column Of(const BootSummary &boot) {
    Column column;
    column.firstBoot = column.lastBoot = boot.boot;
    column.boots = 1;
    const Shade shade = ShadeOf(boot);
    column.endings[shade] = 1;
    if (boot.ending == BootSummary::Ending::Reset) {
      column.resetters[ResetterOf(boot.module)] = 1;
    }
    column.started = (boot.counterWord & kRunStarted) != 0 ? 1 : 0;
    column.countLeast = column.countMost = boot.counterWord & kCountMask;
    column.word = boot.counterWord;
    column.runState = boot.runState;
    column.line = Clean(boot.line, kLineBytes);
    if (!boot.answers.empty()) {
      Prompt prompt{boot.boot, {}};
      for (const BootSummary::Answer &answer : boot.answers) {
        // Past kKeysPerPrompt keys, one ellipsis entry marked taken stands for the rest: a prompt
        // of 15 keys keeps 12 plus the ellipsis.
        if (prompt.answers.size() == kKeysPerPrompt) {
          prompt.answers.push_back({"\u2026", true});
          break;
        }
        prompt.answers.push_back({Clean(answer.key, kKeyBytes), answer.taken});
      }
      column.prompts.push_back(std::move(prompt));
    }
    // A stop copies the cleaned line, so its tooltip keeps this boot's line after merges overwrite
    // column.line.
    if (shade == kHalted || shade == kFailed) {
      column.stops.push_back({boot.boot, shade, Clean(boot.failure, kLineBytes), column.line});
    }
    for (const BootSummary::ReturnedReset &reset : boot.returnedResets) {
      if (column.returned.size() == kEventsPerColumn) {
        column.returnedLeftOut++;
      } else {
        column.returned.push_back(
            {boot.boot, Clean(reset.kind, kKeyBytes), Clean(reset.module, kKeyBytes * 2)});
      }
    }
    return column;
  }

  // Moves the later column's items after this one's until kEventsPerColumn are kept, and counts
  // the overflow together with the later column's own leftOut, so the kept items are the earliest.
  // With 3 kept and 3 incoming, one is moved and two are counted.
  template <typename T>
  static void Keep(std::vector<T> &into, uint64_t &leftOut, std::vector<T> &from, uint64_t fromLeftOut) {
    for (T &item : from) {
      if (into.size() == kEventsPerColumn) {
        leftOut++;
      } else {
        into.push_back(std::move(item));
      }
    }
    leftOut += fromLeftOut;
  }

  // This column followed by `next`.
  void Merge(Column &&next) {
    // An empty column, as Add opens, takes next whole, so firstBoot comes from it.
    if (boots == 0) {
      *this = std::move(next);
      return;
    }
    lastBoot = next.lastBoot;
    boots += next.boots;
    for (size_t shade = 0; shade < kShades; shade++) {
      endings[shade] += next.endings[shade];
    }
    for (size_t resetter = 0; resetter < kResetters; resetter++) {
      resetters[resetter] += next.resetters[resetter];
    }
    started += next.started;
    // Sums and the range grow, while word, runState and line follow the later column, so a column
    // reports its last boot.
    countLeast = std::min(countLeast, next.countLeast);
    countMost = std::max(countMost, next.countMost);
    word = next.word;
    runState = next.runState;
    line = std::move(next.line);
    Keep(prompts, promptsLeftOut, next.prompts, next.promptsLeftOut);
    Keep(stops, stopsLeftOut, next.stops, next.stopsLeftOut);
    Keep(returned, returnedLeftOut, next.returned, next.returnedLeftOut);
  }

  // Boots that ended in a reset, split by module; when this is 0 the reset band stays empty.
  uint64_t Resets() const { return resetters[kPei] + resetters[kDxe] + resetters[kOtherModule]; }
};

std::optional<ReportFormat> ReportFormatOf(const std::filesystem::path &file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (extension == ".svg") {
    return ReportFormat::Svg;
  }
  if (extension == ".html" || extension == ".htm") {
    return ReportFormat::Html;
  }
  return std::nullopt;
}

// The header is cleaned and cut to kHeaderBytes at once; a maxColumns below 2 is raised to 2.
CampaignReport::CampaignReport(std::string header, size_t maxColumns)
    : header_(Clean(header, kHeaderBytes)), maxColumns_(std::max<size_t>(2, maxColumns)) {}
CampaignReport::~CampaignReport() = default;
CampaignReport::CampaignReport(CampaignReport &&) noexcept = default;
CampaignReport &CampaignReport::operator=(CampaignReport &&) noexcept = default;

void CampaignReport::Add(const BootSummary &boot) {
  // A new column is needed only when the last one is full. At maxColumns_, Halve runs first; after
  // halving an odd count, the last column is short and takes this boot, hence the second test.
  // Example with maxColumns_ 4 and one boot a column: the fifth boot halves four columns into two
  // of two boots, then opens a third.
  if (columns_.empty() || columns_.back().boots == bootsPerColumn_) {
    if (columns_.size() == maxColumns_) {
      Halve();
    }
    if (columns_.empty() || columns_.back().boots == bootsPerColumn_) {
      columns_.emplace_back();
    }
  }
  // Merging into a freshly opened empty column replaces it with this boot's column.
  columns_.back().Merge(Column::Of(boot));
  boots_++;
}

// Every two neighbouring columns become one, holding twice the boots.
void CampaignReport::Halve() {
  std::vector<Column> halved;
  halved.reserve(maxColumns_);
  // Columns pair 0 with 1, 2 with 3 and so on; an odd last column goes on alone with the old
  // bootsPerColumn_ and becomes the only short one.
  for (size_t at = 0; at < columns_.size(); at += 2) {
    Column column = std::move(columns_[at]);
    if (at + 1 < columns_.size()) {
      column.Merge(std::move(columns_[at + 1]));
    }
    halved.push_back(std::move(column));
  }
  columns_ = std::move(halved);
  // Each full pair now holds twice the old count, so every column but the last still holds
  // bootsPerColumn_ boots.
  bootsPerColumn_ *= 2;
}

size_t CampaignReport::Columns() const {
  return columns_.size();
}

// A later call replaces the footer; Render reads whatever is set when it runs.
void CampaignReport::End(std::string footer) {
  footer_ = Clean(footer, kHeaderBytes);
}

namespace {

// A run of SVG text being written, with the helpers every piece of the picture uses.
class Svg {
public:
  // The markup so far; SvgOf wraps it in the svg element once the height is known.
  std::string text;

  Svg &operator<<(std::string_view piece) {
    text += piece;
    return *this;
  }
  // extra and fill are pasted into the tag as they stand, so they must already be attribute text;
  // only the words passed to Text and Title are escaped.
  void Rect(double x, double y, double width, double height, const char *fill, std::string_view extra = "") {
    text += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(width) + "\" height=\"" +
            Num(height) + "\" fill=\"" + fill + "\"";
    if (!extra.empty()) {
      text += " ";
      text += extra;
    }
    text += "/>";
  }
  void Text(double x, double y, std::string_view words, std::string_view attributes = "") {
    text += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"";
    if (!attributes.empty()) {
      text += " ";
      text += attributes;
    }
    text += ">" + Xml(words) + "</text>";
  }
  void Line(double x1, double y1, double x2, double y2, const char *stroke, std::string_view extra = "") {
    text += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) +
            "\" stroke=\"" + stroke + "\"";
    if (!extra.empty()) {
      text += " ";
      text += extra;
    }
    text += "/>";
  }
  // A triangle pointing down (its tip at x, y) or up.
  void Triangle(double x, double y, bool down, const char *fill, std::string_view title) {
    // The base lies 9 units from the tip and is 11 wide, above the tip for a downward triangle and
    // below it for an upward one; the title child gives the tooltip.
    const double back = down ? y - 9 : y + 9;
    text += "<polygon points=\"" + Num(x) + "," + Num(y) + " " + Num(x - 5.5) + "," + Num(back) + " " +
            Num(x + 5.5) + "," + Num(back) + "\" fill=\"" + fill + "\">";
    Title(title);
    text += "</polygon>";
  }
  void Title(std::string_view words) { text += "<title>" + Xml(words) + "</title>"; }
};

// The keys of a prompt as the label shows them: taken keys dark, ignored keys grey and
// struck through.
std::string KeySpans(const std::vector<BootSummary::Answer> &answers) {
  std::string spans;
  // Each key after the first gets dx 6, the same gap the prompt label's width estimate adds for
  // each key.
  for (size_t at = 0; at < answers.size(); at++) {
    const BootSummary::Answer &answer = answers[at];
    spans += std::string("<tspan") + (at > 0 ? " dx=\"6\"" : "") +
             (answer.taken ? std::string(" class=\"taken\" fill=\"") + kTextColour + "\" font-weight=\"bold\""
                           : std::string(" class=\"ignored\" fill=\"") + kIgnoredColour +
                                 "\" text-decoration=\"line-through\"") +
             ">" + Xml(answer.key) + "</tspan>";
  }
  return spans;
}

// The same keys as plain text for a tooltip: keys G taken and x ignored give "G (taken), x
// (ignored)".
std::string KeysText(const std::vector<BootSummary::Answer> &answers) {
  std::string text;
  for (const BootSummary::Answer &answer : answers) {
    text += (text.empty() ? "" : ", ") + answer.key + (answer.taken ? " (taken)" : " (ignored)");
  }
  return text;
}

// One legend item: the mark to draw, its colour, its words, and a dash pattern for Line marks,
// where an empty pattern means solid.
struct LegendEntry {
  enum class Mark { Swatch, Line, Shade, Down, Up, Ring, Keys };
  Mark mark;
  const char *colour;
  std::string words;
  const char *dash = "";
};

} // namespace

std::string CampaignReport::SvgOf() const {
  Svg svg;
  const size_t columns = columns_.size();
  // boots is never 0, so X can divide by it; boots_ itself stays 0 for the scale text and the
  // ticks.
  const uint64_t boots = std::max<uint64_t>(boots_, 1);
  const uint64_t firstBoot = columns_.empty() ? 0 : columns_.front().firstBoot;
  const uint64_t lastBoot = columns_.empty() ? 0 : columns_.back().lastBoot;
  // Slot s (the s-th boot) spans [X(s), X(s + 1)).
  auto X = [&](double slot) { return kLeft + kPlot * slot / static_cast<double>(boots); };
  // Column c starts at slot c * bootsPerColumn_, which holds because every earlier column is full.
  // ColumnRight stops at boots_, so a short last column ends at the plot's right edge. With 10
  // boots in columns of 4, column 2 spans slots 8 to 10, from X 965.6 to 1176.
  auto ColumnLeft = [&](size_t c) { return X(static_cast<double>(c * bootsPerColumn_)); };
  auto ColumnRight = [&](size_t c) {
    return X(static_cast<double>(std::min<uint64_t>((c + 1) * bootsPerColumn_, boots_)));
  };
  auto ColumnMiddle = [&](size_t c) { return (ColumnLeft(c) + ColumnRight(c)) / 2; };
  // A gap between columns wide enough to show one.
  const double gap = columns > 0 && kPlot / static_cast<double>(columns) >= 6 ? 1 : 0;

  std::array<uint64_t, kShades> endings{};
  std::array<uint64_t, kResetters> resetters{};
  uint64_t prompts = 0, returned = 0, started = 0;
  bool runStates = false, ignoredKeys = false, takenKeys = false;
  // most starts at 1 so the y scale always gets a nonzero top, even with no boots.
  uint64_t most = 1;
  for (const Column &column : columns_) {
    for (size_t shade = 0; shade < kShades; shade++) {
      endings[shade] += column.endings[shade];
    }
    for (size_t resetter = 0; resetter < kResetters; resetter++) {
      resetters[resetter] += column.resetters[resetter];
    }
    // Kept and left-out events both count, so the totals cover every event, not only the drawn
    // ones.
    prompts += column.prompts.size() + column.promptsLeftOut;
    returned += column.returned.size() + column.returnedLeftOut;
    started += column.started;
    for (const Column::Prompt &prompt : column.prompts) {
      for (const BootSummary::Answer &answer : prompt.answers) {
        (answer.taken ? takenKeys : ignoredKeys) = true;
      }
    }
    most = std::max<uint64_t>(most, column.countMost);
    if (column.runState) {
      runStates = true;
      most = std::max<uint64_t>({most, column.runState->outerCounter, column.runState->totalResetCounter});
    }
  }

  // The header and footer, then what a column holds.
  double y = 8;
  // (1200 - 32) / 7.2 truncates to 162 characters per header or footer line.
  const size_t wrapAt = static_cast<size_t>((kWidth - 32) / 7.2);
  for (const auto &[words, attributes] :
       {std::pair<std::string, const char *>{header_, "class=\"header\" font-size=\"13\""},
        std::pair<std::string, const char *>{footer_,
                                             "class=\"footer\" font-size=\"13\" font-weight=\"bold\""}}) {
    if (words.empty()) {
      continue;
    }
    for (const std::string &line : Wrap(words, wrapAt)) {
      y += 17;
      svg.Text(16, y, line, attributes);
    }
  }
  y += 17;
  // For example "40 boots (3–42), 4 boots a column".
  std::string scale = std::to_string(boots_) + (boots_ == 1 ? " boot" : " boots");
  if (boots_ > 0) {
    scale += " (" + std::to_string(firstBoot) + "\u2013" + std::to_string(lastBoot) + "), " +
             (bootsPerColumn_ == 1 ? std::string("one column a boot")
                                   : std::to_string(bootsPerColumn_) + " boots a column");
  }
  svg.Text(16, y, scale, std::string("class=\"scale\" fill=\"") + kQuietColour + "\"");
  y += 10;

  // The lanes, top to bottom.
  const double promptTop = y;
  // The lanes stack down from the scale line by fixed heights: prompts 57 units (three label rows
  // and the marker), bars 120, band 14, stops 57, counters 200 and axis labels 34.
  const double promptBottom = promptTop + kLabelRows * kRow + 12;
  const double barTop = promptBottom + 2;
  const double barBottom = barTop + 120;
  const double bandTop = barBottom + 4;
  const double bandBottom = bandTop + 14;
  const double stopTop = bandBottom + 3;
  const double stopBottom = stopTop + 12 + kLabelRows * kRow;
  const double chartTop = stopBottom + 14;
  const double chartBottom = chartTop + 200;
  const double axisBottom = chartBottom + 34;
  auto LaneName = [&](double middle, std::string_view words) {
    svg.Text(16, middle + 4, words, std::string("class=\"lane\" fill=\"") + kQuietColour + "\"");
  };
  LaneName((promptTop + promptBottom) / 2, "prompt");
  LaneName((barTop + barBottom) / 2, "boot ended");
  LaneName((bandTop + bandBottom) / 2, "reset by");
  LaneName((stopTop + stopBottom) / 2, "halts, failures");
  LaneName((chartTop + chartBottom) / 2, "counters");

  // The boot numbers: ticks at round numbers, grid lines through every lane.
  const uint64_t step = NiceStep(boots_, 12);
  std::vector<std::pair<double, uint64_t>> ticks;
  if (boots_ > 0) {
    ticks.push_back({X(0.5), firstBoot});
    // The first boot always gets a tick, placed mid-slot at X(n - firstBoot + 0.5). A round number
    // within 36 units of the previous tick replaces it, except next to the first tick, where the
    // round number is skipped instead.
    for (uint64_t number = (firstBoot / step + 1) * step; number <= firstBoot + boots_ - 1; number += step) {
      const double x = X(static_cast<double>(number - firstBoot) + 0.5);
      if (x - ticks.back().first >= 36) {
        ticks.push_back({x, number});
      } else if (ticks.size() > 1) {
        ticks.back() = {x, number};
      }
    }
  }
  svg << "<g class=\"grid\">";
  for (const auto &[x, number] : ticks) {
    svg.Line(x, barTop, x, chartBottom, kGridColour);
  }
  svg << "</g>";

  // The counters' scale.
  const uint64_t yStep = NiceStep(most, 5);
  // yTop rounds most up to a whole step: most 37 gives step 10 and top 40, with gridlines at 0,
  // 10, 20, 30 and 40.
  const uint64_t yTop = (most + yStep - 1) / yStep * yStep;
  auto Y = [&](double value) {
    return chartBottom - (chartBottom - chartTop) * value / static_cast<double>(yTop);
  };
  svg << "<g class=\"y-axis\">";
  for (uint64_t value = 0; value <= yTop; value += yStep) {
    svg.Line(kLeft, Y(static_cast<double>(value)), kRight, Y(static_cast<double>(value)), kGridColour);
    svg.Text(kLeft - 6, Y(static_cast<double>(value)) + 4, std::to_string(value),
             std::string("text-anchor=\"end\" fill=\"") + kQuietColour + "\"");
  }
  svg << "</g>";

  // The run-started bit, as shading behind the counters: the darker, the more of the
  // column's boots had it; and the count's range within merged columns.
  svg << "<g class=\"started\" shape-rendering=\"crispEdges\">";
  for (size_t c = 0; c < columns; c++) {
    const Column &column = columns_[c];
    // Opacity is 0.3 plus 0.7 times the started share: when all boots have the bit it is 1, and
    // one boot in ten gives 0.37, written 0.4.
    if (column.started > 0) {
      svg.Rect(ColumnLeft(c), chartTop, ColumnRight(c) - ColumnLeft(c), chartBottom - chartTop,
               kStartedColour,
               "fill-opacity=\"" +
                   Num(0.3 + 0.7 * static_cast<double>(column.started) / static_cast<double>(column.boots)) +
                   "\"");
    }
  }
  svg << "</g>";
  if (bootsPerColumn_ > 1) {
    svg << "<g class=\"range\">";
    for (size_t c = 0; c < columns; c++) {
      const Column &column = columns_[c];
      // Only merged columns can span a range; a column whose counts all match draws none.
      if (column.countMost > column.countLeast) {
        svg.Rect(ColumnLeft(c), Y(column.countMost), ColumnRight(c) - ColumnLeft(c),
                 Y(column.countLeast) - Y(column.countMost), kRangeColour, "fill-opacity=\"0.6\"");
      }
    }
    svg << "</g>";
  }

  // The counter lines: a point for each column (its last boot), broken where a column
  // holds no run-state record.
  // Dashes tell the lines apart where they cross or lie on each other; over many columns
  // they would blur, and the lines are solid.
  const bool dashes = columns <= 200;
  // Builds one path through the column middles: " M" starts a run, " L" extends it, and the
  // leading space is cut before writing. A column without a value closes the run, so the next
  // value starts a new one. Dots are added only up to 64 columns.
  auto Series = [&](const char *name, const char *colour, double width, const char *dash, auto valueOf) {
    std::string path;
    std::string dots;
    bool open = false;
    for (size_t c = 0; c < columns; c++) {
      const std::optional<double> value = valueOf(columns_[c]);
      if (!value) {
        open = false;
        continue;
      }
      path += (open ? " L" : " M") + Num(ColumnMiddle(c)) + " " + Num(Y(*value));
      open = true;
      if (columns <= 64) {
        dots += "<circle cx=\"" + Num(ColumnMiddle(c)) + "\" cy=\"" + Num(Y(*value)) + "\" r=\"3\" fill=\"" +
                colour + "\"/>";
      }
    }
    if (path.empty()) {
      return;
    }
    svg << "<g class=\"" << name << "\"><path d=\"" << path.substr(1) << "\" fill=\"none\" stroke=\""
        << colour << "\" stroke-width=\"" << Num(width) << "\" stroke-linejoin=\"round\"";
    // An empty dash, as the count line has, stays solid, and past 200 columns every line is solid.
    if (*dash != 0 && dashes) {
      svg << " stroke-dasharray=\"" << dash << "\"";
    }
    svg << "/>" << dots << "</g>";
  };
  // The run-state lines under the count, wider, so that each shows where they meet.
  if (runStates) {
    Series("total", kTotalColour, 4, "2 3", [](const Column &column) -> std::optional<double> {
      return column.runState ? std::optional<double>(column.runState->totalResetCounter) : std::nullopt;
    });
    Series("outer", kOuterColour, 3, "7 4", [](const Column &column) -> std::optional<double> {
      return column.runState ? std::optional<double>(column.runState->outerCounter) : std::nullopt;
    });
  }
  // The count line has a value in every column: the low 15 bits of its last boot's word.
  Series("count", kCountColour, 1.5, "", [](const Column &column) -> std::optional<double> {
    return static_cast<double>(column.word & kCountMask);
  });
  svg.Line(kLeft, chartBottom, kRight, chartBottom, kFrameColour);
  svg.Line(kLeft, chartTop, kLeft, chartBottom, kFrameColour);

  // The boots: a bar a column, stacked by how its boots ended, the band of the modules
  // that reset under it; the column's tooltip says what it holds.
  svg << "<g class=\"timeline\" shape-rendering=\"crispEdges\">";
  for (size_t c = 0; c < columns; c++) {
    const Column &column = columns_[c];
    const double left = ColumnLeft(c);
    // Keeps each bar at least 0.5 units wide even when the gap would use up its whole slot.
    const double width = std::max(ColumnRight(c) - left - gap, 0.5);
    std::string title;
    if (column.boots == 1) {
      // A single boot has exactly one nonzero ending, so max_element picks its shade when there is
      // no line to show.
      title = column.line.empty()
                  ? "boot " + std::to_string(column.firstBoot) + ": " +
                        kShadePaint[static_cast<size_t>(
                                        std::max_element(column.endings.begin(), column.endings.end()) -
                                        column.endings.begin())]
                            .name
                  : column.line;
    } else {
      title = "boots " + std::to_string(column.firstBoot) + "\u2013" + std::to_string(column.lastBoot) +
              " (" + std::to_string(column.boots) + "):";
      const char *separator = " ";
      for (size_t shade = 0; shade < kShades; shade++) {
        if (column.endings[shade] > 0) {
          title +=
              separator + std::string(kShadePaint[shade].name) + " " + std::to_string(column.endings[shade]);
          separator = ", ";
        }
      }
      if (!column.line.empty()) {
        title += "\nlast: " + column.line;
      }
    }
    svg << "<g class=\"column\">";
    svg.Title(title);
    uint64_t below = 0;
    // Shades stack bottom-up in Shade order, each sized by its share of the boots: 2 cold and 1
    // halted in 3 boots fill the lower 80 units cold and the top 40 halted.
    for (size_t shade = 0; shade < kShades; shade++) {
      if (column.endings[shade] == 0) {
        continue;
      }
      const double bottom =
          barBottom - (barBottom - barTop) * static_cast<double>(below) / static_cast<double>(column.boots);
      below += column.endings[shade];
      const double top =
          barBottom - (barBottom - barTop) * static_cast<double>(below) / static_cast<double>(column.boots);
      svg.Rect(left, top, width, bottom - top, kShadePaint[shade].colour);
    }
    const uint64_t resets = column.Resets();
    uint64_t before = 0;
    // The band's width is split by each module's share; a column with no resets skips every
    // resetter, so resets is never 0 as a divisor here.
    for (size_t resetter = 0; resetter < kResetters; resetter++) {
      if (column.resetters[resetter] == 0) {
        continue;
      }
      const double from = left + width * static_cast<double>(before) / static_cast<double>(resets);
      before += column.resetters[resetter];
      const double to = left + width * static_cast<double>(before) / static_cast<double>(resets);
      svg.Rect(from, bandTop, to - from, bandBottom - bandTop, kResetterPaint[resetter].colour);
    }
    svg << "</g>";
  }
  svg << "</g>";
  svg.Rect(kLeft - 0.5, barTop - 0.5, kPlot + 1, barBottom - barTop + 1, "none",
           std::string("stroke=\"") + kFrameColour + "\"");

  // Resets that came back to the module that asked for them: a ring on the band.
  svg << "<g class=\"returned\">";
  // One ring per column however many resets came back; the tooltip lists the kept ones and counts
  // the rest.
  for (size_t c = 0; c < columns; c++) {
    const Column &column = columns_[c];
    if (column.returned.empty()) {
      continue;
    }
    std::string title;
    for (const Column::Returned &reset : column.returned) {
      title += (title.empty() ? "" : "\n") + std::string("boot ") + std::to_string(reset.boot) + ": reset " +
               reset.kind + " by " + reset.module + " returned";
    }
    if (column.returnedLeftOut > 0) {
      title += "\nand " + std::to_string(column.returnedLeftOut) + " more";
    }
    svg << "<circle cx=\"" << Num(ColumnMiddle(c)) << "\" cy=\"" << Num((bandTop + bandBottom) / 2)
        << "\" r=\"5\" fill=\"#FFFFFF\" stroke=\"" << kTextColour << "\" stroke-width=\"2\">";
    svg.Title(title);
    svg << "</circle>";
  }
  svg << "</g>";

  // The prompts answered: a marker over the column, the keys above it.
  svg << "<g class=\"prompts\">";
  LabelRows promptRows(kLabelRows);
  for (size_t c = 0; c < columns; c++) {
    const Column &column = columns_[c];
    for (size_t at = 0; at < column.prompts.size(); at++) {
      const Column::Prompt &prompt = column.prompts[at];
      const double x = ColumnMiddle(c);
      std::string title =
          "boot " + std::to_string(prompt.boot) + ", at the prompt: " + KeysText(prompt.answers);
      // Only the tooltip of the column's last kept prompt notes how many were left out.
      if (at + 1 == column.prompts.size() && column.promptsLeftOut > 0) {
        title += "\nand " + std::to_string(column.promptsLeftOut) + " more prompts in these boots";
      }
      svg << "<g class=\"prompt\">";
      svg.Triangle(x, promptBottom, true, kPromptColour, title);
      double width = 0;
      for (const BootSummary::Answer &answer : prompt.answers) {
        // The width estimate matches KeySpans: a slightly wider bold character and the 6-unit dx
        // for each key.
        width += static_cast<double>(Characters(answer.key)) * (kTextWidth + 0.6) + 6;
      }
      // The label starts 4 units left of the marker, held inside 4-unit margins of the picture.
      const double left = std::clamp(x - 4, 4.0, kWidth - 4 - width);
      // Rows rise above the marker one kRow at a time; a label that fits no row leaves only the
      // triangle's tooltip.
      if (const std::optional<size_t> row = promptRows.Place(left, width)) {
        svg << "<text x=\"" << Num(left) << "\" y=\""
            << Num(promptBottom - 13 - static_cast<double>(*row) * kRow) << "\">" << KeySpans(prompt.answers)
            << "</text>";
      }
      svg << "</g>";
    }
  }
  svg << "</g>";

  // Halts and failures: a marker under the column, the reason below it.
  svg << "<g class=\"stops\">";
  LabelRows stopRows(kLabelRows);
  for (size_t c = 0; c < columns; c++) {
    const Column &column = columns_[c];
    for (size_t at = 0; at < column.stops.size(); at++) {
      const Column::Stop &stop = column.stops[at];
      const double x = ColumnMiddle(c);
      const char *colour = kShadePaint[stop.shade].colour;
      std::string title = "boot " + std::to_string(stop.boot) + " " + kShadePaint[stop.shade].name +
                          (stop.reason.empty() ? "" : ": " + stop.reason) +
                          (stop.line.empty() ? "" : "\n" + stop.line);
      if (at + 1 == column.stops.size() && column.stopsLeftOut > 0) {
        title += "\nand " + std::to_string(column.stopsLeftOut) + " more halts or failures in these boots";
      }
      svg << "<g class=\"stop\">";
      svg.Triangle(x, stopTop, false, colour, title);
      // The label cuts the reason to 90 bytes, while the tooltip keeps the whole cleaned reason.
      const std::string label = "boot " + std::to_string(stop.boot) + ": " +
                                (stop.reason.empty() ? kShadePaint[stop.shade].name : Clean(stop.reason, 90));
      const double width = static_cast<double>(Characters(label)) * kTextWidth;
      const double left = std::clamp(x - 4, 4.0, kWidth - 4 - width);
      if (const std::optional<size_t> row = stopRows.Place(left, width)) {
        // Rows go down below the marker one kRow at a time; halt labels use a fixed text colour of
        // their own, and failure labels the failure colour.
        svg.Text(left, stopTop + 22 + static_cast<double>(*row) * kRow, label,
                 std::string("fill=\"") + (stop.shade == kHalted ? "#A63A00" : colour) + "\"");
      }
      svg << "</g>";
    }
  }
  svg << "</g>";

  // The x axis: the boot numbers.
  svg << "<g class=\"x-axis\">";
  for (const auto &[x, number] : ticks) {
    svg.Line(x, chartBottom, x, chartBottom + 5, kFrameColour);
    svg.Text(x, chartBottom + 18, std::to_string(number), "text-anchor=\"middle\"");
  }
  svg.Text(kRight, axisBottom, "boot", std::string("text-anchor=\"end\" fill=\"") + kQuietColour + "\"");
  svg << "</g>";

  // The legend: every colour and mark the picture uses.
  std::vector<LegendEntry> legend;
  // Only colours and marks the picture uses get an entry, with counts summed over all columns.
  for (size_t shade = 0; shade < kShades; shade++) {
    if (endings[shade] > 0) {
      legend.push_back({LegendEntry::Mark::Swatch, kShadePaint[shade].colour,
                        std::string(kShadePaint[shade].name) + " (" + std::to_string(endings[shade]) + ")"});
    }
  }
  for (size_t resetter = 0; resetter < kResetters; resetter++) {
    if (resetters[resetter] > 0) {
      legend.push_back(
          {LegendEntry::Mark::Swatch, kResetterPaint[resetter].colour,
           std::string(kResetterPaint[resetter].name) + " (" + std::to_string(resetters[resetter]) + ")"});
    }
  }
  if (returned > 0) {
    legend.push_back({LegendEntry::Mark::Ring, kTextColour,
                      "reset returned to the module (" + std::to_string(returned) + ")"});
  }
  if (prompts > 0) {
    legend.push_back(
        {LegendEntry::Mark::Down, kPromptColour, "prompt answered (" + std::to_string(prompts) + ")"});
  }
  if (takenKeys) {
    legend.push_back({LegendEntry::Mark::Keys, kTextColour, "key taken"});
  }
  if (ignoredKeys) {
    legend.push_back({LegendEntry::Mark::Keys, kIgnoredColour, "key ignored"});
  }
  if (endings[kHalted] > 0) {
    legend.push_back({LegendEntry::Mark::Up, kShadePaint[kHalted].colour, "halt and its reason"});
  }
  if (endings[kFailed] > 0) {
    legend.push_back({LegendEntry::Mark::Up, kShadePaint[kFailed].colour, "failure and its reason"});
  }
  if (boots_ > 0) {
    // Any boot draws the count line, so it is listed whenever there is one.
    legend.push_back({LegendEntry::Mark::Line, kCountColour, "CMOS counter word: count (low 15 bits)"});
  }
  if (started > 0) {
    legend.push_back({LegendEntry::Mark::Shade, kStartedColour, "run started (bit 15)"});
  }
  if (bootsPerColumn_ > 1) {
    legend.push_back({LegendEntry::Mark::Shade, kRangeColour, "count's range in a column"});
  }
  if (runStates) {
    // The legend's dashes follow the same 200-column rule as the lines they stand for.
    legend.push_back({LegendEntry::Mark::Line, kOuterColour, "OuterCounter", dashes ? "7 4" : ""});
    legend.push_back({LegendEntry::Mark::Line, kTotalColour, "TotalResetCounter", dashes ? "2 3" : ""});
  }
  svg << "<g class=\"legend\">";
  double x = 16;
  y = axisBottom + 26;
  // An entry that would pass the right margin starts a new row 22 units lower, unless it already
  // begins its row.
  for (const LegendEntry &entry : legend) {
    const double width = 30 + static_cast<double>(Characters(entry.words)) * kTextWidth;
    if (x + width > kWidth - 16 && x > 16) {
      x = 16;
      y += 22;
    }
    svg << "<g class=\"legend-entry\">";
    switch (entry.mark) {
    case LegendEntry::Mark::Swatch:
      svg.Rect(x, y - 11, 16, 14, entry.colour);
      break;
    case LegendEntry::Mark::Shade:
      svg.Rect(x, y - 11, 16, 14, entry.colour, std::string("stroke=\"") + kFrameColour + "\"");
      break;
    case LegendEntry::Mark::Line:
      svg.Line(x, y - 4, x + 18, y - 4, entry.colour,
               std::string("stroke-width=\"2\"") +
                   (*entry.dash != 0 ? std::string(" stroke-dasharray=\"") + entry.dash + "\"" : ""));
      break;
    case LegendEntry::Mark::Down:
      svg.Triangle(x + 8, y + 2, true, entry.colour, entry.words);
      break;
    case LegendEntry::Mark::Up:
      svg.Triangle(x + 8, y - 11, false, entry.colour, entry.words);
      break;
    case LegendEntry::Mark::Ring:
      svg << "<circle cx=\"" << Num(x + 8) << "\" cy=\"" << Num(y - 4)
          << "\" r=\"5\" fill=\"#FFFFFF\" stroke=\"" << entry.colour << "\" stroke-width=\"2\"/>";
      break;
    case LegendEntry::Mark::Keys:
      // A sample key, G taken or x ignored, drawn through KeySpans; the colour pointers match
      // because entries take the same constants.
      svg << "<text x=\"" << Num(x) << "\" y=\"" << Num(y) << "\">"
          << KeySpans({{entry.colour == kIgnoredColour ? "x" : "G", entry.colour != kIgnoredColour}})
          << "</text>";
      break;
    }
    svg.Text(x + 24, y, entry.words, std::string("fill=\"") + kTextColour + "\"");
    svg << "</g>";
    x += width + 18;
  }
  svg << "</g>";
  // The height ends 18 units below the last legend row, so the picture grows with how many rows
  // the legend wraps to.
  const double height = y + 18;

  // The white rect gives an opaque background, and the viewBox equals the size so one unit is one
  // pixel.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
         "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"" + kTextColour + "\"><rect width=\"" +
         Num(kWidth) + "\" height=\"" + Num(height) + "\" fill=\"#FFFFFF\"/>" + svg.text + "</svg>\n";
}

std::string CampaignReport::Render(ReportFormat format) const {
  if (format == ReportFormat::Svg) {
    // Only the standalone SVG carries the XML declaration; the HTML page embeds the same svg
    // inline.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + SvgOf();
  }
  std::array<uint64_t, kShades> endings{};
  uint64_t prompts = 0, returned = 0;
  // The totals are summed again here, kept and left-out events alike, as in SvgOf.
  for (const Column &column : columns_) {
    for (size_t shade = 0; shade < kShades; shade++) {
      endings[shade] += column.endings[shade];
    }
    prompts += column.prompts.size() + column.promptsLeftOut;
    returned += column.returned.size() + column.returnedLeftOut;
  }
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     Xml(header_.empty() ? std::string("campaign") : header_) +
                     "</title>\n<style>\n"
                     "body { margin: 16px; background: #FFFFFF; color: #222222; font-family: sans-serif; }\n"
                     "svg { display: block; width: 100%; max-width: 1200px; height: auto; }\n"
                     "table { border-collapse: collapse; margin: 16px 0 0 16px; font-size: 14px; }\n"
                     "th, td { border: 1px solid #CCCCCC; padding: 4px 12px; text-align: left; }\n"
                     "td.count { text-align: right; font-variant-numeric: tabular-nums; }\n"
                     "</style>\n</head>\n<body>\n" +
                     SvgOf() + "<table class=\"endings\">\n<tr><th>boot ended</th><th>boots</th></tr>\n";
  auto Row = [&](const std::string &name, uint64_t count, const char *header) {
    page += std::string("<tr><") + header + ">" + Xml(name) + "</" + header + "><td class=\"count\">" +
            std::to_string(count) + "</td></tr>\n";
  };
  for (size_t shade = 0; shade < kShades; shade++) {
    // The other-reset row appears only when such resets happened; every other ending gets a row
    // even at 0.
    if (shade != kOtherReset || endings[shade] > 0) {
      Row(kShadePaint[shade].name, endings[shade], "td");
    }
  }
  // all boots is boots_, which equals the sum of every ending row above it.
  Row("all boots", boots_, "th");
  Row("prompts answered", prompts, "td");
  Row("resets that returned", returned, "td");
  page += "</table>\n</body>\n</html>\n";
  return page;
}

} // namespace campaign
