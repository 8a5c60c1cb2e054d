// ImageCheck: lists the firmware images, checks the properties the loaders rely on and
// reports what each function and data item takes.
//
//   ImageCheck --table <dir>...
//   ImageCheck --check <fw-ia32 images dir> <fw-x64 images dir>
//   ImageCheck --sizes [--top N] <images dir> <maps dir> [<images dir> <maps dir>]...
//
// The images are read with the project's PE/COFF reader (Board/Emulator/PeCoff), which
// refuses a malformed image with one line. The code of the pre-memory images is
// disassembled with capstone.
#include "ExpectedImages.h"
#include "ImageTable.h"
#include "SizeCommand.h"

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: ImageCheck --table <dir>...\n"
               "       ImageCheck --check <fw-ia32 images dir> <fw-x64 images dir>\n"
               "       ImageCheck --sizes [--top N] <images dir> <maps dir> [<images dir> <maps dir>]...\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--table") {
    return imagecheck::RunTable({args.begin() + 1, args.end()});
  }
  if (args.size() == 3 && args[0] == "--check") {
    return imagecheck::RunCheck(args[1], args[2]);
  }
  if (!args.empty() && args[0] == "--sizes") {
    size_t top = 10;
    auto rest = args.begin() + 1;
    if (rest != args.end() && *rest == "--top") {
      if (rest + 1 == args.end()) {
        return usage();
      }
      const std::string &count = *(rest + 1);
      auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), top);
      if (error != std::errc() || end != count.data() + count.size() || top == 0) {
        std::cerr << "ImageCheck: --top takes a count of 1 or more, not '" << count << "'\n";
        return 2;
      }
      rest += 2;
    }
    std::vector<std::filesystem::path> dirs(rest, args.end());
    if (dirs.empty() || dirs.size() % 2 != 0) {
      return usage();
    }
    return imagecheck::RunSizes(top, dirs);
  }
  return usage();
}
