// A persistent board in a folder: cmos.bin (the 256 bytes of RTC CMOS, raw) and
// variables.json (the flash variable store: each variable's name, vendor GUID,
// attributes and data, readable and editable). Both files are read and checked whole
// before anything runs, and each is replaced atomically when saved: written to a
// temporary file in the folder, flushed, then renamed over the old one, so that a crash
// leaves either the old file or the new one, never half of one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "Board.h"

namespace campaign {

// A state file that cannot be used: what() is one line, "<file>: <fault>".
class StateError : public std::runtime_error {
public:
  StateError(const std::filesystem::path &file, const std::string &fault)
      : std::runtime_error(file.string() + ": " + fault) {}
};

class StateFolder {
public:
  explicit StateFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path &Folder() const { return folder_; }
  std::filesystem::path CmosFile() const { return folder_ / "cmos.bin"; }
  std::filesystem::path VariablesFile() const { return folder_ / "variables.json"; }

  // True when the folder holds a board (either file); a folder that is missing, or
  // holds neither file, is a fresh board. A folder path that is not a folder is a
  // StateError.
  bool Exists() const;
  // Reads both files into state (a file that is missing leaves its part fresh: zeroed
  // CMOS, an empty store). StateError for a file that cannot be read, a cmos.bin of
  // another size than 256 bytes, a variables file that does not parse or describes a
  // variable the store cannot hold.
  void Load(board::BoardState &state) const;
  // Creates the folder when missing and replaces both files. StateError when a file
  // cannot be written (the old file then stays as it was).
  void Save(const board::BoardState &state) const;

private:
  std::filesystem::path folder_;
};

// The variable store as the variables file holds it, and back. FromJson checks every
// entry and names the file and the fault (StateError).
nlohmann::ordered_json VariablesToJson(const board::VariableStore &store);
board::VariableStore VariablesFromJson(const nlohmann::json &json, const std::filesystem::path &file);

} // namespace campaign
