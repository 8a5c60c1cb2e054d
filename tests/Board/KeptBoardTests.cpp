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

} // namespace
