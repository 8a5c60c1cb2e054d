// Module memory reached natively: ranges the process cannot read or write are refused
// instead of ending it, and a refused copy leaves nothing behind for the next one
// (under a user-mode emulator the checks go through a pipe that copies are made in).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "GuestMemory.h"

namespace {

// Three pages: readable and writable, read-only, inaccessible.
class GuestMemoryNativeTest : public ::testing::Test {
protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *area = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    base_ = static_cast<uint8_t *>(area);
    for (size_t index = 0; index < 2 * page_; index++) {
      base_[index] = static_cast<uint8_t>(index * 7);
    }
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(base_, 3 * page_); }

  uint64_t At(size_t offset) const { return reinterpret_cast<uintptr_t>(base_ + offset); }

  // A good read right after a refused copy gets the bytes that are there.
  void ExpectCleanRead() const {
    uint8_t bytes[64];
    ASSERT_TRUE(memory_.Read(At(page_ - 16), bytes, sizeof(bytes)));
    EXPECT_EQ(std::memcmp(bytes, base_ + page_ - 16, sizeof(bytes)), 0);
  }

  board::NativeMemory memory_;
  size_t page_ = 0;
  uint8_t *base_ = nullptr;
};

TEST_F(GuestMemoryNativeTest, RangesAreCopiedOrRefusedByWhatTheProcessMayDo) {
  struct Case {
    const char *what;
    size_t offset;
    size_t size;
    bool write;
    bool allowed;
  };
  const size_t page = page_;
  const Case cases[] = {
      {"read of the writable page", 8, 100, false, true},
      {"read of the read-only page", page + 8, 100, false, true},
      {"read over both", page - 50, 100, false, true},
      {"read of more than a page", 0, page + 100, false, true},
      {"read of the inaccessible page", 2 * page + 8, 8, false, false},
      {"read into the inaccessible page", 2 * page - 4, 8, false, false},
      {"write to the writable page", 8, 100, true, true},
      {"write to the read-only page", page + 8, 100, true, false},
      {"write running into the read-only page", page - 4, 8, true, false},
      {"write to the inaccessible page", 2 * page, 1, true, false},
  };
  std::vector<uint8_t> bytes(2 * page);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> before(base_, base_ + 2 * page);
    if (c.write) {
      std::memset(bytes.data(), 0xA5, c.size);
      EXPECT_EQ(memory_.Write(At(c.offset), bytes.data(), c.size), c.allowed);
      if (c.allowed) {
        EXPECT_EQ(std::memcmp(base_ + c.offset, bytes.data(), c.size), 0);
      } else {
        EXPECT_EQ(std::memcmp(base_ + page, before.data() + page, page), 0) << "the read-only page changed";
      }
    } else {
      EXPECT_EQ(memory_.Read(At(c.offset), bytes.data(), c.size), c.allowed);
      if (c.allowed) {
        EXPECT_EQ(std::memcmp(bytes.data(), base_ + c.offset, c.size), 0);
      }
    }
    ExpectCleanRead();
  }
}

TEST_F(GuestMemoryNativeTest, ARefusedRangeIsABoardFaultNamingIt) {
  try {
    memory_.Load(At(2 * page_), 4, "the counter");
    FAIL() << "no fault";
  } catch (const std::exception &fault) {
    EXPECT_NE(std::string(fault.what()).find("the counter: 4 byte(s) at "), std::string::npos)
        << fault.what();
  }
  ExpectCleanRead();
}

// A child process reads its own memory, not its parent's (with the parent's process id
// the kernel's copy would read the parent's bytes).
TEST_F(GuestMemoryNativeTest, AChildProcessCopiesItsOwnMemory) {
  ExpectCleanRead();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::memset(base_, 0x22, 64);
    uint8_t bytes[64] = {};
    const bool own = memory_.Read(At(0), bytes, sizeof(bytes)) && bytes[0] == 0x22 && bytes[63] == 0x22;
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(base_[0], 0) << "the parent's page changed";
}

} // namespace
