// A kept board: what survives a reset (BoardState) kept in a folder between runs, in a
// versioned format.
//
//   format          one line, "board-state <version>": the version of this layout (1).
//                   A folder without it was written before versions were kept, in the
//                   layout of version 1; a newer version is refused, never misread.
//   cmos.bin        the 256 bytes of RTC CMOS, raw.
//   variables.json  the flash variable store: each variable's name, vendor GUID,
//                   attributes, size and data as lines of hexadecimal bytes; readable
//                   and editable by hand.
//
// Every file is read and checked whole before anything runs, and each is replaced
// atomically when saved: written to a temporary file in the folder, flushed, then
// renamed over the old one, so that a crash leaves either the old file or the new one,
// never half of one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "Board.h"

namespace board {

// A state file that cannot be used: what() is one line, "<file>: <fault>".
class StateError : public std::runtime_error {
public:
  StateError(const std::filesystem::path &file, const std::string &fault)
      : std::runtime_error(file.string() + ": " + fault) {}
};

class KeptBoard {
public:
  // The version of the layout this board writes, and the newest it reads.
  static constexpr int kFormatVersion = 1;

  explicit KeptBoard(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path &Folder() const { return folder_; }
  std::filesystem::path CmosFile() const { return folder_ / "cmos.bin"; }
  std::filesystem::path VariablesFile() const { return folder_ / "variables.json"; }
  std::filesystem::path FormatFile() const { return folder_ / "format"; }

  // True when the folder holds a board (any of its files); a folder that is missing, or
  // holds none of them, is a fresh board. A folder path that is not a folder is a
  // StateError.
  bool Exists() const;
  // Reads both files into state (a file that is missing leaves its part fresh: zeroed
  // CMOS, an empty store). StateError for a file that cannot be read, a format line
  // that is not one or names a version newer than kFormatVersion, a cmos.bin of
  // another size than 256 bytes, a variables file that does not parse or describes a
  // variable the store cannot hold.
  void Load(BoardState &state) const;
  // Creates the folder when missing and replaces the files. StateError when a file
  // cannot be written (the old file then stays as it was).
  void Save(const BoardState &state) const;

private:
  std::filesystem::path folder_;
};

// The variable store as the variables file holds it, and back. FromJson checks every
// entry and names the file and the fault (StateError).
nlohmann::ordered_json VariablesToJson(const VariableStore &store);
VariableStore VariablesFromJson(const nlohmann::json &json, const std::filesystem::path &file);

} // namespace board
