// What each function and data item of an image takes, from the linker map of its link.
//
// lld-link writes an MSVC-style map (/map): the symbols of every section as
// "<section>:<offset> <name> <RVA + base> <object>". A symbol's size is the distance to
// the next symbol of the same section; the last one's reaches the end of the section.
// The section sizes come from the image itself: with link-time optimisation the section
// table of the map is made before the code is, and is short.
#pragma once

#include "PeImage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sizes {

// A map that cannot be read or does not belong to the image. what() is one line:
// "<map>: <fault>".
class MapError : public std::runtime_error {
public:
  MapError(const std::string &map, const std::string &fault) : std::runtime_error(map + ": " + fault) {}
};

// One function or data item: every name the map gives its address, demangled.
struct Item {
  std::vector<std::string> names;
  std::string section;
  uint32_t rva = 0;
  uint32_t size = 0;
  bool code = false;
};

// The name a reader of the code knows: Microsoft C++ names demangled, and the leading
// underscore (and the stdcall "@<bytes>") of an IA32 C name dropped.
std::string DisplayName(std::string_view linkName, uint16_t machine);

// The items of the image, in address order, from the text of its map. `mapName` names
// the map in errors.
std::vector<Item> MeasureItems(const pecoff::PeImage &image, const std::string &mapName,
                               std::string_view mapText);
std::vector<Item> MeasureItems(const pecoff::PeImage &image, const std::filesystem::path &map);

// Prints the `top` largest functions and the `top` largest data items of the image.
void PrintLargest(std::ostream &out, const std::string &imageName, const std::vector<Item> &items,
                  size_t top);

} // namespace sizes
