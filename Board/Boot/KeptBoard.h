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
//   clock           one line, the real-time clock YYYY-MM-DDTHH:MM:SS, where the board
//                   left it. A folder without it (written before the clock was kept)
//                   starts from the fresh board's clock.
//
// Every file is checked (a regular file, of a size such a file has) and read whole
// before anything runs. A save is one atomic unit: every file is written to a temporary
// of its own and flushed, then a journal (commit) naming them is written and flushed,
// then each temporary is renamed over its file and the journal removed, the folder
// flushed after each step. A save cut at any point leaves the whole old board or, once
// the journal is there, the whole new one (the next lock finishes the renames).
//
// One process at a time keeps a board: Lock() holds the folder (a lock on its file
// "lock", which names the holder's process) from loading to the last save.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

// The JSON types by name only: the loader and the writer (KeptBoard.cpp) and their
// callers include the library itself, the board's other code does not parse it.
#include <nlohmann/json_fwd.hpp>

#include "Board.h"

namespace board {

// A state file that cannot be used: what() is one line, "<file>: <fault>".
class StateError : public std::runtime_error {
public:
  StateError(const std::filesystem::path &file, const std::string &fault)
      : std::runtime_error(file.string() + ": " + fault) {}
};

// The folder held by this process; let go when destroyed (or when the process ends,
// however it ends).
class BoardLock {
public:
  explicit BoardLock(int fd) : fd_(fd) {}
  ~BoardLock();
  BoardLock(BoardLock &&other) noexcept;
  BoardLock(const BoardLock &) = delete;
  BoardLock &operator=(const BoardLock &) = delete;
  BoardLock &operator=(BoardLock &&) = delete;

private:
  int fd_;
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
  std::filesystem::path ClockFile() const { return folder_ / "clock"; }

  // True when the folder holds a board (any of its files); a folder that is missing, or
  // holds none of them, is a fresh board. A folder path that is not a folder is a
  // StateError.
  bool Exists() const;
  // Reads the files into state (a file that is missing leaves its part fresh: zeroed
  // CMOS, an empty store, the fresh clock). StateError for a file that cannot be read, a
  // format line that is not one or names a version newer than kFormatVersion, a
  // cmos.bin of another size than 256 bytes, a variables file that does not parse or
  // describes a variable the store cannot hold, a clock that is no date and time.
  void Load(BoardState &state) const;
  // Creates the folder when missing and replaces the files as one unit. StateError when
  // a file cannot be written (the old board then stays as it was).
  void Save(const BoardState &state) const;
  // Creates the folder when missing and holds it for this process, after checking that
  // it takes new files, and finishes a save the last holder was cut in. StateError when
  // another process holds it (naming that process), or it cannot be created, locked or
  // written.
  BoardLock Lock() const;

private:
  std::filesystem::path folder_;
};

// The variable store as the variables file holds it, and back. FromJson checks every
// entry and names the file and the fault (StateError).
nlohmann::ordered_json VariablesToJson(const VariableStore &store);
VariableStore VariablesFromJson(const nlohmann::json &json, const std::filesystem::path &file);

} // namespace board
