/*
 * Parses a linker map line by line into symbols, checks each symbol against the image's own
 * section table, and turns the symbol places into sized items that the report prints. MeasureItems
 * collects the load-address line and the symbol lines. It rejects a map whose base, section
 * numbers, offsets or addresses disagree with the image, and it groups names that share a section
 * and offset. Each group's size runs up to the next place in the same section, or to the section's
 * memory size. PrintLargest then totals and ranks code items and data items separately.
 */
#include "SizeReport.h"

#include <llvm/Demangle/Demangle.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iomanip>
#include <iterator>
#include <memory>
#include <map>

#include "Text.h"

namespace sizes {

namespace {

using board::Hex;

// The whole field must be hex digits: "000005a3" parses, while "5a3x" fails because parsing stops
// before the end of the field.
bool ParseHex(std::string_view text, uint64_t &value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Splits on spaces, tabs and carriage returns, so a CRLF line yields no trailing "\r" token, and
// runs of separators yield no empty tokens.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) {
      return tokens;
    }
    size_t end = line.find_first_of(" \t\r", at);
    tokens.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) {
      return tokens;
    }
    at = end;
  }
}

// A symbol line of the map: "0001:000005a3  __ModulePeiEntryPoint  00000000ffe907c3  <object>".
struct MapSymbol {
  uint64_t section = 0;
  uint64_t offset = 0;
  std::string name;
  uint64_t address = 0; // RVA + base
  // The map's line number, kept for error messages.
  size_t line = 0;
};

// Takes the first three tokens as place, name and address. The place must be exactly 13
// characters: 4 hex digits, a colon, then 8 hex digits. The address must be 8 to 16 hex digits.
// Any other line, such as a heading, returns false and is skipped by the caller.
bool ParseSymbol(std::string_view text, size_t lineNumber, MapSymbol &symbol) {
  std::vector<std::string_view> tokens = Tokens(text);
  if (tokens.size() < 3) {
    return false;
  }
  std::string_view place = tokens[0];
  std::string_view address = tokens[2];
  if (place.size() != 13 || place[4] != ':' || address.size() < 8 || address.size() > 16) {
    return false;
  }
  if (!ParseHex(place.substr(0, 4), symbol.section) || !ParseHex(place.substr(5), symbol.offset) ||
      !ParseHex(address, symbol.address)) {
    return false;
  }
  symbol.name = tokens[1];
  symbol.line = lineNumber;
  return true;
}

} // namespace

// Names starting with '?' go to the Microsoft demangler, with calling convention, access, return
// type and member or variable type left out. If that demangle does not succeed, the link name is
// kept. Other names are tried with LLVM's other demanglers first; only names those reject reach
// the IA32 stripping.
std::string DisplayName(std::string_view linkName, uint16_t machine) {
  std::string name(linkName);
  if (name.starts_with('?')) {
    auto flags = static_cast<llvm::MSDemangleFlags>(llvm::MSDF_NoCallingConvention |
                                                    llvm::MSDF_NoAccessSpecifier | llvm::MSDF_NoReturnType |
                                                    llvm::MSDF_NoMemberType | llvm::MSDF_NoVariableType);
    int status = 0;
    if (char *demangled = llvm::microsoftDemangle(name.c_str(), nullptr, nullptr, nullptr, &status, flags)) {
      std::string result = status == llvm::demangle_success ? std::string(demangled) : name;
      std::free(demangled);
      return result;
    }
    return name;
  }
  std::string demangled;
  if (llvm::nonMicrosoftDemangle(name.c_str(), demangled)) {
    return demangled;
  }
  // "_Foo@8" and "@Foo@8" become "Foo", and "_Foo" becomes "Foo". "@Foo" comes back unchanged
  // because it has no digits after an '@'. "_a@b" becomes "a@b", since "b" is not a byte count.
  if (machine == pecoff::kMachineI386) {
    // IA32 C names: "_name" (cdecl), "_name@8" (stdcall), "@name@8" (fastcall).
    if (name.size() > 1 && (name.front() == '_' || name.front() == '@')) {
      bool decorated = name.front() == '@';
      name.erase(0, 1);
      size_t at = name.rfind('@');
      if (at != std::string::npos && at + 1 < name.size() &&
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at) + 1, name.end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        name.erase(at);
      } else if (decorated) {
        return std::string(linkName);
      }
    }
  }
  return name;
}

