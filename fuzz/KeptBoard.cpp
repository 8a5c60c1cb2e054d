// KeptBoard (64 bits): the kept board's loader (Board/Boot/KeptBoard) over a folder of
// any files: format, cmos.bin, variables.json and clock, each there or not, with any
// bytes.
//
// The input: a mode byte (which of the four files are there), then for each file there
// its size (16 bits) and bytes, in the order above.
//
// Invariants, beside the sanitizers': a folder is loaded or refused with a StateError
// (one line naming the file), never with another failure; a loaded board's CMOS is
// cmos.bin byte for byte, its format file names version 1 (a newer version is refused,
// never misread), and its variables and clock come back the same through what a save
// writes (the variables file's JSON, the clock's line).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Boot/KeptBoard.h"
#include "Devices/Clock.h"
#include "FuzzInput.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, made once.
const fs::path &Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kept-board-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return fs::path(pattern);
  }();
  return folder;
}

void Place(const fs::path &file, const std::optional<std::string> &bytes) {
  if (!bytes) {
    fs::remove(file);
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
}

// The version a format line names, as a number however long: its digits without
// leading zeros ("" for 0), or nullopt when the line holds no number after the words.
std::optional<std::string> VersionDigits(const std::string &line) {
  size_t at = line.find("board-state");
  if (at != 0) {
    return std::nullopt;
  }
  at = line.find_first_not_of(" \t\n\v\f\r", 11);
  if (at != std::string::npos && (line[at] == '+' || line[at] == '-')) {
    if (line[at] == '-') {
      return std::nullopt;
    }
    at++;
  }
  std::string digits;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; at++) {
    if (!digits.empty() || line[at] != '0') {
      digits += line[at];
    }
  }
  return digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  std::optional<std::string> files[4];
  for (unsigned index = 0; index < 4; index++) {
    if ((mode >> index & 1) != 0) {
      const std::vector<uint8_t> bytes = in.Sized(0xFFFF, 2);
      files[index] = std::string(bytes.begin(), bytes.end());
    }
  }
  const board::KeptBoard kept(Folder());
  Place(kept.FormatFile(), files[0]);
  Place(kept.CmosFile(), files[1]);
  Place(kept.VariablesFile(), files[2]);
  Place(kept.ClockFile(), files[3]);

  board::BoardState state;
  try {
    kept.Load(state);
  } catch (const board::StateError &refused) {
    const std::string what = refused.what();
    FUZZ_CHECK(what.find_first_of("\n\r") == std::string::npos, "a refusal of more than one line: " + what);
    return 0;
  } catch (const std::exception &failure) {
    FUZZ_CHECK(false, std::string("the loader failed otherwise than by refusing: ") + failure.what());
  }

  if (files[0]) {
    FUZZ_CHECK(VersionDigits(*files[0]) == std::optional<std::string>("1"),
               "a format line of another version than 1 was read: " + *files[0]);
  }
  if (files[1]) {
    FUZZ_CHECK(std::string(state.cmos.begin(), state.cmos.end()) == *files[1], "the CMOS is not cmos.bin");
  }
  const std::string saved = board::VariablesToJson(state.variables).dump(2);
  board::VariableStore again;
  try {
    again = board::VariablesFromJson(nlohmann::json::parse(saved), kept.VariablesFile());
  } catch (const std::exception &failure) {
    FUZZ_CHECK(false, std::string("the variables as saved do not load: ") + failure.what());
  }
  FUZZ_CHECK(again == state.variables, "the variables as saved load as others");
  const std::optional<EFI_TIME> clock = board::ParseClock(board::ClockText(state.clock));
  FUZZ_CHECK(clock && board::SameTime(*clock, state.clock), "the clock as saved loads as another");
  return 0;
}
