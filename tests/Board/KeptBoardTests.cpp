// The kept board's folder: its format line written with every save, a folder from before
// versions were kept read as the first version, and a version or line this board cannot
// read refused, never misread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Boot/KeptBoard.h"

namespace {

namespace fs = std::filesystem;

class KeptBoardFolder : public ::testing::Test {
protected:
  KeptBoardFolder() : folder_(fs::temp_directory_path() / ("kept-board-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
  }
  ~KeptBoardFolder() override { fs::remove_all(folder_); }
  void Write(const std::string &name, const std::string &text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string &name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path folder_;
};

TEST_F(KeptBoardFolder, ASaveWritesItsFormatAndLoadsBackWhatItSaved) {
  board::BoardState saved;
  saved.cmos[0x33] = 0x05;
  saved.variables.Set(u"Setup", EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 7, {1, 2, 3});
  board::KeptBoard(folder_).Save(saved);
  EXPECT_EQ(Read("format"), "board-state 1\n");
  board::BoardState loaded;
  board::KeptBoard(folder_).Load(loaded);
  EXPECT_EQ(loaded, saved);
}

TEST_F(KeptBoardFolder, AFolderWithoutAFormatLineIsTheFirstVersion) {
  fs::create_directories(folder_);
  Write("cmos.bin", std::string(256, '\x01'));
  board::BoardState loaded;
  ASSERT_TRUE(board::KeptBoard(folder_).Exists());
  board::KeptBoard(folder_).Load(loaded);
  EXPECT_EQ(loaded.cmos[0x10], 0x01);
}

TEST_F(KeptBoardFolder, AFormatItCannotReadIsRefusedWithOneLine) {
  const struct {
    const char *line;
    const char *fault;
  } cases[] = {
      {"board-state 2\n", "version 2 is newer than this board reads (1)"},
      // Versions past what an int holds, which %d would read as 1.
      {"board-state 4294967297\n", "version 4294967297 is newer than this board reads (1)"},
      {"board-state 99999999999999999999999\n",
       "version 99999999999999999999999 is newer than this board reads (1)"},
      {"board-state -4294967295\n", "is not one line \"board-state <version>\""},
      {"board-state 1", "is not one line \"board-state <version>\""},
      {"board-state one\n", "is not one line \"board-state <version>\""},
      {"board-state 1\nmore\n", "is not one line \"board-state <version>\""},
      {"", "is not one line \"board-state <version>\""},
  };
  fs::create_directories(folder_);
  for (const auto &c : cases) {
    Write("format", c.line);
    board::BoardState loaded;
    try {
      board::KeptBoard(folder_).Load(loaded);
      ADD_FAILURE() << "loaded with format " << c.line;
    } catch (const board::StateError &error) {
      EXPECT_EQ(std::string(error.what()), (folder_ / "format").string() + ": " + c.fault) << c.line;
    }
  }
}

// A variables file the JSON library cannot read, for its syntax or for a number past
// every type it holds, is refused with one line naming the file, as any bad state file.
TEST_F(KeptBoardFolder, AVariablesFileThatIsNotJsonIsRefusedWithOneLine) {
  const struct {
    const char *text;
    const char *fault;
  } cases[] = {
      {"{\"variables\": [", "not JSON: parse error at line 1, column 16: syntax error while parsing value - "
                            "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"variables\": [{\"attributes\": 1e999}]}", "not JSON: number overflow parsing '1e999'"},
  };
  fs::create_directories(folder_);
  for (const auto &c : cases) {
    Write("variables.json", c.text);
    board::BoardState loaded;
    try {
      board::KeptBoard(folder_).Load(loaded);
      ADD_FAILURE() << "loaded " << c.text;
    } catch (const board::StateError &error) {
      EXPECT_EQ(std::string(error.what()), (folder_ / "variables.json").string() + ": " + c.fault) << c.text;
    }
  }
}

// A refusal that names a variable stays on its one line whatever the name holds: its
// control characters are shown escaped, every other character as it is.
TEST_F(KeptBoardFolder, ARefusedVariableIsNamedOnOneLine) {
  fs::create_directories(folder_);
  Write("variables.json", R"({"variables": [{"name": "Caf\u00e9\n\u001b[2J\u0085", "guid": "nope",
                                             "attributes": 7, "data": ["00"]}]})");
  board::BoardState loaded;
  try {
    board::KeptBoard(folder_).Load(loaded);
    ADD_FAILURE() << "loaded a variable of no GUID";
  } catch (const board::StateError &error) {
    EXPECT_EQ(std::string(error.what()),
              (folder_ / "variables.json").string() +
                  ": variable 0 (Caf\u00e9\\x0A\\x1B[2J\\u0085): \"guid\" is not a "
                  "GUID in registry form (8-4-4-4-12 hexadecimal digits)");
  }
}

// What a save cut at each of its steps leaves, and what the next holder of the folder
// then finds: the whole old board until the journal is on the disk, the whole new one
// from then on, never files of two moments.
TEST_F(KeptBoardFolder, ASaveCutAtAnyStepLeavesTheWholeOldBoardOrTheWholeNewOne) {
  board::BoardState before;
  before.cmos[0x33] = 0x01;
  before.variables.Set(u"Setup", EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 7, {1});
  board::BoardState after = before;
  after.cmos[0x33] = 0x02;
  after.variables.Set(u"Setup", EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 7, {2});
  after.clock = board::NextSecond(before.clock);
  // The files of the new board, as a save writes them to its temporaries.
  const fs::path staged = folder_.string() + "-staged";
  board::KeptBoard(staged).Save(after);
  const char *files[] = {"format", "variables.json", "cmos.bin", "clock"};
  auto stage = [&](const char *file) {
    fs::copy_file(staged / file, folder_ / ("." + std::string(file) + ".ABCDEF"));
  };
  const std::string journal = ".format.ABCDEF format\n.variables.json.ABCDEF variables.json\n"
                              ".cmos.bin.ABCDEF cmos.bin\n.clock.ABCDEF clock\n";
  const struct {
    const char *cut;
    int staged;   // files written to their temporaries
    bool journal; // the journal on the disk
    int renamed;  // temporaries renamed over their files
    const board::BoardState &found;
  } cases[] = {
      {"before any file", 0, false, 0, before},       {"after two temporaries", 2, false, 0, before},
      {"after every temporary", 4, false, 0, before}, {"after the journal", 4, true, 0, after},
      {"after one rename", 4, true, 1, after},        {"after every rename", 4, true, 4, after},
  };
  for (const auto &c : cases) {
    fs::remove_all(folder_);
    board::KeptBoard(folder_).Save(before);
    for (int index = 0; index < c.staged; index++) {
      stage(files[index]);
    }
    if (c.journal) {
      Write("commit", journal);
    }
    for (int index = 0; index < c.renamed; index++) {
      fs::rename(folder_ / ("." + std::string(files[index]) + ".ABCDEF"), folder_ / files[index]);
    }
    const board::KeptBoard kept(folder_);
    const board::BoardLock lock = kept.Lock();
    board::BoardState loaded;
    kept.Load(loaded);
    EXPECT_EQ(loaded, c.found) << c.cut;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "format" || name == "variables.json" || name == "cmos.bin" || name == "clock" ||
                  name == "lock")
          << c.cut << ": " << name << " left behind";
    }
  }
  fs::remove_all(staged);
}

} // namespace