// Any fault throws MapError naming the map. A map with no load-address line, or no symbol inside
// the image's sections, is rejected rather than giving an empty report.
std::vector<Item> MeasureItems(const pecoff::PeImage &image, const std::string &mapName,
                               std::string_view mapText) {
  auto fail = [&](const std::string &fault) { return MapError(mapName, fault); };
  bool sawLoadAddress = false;
  uint64_t loadAddress = 0;
  std::vector<MapSymbol> symbols;
  size_t lineNumber = 0;
  size_t at = 0;
  // Lines are split on '\n' only; a trailing '\r' is dropped later by Tokens. lineNumber counts
  // from 1.
  while (at < mapText.size()) {
    size_t end = mapText.find('\n', at);
    std::string_view line =
        mapText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? mapText.size() : end + 1;
    ++lineNumber;
    constexpr std::string_view kLoadAddress = "Preferred load address is ";
    // The load-address text may sit anywhere on the line. Such a line is never also parsed as a
    // symbol, and a later such line overrides an earlier one.
    if (size_t found = line.find(kLoadAddress); found != std::string_view::npos) {
      std::vector<std::string_view> tokens = Tokens(line.substr(found + kLoadAddress.size()));
      if (tokens.empty() || !ParseHex(tokens[0], loadAddress)) {
        throw fail("line " + std::to_string(lineNumber) + ": the preferred load address is not a number");
      }
      sawLoadAddress = true;
      continue;
    }
    MapSymbol symbol;
    if (ParseSymbol(line, lineNumber, symbol)) {
      symbols.push_back(std::move(symbol));
    }
  }
  if (!sawLoadAddress) {
    throw fail("not a linker map: it has no 'Preferred load address' line");
  }
  const std::string anotherLink = ": the map of another link than " + image.Name();
  // A map made at another base is of another link, so its addresses cannot be checked against this
  // image's sections.
  if (loadAddress != image.ImageBase()) {
    throw fail("the map is of a link at " + Hex(loadAddress) + ", the image is linked at " +
               Hex(image.ImageBase()) + anotherLink);
  }

  // Symbols of each section by offset; names that share an address are one item.
  const std::vector<pecoff::Section> &sections = image.Sections();
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> byPlace;
  for (const MapSymbol &symbol : symbols) {
    if (symbol.section == 0) {
      continue; // an absolute symbol, such as the image base: no bytes of the image
    }
    const std::string where = "line " + std::to_string(symbol.line) + ": " + pecoff::Printable(symbol.name);
    // Section numbers in the map start at 1 and 0 was skipped above, so section - 1 indexes the
    // table.
    if (symbol.section > sections.size()) {
      throw fail(where + " is in section " + std::to_string(symbol.section) + ", the image has " +
                 std::to_string(sections.size()) + anotherLink);
    }
    const pecoff::Section &section = sections[symbol.section - 1];
    // An offset equal to the memory size is accepted; a symbol there becomes an item of size 0
    // below.
    if (symbol.offset > section.MemorySize()) {
      throw fail(where + " at offset " + Hex(symbol.offset) + " lies past the end of section " +
                 pecoff::Printable(section.name) + " (" + Hex(section.MemorySize()) + " bytes)" +
                 anotherLink);
    }
    // The address less the image base must equal the section RVA plus the offset. For example,
    // base 0xffe00000, RVA 0x1000 and offset 0x5a3 require the address 0xffe015a3.
    if (symbol.address - image.ImageBase() != section.virtualAddress + symbol.offset) {
      throw fail(where + " is at " + Hex(symbol.address) + ", which is not offset " + Hex(symbol.offset) +
                 " of section " + pecoff::Printable(section.name) + " (RVA " + Hex(section.virtualAddress) +
                 ", " + Hex(section.MemorySize()) + " bytes) of the image" + anotherLink);
    }
    // byPlace is ordered by (section, offset). This gives the result its address order and puts
    // each section's symbols next to each other, which the sizing loop relies on.
    byPlace[{symbol.section, symbol.offset}].push_back(DisplayName(symbol.name, image.Machine()));
  }
  if (byPlace.empty()) {
    throw fail("lists no symbols in the sections of the image");
  }

  std::vector<Item> items;
  // With symbols at offsets 0x10 and 0x40 of a 0x100-byte section, the first item is 0x30 bytes.
  // The second, the last in its section, is 0xc0 bytes.
  for (auto place = byPlace.begin(); place != byPlace.end(); ++place) {
    const auto [sectionNumber, offset] = place->first;
    const pecoff::Section &section = sections[sectionNumber - 1];
    auto next = std::next(place);
    uint64_t end = next != byPlace.end() && next->first.first == sectionNumber ? next->first.second
                                                                               : section.MemorySize();
    // RVA and size are narrowed to 32 bits, the width of RVAs in a PE image.
    items.push_back({place->second, section.name, static_cast<uint32_t>(section.virtualAddress + offset),
                     static_cast<uint32_t>(end - offset), section.IsCode()});
  }
  return items;
}

