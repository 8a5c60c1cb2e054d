// A picture of a campaign, as testers review one: a self-contained SVG (or an HTML page
// around it) with a timeline of the boots coloured by how each ended and which module
// reset the board, the CMOS counter word or the run-state record over the boots, where
// the end-of-run prompt was answered and with which keys, and where a module halted or
// failed. The file needs nothing beyond itself to be seen: no network, no script.
//
// A report holds a bounded amount per boot however long the campaign runs: past a
// limit, neighbouring boots are merged into columns that keep what matters of each
// (every kind of ending seen, the counters' last values, every answer and halt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace campaign {

// One boot as the report draws it.
struct BootSummary {
  enum class Ending { Reset, OsHandoff, Waiting, Halted, Failed };
  uint64_t boot = 0;
  Ending ending = Ending::OsHandoff;
  // For Ending::Reset: the kind ("cold", "warm", "power-cycle", "cpu-init"), the module
  // that issued it and the point of boot it issued it at.
  std::string resetKind;
  std::string module;
  std::string point;
  // Resets a module asked for that came back (the reset service returned): the kind and
  // the module, in order.
  struct ReturnedReset {
    std::string kind;
    std::string module;
  };
  std::vector<ReturnedReset> returnedResets;
  // The CMOS counter word after the boot.
  uint16_t counterWord = 0;
  // The run-state record after the boot, when the board holds one.
  struct RunState {
    uint32_t outerCounter = 0;
    uint32_t totalResetCounter = 0;
    uint8_t currentTest = 0;
    uint8_t runActive = 0;
    uint8_t continueCycling = 0;
  };
  std::optional<RunState> runState;
  // The keys given at the prompt in this boot, in order, by name ("G", "ESC", "F1"),
  // each with whether the module took it.
  struct Answer {
    std::string key;
    bool taken = true;
  };
  std::vector<Answer> answers;
  // The boot's line as the campaign prints it (shown as the boot's tooltip), and for a
  // halt or failure its reason.
  std::string line;
  std::string failure;
};

enum class ReportFormat { Svg, Html };

// The format a report file's name asks for: .svg or .html (.htm); nullopt otherwise.
std::optional<ReportFormat> ReportFormatOf(const std::filesystem::path &file);

class CampaignReport {
public:
  // The columns a report keeps at most: past it, neighbouring columns merge in pairs.
  static constexpr size_t kColumns = 2048;

  // header: the campaign's first line ("campaign: kind random, ..."). maxColumns: the
  // columns kept at most (2 or more).
  explicit CampaignReport(std::string header, size_t maxColumns = kColumns);
  ~CampaignReport();
  CampaignReport(CampaignReport &&) noexcept;
  CampaignReport &operator=(CampaignReport &&) noexcept;

  // The boots in the order they ran, numbered one after another: the x axis counts
  // them from the first one's number.
  void Add(const BootSummary &boot);
  // The campaign's last line ("campaign: 5 boots; resets: ...").
  void End(std::string footer);

  // The picture, whole.
  std::string Render(ReportFormat format) const;

  // The columns kept so far, and how many boots each holds (a power of two; the last
  // column may hold fewer).
  size_t Columns() const;
  uint64_t BootsPerColumn() const { return bootsPerColumn_; }

private:
  struct Column;
  void Halve();
  std::string SvgOf() const;

  std::string header_;
  std::string footer_;
  size_t maxColumns_;
  std::vector<Column> columns_;
  uint64_t bootsPerColumn_ = 1;
  uint64_t boots_ = 0;
};

} // namespace campaign
