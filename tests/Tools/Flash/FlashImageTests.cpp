// The flash image FlashBuild wrote, read by an independent reader (Debian's uefitool-cli,
// UEFIExtract) and by the project's own: every volume, file and section where the
// layout puts it, each image byte for byte, each pre-memory image at its flash base.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Flash/FirmwareVolume.h"
#include "GuidText.h"
#include "PlatformFlash.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;
using namespace board;

// Reads the whole file as bytes. A missing or unreadable file yields an empty vector, which the
// size check against kFlashSize then rejects.
std::vector<uint8_t> Bytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shell merges stderr into stdout, so anything the tool prints on either stream lands in the
// returned text. If popen fails, status keeps the caller's value. Otherwise it holds pclose's raw
// wait status, which is 0 only for a normal exit with code 0.
std::string RunShell(const std::string &command, int &status) {
  std::string text;
  if (FILE *pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
      text.append(buffer, n);
    }
    status = ::pclose(pipe);
  }
  return text;
}

// Strips spaces only, not tabs. A cell of nothing but spaces becomes empty, and "  File " becomes
// "File".
std::string Trim(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// A row of UEFIExtract's report: "Type | Subtype | Base | Size | CRC32 | Name".
struct Row {
  std::string type, subtype, name;
  size_t base = 0, size = 0;
};

// Splits each line after the heading on '|' into trimmed cells and skips lines with fewer than
// six. Base and size are parsed as hex, and stoul throws on a cell that is not hex. A Name that
// itself contains '|' spills into extra cells, which are joined back with " | ".
std::vector<Row> Report(const fs::path &file) {
  std::vector<Row> rows;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line); // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '|');) {
      cells.push_back(Trim(cell));
    }
    if (cells.size() < 6) {
      continue;
    }
    Row row;
    row.type = cells[0];
    row.subtype = cells[1];
    row.base = std::stoul(cells[2], nullptr, 16);
    row.size = std::stoul(cells[3], nullptr, 16);
    row.name = cells[5];
    for (size_t more = 6; more < cells.size(); more++) {
      row.name += " | " + cells[more];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(FlashImage, AnIndependentReaderFindsEveryFileWhereOursDoes) {
  ASSERT_EQ(std::system("command -v UEFIExtract >/dev/null"), 0)
      << "UEFIExtract is needed: apt-get install uefitool-cli";
  const fs::path flash = fs::path(FLASH_FOLDER) / "board.fd";
  const std::vector<uint8_t> image = Bytes(flash);
  ASSERT_EQ(image.size(), kFlashSize) << flash;

  // The process id keeps concurrent runs apart. UEFIExtract writes its report next to the image it
  // reads, hence the copy and the cd into the folder.
  const fs::path work = fs::temp_directory_path() / ("flash-test-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::copy_file(flash, work / "board.fd", fs::copy_options::overwrite_existing);
  int status = -1;
  const std::string said = RunShell("cd '" + work.string() + "' && UEFIExtract board.fd report", status);
  EXPECT_EQ(status, 0) << said;
  // The report goes to a file, so any printed output, warnings on stderr included, counts as a
  // remark and fails the test.
  EXPECT_EQ(said, "") << "UEFIExtract has no remark";
  const std::vector<Row> rows = Report(work / "board.fd.report.txt");
  // The folder is removed before the checks, so a failing ASSERT below leaves nothing behind.
  fs::remove_all(work);

  // Our reader's view: each module's file at its offset in the flash, with its sections.
  std::map<std::string, size_t> ours;
  for (const auto &[volumeOffset, volume] : flash::FindVolumes(image)) {
    for (const flash::File &file : volume.files) {
      EXPECT_EQ(file.fault, "");
      if (file.type == flash::kFilePad || file.type == flash::kFileRaw) {
        continue; // pads, and the volume top file
      }
      // Stores the file header's offset from the start of the flash, the same base UEFIExtract
      // reports, so the two can be compared by name.
      ours[file.Name()] = volumeOffset + file.offset;
      const flash::Section *pe32 = file.Find(flash::kSectionPe32);
      ASSERT_NE(pe32, nullptr) << file.Name();
      const FlashModule &module = FlashModuleNamed(file.Name());
      EXPECT_TRUE(SameGuid(file.guid, module.file)) << file.Name();
      const bool preMemory = module.phase == ModulePhase::PreMemory;
      EXPECT_EQ(pe32->data,
                Bytes(fs::path(preMemory ? FW_IA32_IMAGES : FW_X64_IMAGES) / (file.Name() + ".efi")))
          << file.Name() << ": the PE32 section holds the image byte for byte";
      // A pre-memory module runs from flash. Its PE32 section's address, flash base plus volume
      // offset plus section offset, must therefore equal the flash base the module was linked for.
      if (preMemory) {
        EXPECT_EQ(kFlashBase + volumeOffset + pe32->offset, FindModule(file.Name())->flashBase)
            << file.Name() << " executes in place at its flash base";
      }
    }
  }
  // The map keys are unique, so an equal count means each module was found once.
  ASSERT_EQ(ours.size(), std::size(kFlashModules));

  // UEFIExtract's view of the same files: the same offsets, types, names and sections.
  size_t found = 0;
  for (size_t index = 0; index < rows.size(); index++) {
    const Row &row = rows[index];
    if (row.type != "File" || row.subtype == "Pad" || row.subtype == "Raw") {
      continue;
    }
    // The file's text name is the part after the last "| " in the Name cell. The GUID appears
    // earlier in the same cell and is searched for separately below.
    const size_t bar = row.name.rfind("| ");
    ASSERT_NE(bar, std::string::npos) << row.name;
    const std::string name = row.name.substr(bar + 2);
    SCOPED_TRACE(name);
    ASSERT_EQ(ours.count(name), 1u);
    EXPECT_EQ(row.base, ours[name]);
    const bool preMemory = FlashModuleNamed(name).phase == ModulePhase::PreMemory;
    EXPECT_EQ(row.subtype, preMemory ? "PEI module" : "DXE driver");
    EXPECT_NE(row.name.find(GuidText(FlashModuleNamed(name).file)), std::string::npos);
    std::vector<std::string> sections;
    // A file's sections are the Section rows that directly follow it, up to the next row of
    // another type.
    for (size_t next = index + 1; next < rows.size() && rows[next].type == "Section"; next++) {
      sections.push_back(rows[next].subtype);
    }
    EXPECT_EQ(sections, (std::vector<std::string>{preMemory ? "PEI dependency" : "DXE dependency", "UI",
                                                  "Version", "Raw", "PE32 image"}));
    found++;
  }
  // Together with the count of our own reader's files, this requires both readers to see every
  // module.
  EXPECT_EQ(found, std::size(kFlashModules));
}

} // namespace