// Reads the whole map as text. A missing file gets its own message saying the link needs /map; any
// other read error carries the system's message.
std::vector<Item> MeasureItems(const pecoff::PeImage &image, const std::filesystem::path &map) {
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> file =
      llvm::MemoryBuffer::getFile(map.string(), /*IsText=*/true, /*RequiresNullTerminator=*/false);
  if (!file) {
    if (file.getError() == std::errc::no_such_file_or_directory) {
      throw MapError(map.string(),
                     "missing: no linker map for " + image.Name() + " (its link writes one with /map)");
    }
    throw MapError(map.string(), "cannot read it: " + file.getError().message());
  }
  return MeasureItems(image, map.string(),
                      std::string_view((*file)->getBufferStart(), (*file)->getBufferSize()));
}

// The summary line counts and sums every item of each kind. Each table then lists at most `top`
// items of one kind, largest first. stable_sort keeps items of equal size in their input order.
// Names that share an address print joined by " = ".
void PrintLargest(std::ostream &out, const std::string &imageName, const std::vector<Item> &items,
                  size_t top) {
  auto total = [&](bool code) {
    uint64_t bytes = 0;
    size_t count = 0;
    for (const Item &item : items) {
      if (item.code == code) {
        bytes += item.size;
        ++count;
      }
    }
    return std::to_string(count) + (code ? " functions, " : " data items, ") + std::to_string(bytes) +
           " bytes";
  };
  out << imageName << ": " << total(true) << "; " << total(false) << "\n";
  for (bool code : {true, false}) {
    std::vector<const Item *> chosen;
    for (const Item &item : items) {
      if (item.code == code) {
        chosen.push_back(&item);
      }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Item *a, const Item *b) { return a->size > b->size; });
    // A `top` of 0 still prints both headings, with no rows under them.
    if (chosen.size() > top) {
      chosen.resize(top);
    }
    out << "  " << std::setw(6) << "bytes"
        << "  " << std::left << std::setw(8) << "section" << std::right << "  "
        << (code ? "largest functions" : "largest data") << "\n";
    for (const Item *item : chosen) {
      std::string names;
      for (const std::string &name : item->names) {
        names += (names.empty() ? "" : " = ") + name;
      }
      out << "  " << std::setw(6) << item->size << "  " << std::left << std::setw(8) << item->section
          << std::right << "  " << names << "\n";
    }
  }
}

} // namespace sizes
