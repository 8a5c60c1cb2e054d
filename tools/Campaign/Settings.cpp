/*
 * Turns what a tester types into board values and back. Small name tables are searched both ways,
 * with ParseNumber as the fallback for values that have no name. Keys are parsed in layers:
 * ParseAnswers splits at commas, ParseKey first tries the whole text as one part and then each +
 * split, and KeyPart tries names, scan:, char: and a bare character. KeyText and CharacterText
 * write keys in forms those parsers read. Each parser returns nullopt on text it does not take.
 */
#include "Settings.h"

#include <chrono>
#include <cstdio>

#include "ResetTesting.h"
#include "Text.h"
#include "Utf.h"

namespace campaign {

namespace {

struct Named {
  const char *name;
  uint8_t value;
};

// The reset kinds and points of the setup menu (ValidationResetType, ValidationResetEvent).
constexpr Named kKinds[] = {{"off", V_RESET_OFF},
                            {"cold", V_RESET_COLD_RST},
                            {"warm", V_RESET_WARM_RST},
                            {"power-cycle", V_RESET_POWER_CYCLE_RST},
                            {"cpu-init", V_RESET_CPU_INIT_RST},
                            {"random", V_RESET_RANDOM_RST}};
constexpr Named kPoints[] = {{"before-memory", V_RESET_EVENT_BEFORE_MRC},
                             {"after-memory", V_RESET_EVENT_AFTER_MRC},
                             {"ready-to-boot", V_RESET_EVENT_READY_TO_BOOT}};

// Exact, case-sensitive match, so "Cold" is not a name; ParseKind then tries it as a number and
// refuses it.
template <size_t N>
std::optional<uint8_t> ByName(const Named (&table)[N], std::string_view text) {
  for (const Named &entry : table) {
    if (text == entry.name) {
      return entry.value;
    }
  }
  return std::nullopt;
}

// The first entry with the value wins; nullptr means the value has no name, and the callers print
// the number instead.
template <size_t N>
const char *NameOf(const Named (&table)[N], uint8_t value) {
  for (const Named &entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return nullptr;
}

// The keys that have names: those the keyboard reports by scan code, and the
// characters that print as nothing.
struct KeyName {
  const char *name;
  uint16_t scanCode;
  char16_t character;
};
// Entries with a scan code have character 0, and character entries have scan code 0; KeyText
// searches the first group and CharacterText the second.
constexpr KeyName kKeyNames[] = {{"UP", SCAN_UP, 0},           {"DOWN", SCAN_DOWN, 0},
                                 {"RIGHT", SCAN_RIGHT, 0},     {"LEFT", SCAN_LEFT, 0},
                                 {"HOME", SCAN_HOME, 0},       {"END", SCAN_END, 0},
                                 {"INSERT", SCAN_INSERT, 0},   {"DELETE", SCAN_DELETE, 0},
                                 {"PAGE-UP", SCAN_PAGE_UP, 0}, {"PAGE-DOWN", SCAN_PAGE_DOWN, 0},
                                 {"F1", SCAN_F1, 0},           {"F2", SCAN_F2, 0},
                                 {"F3", SCAN_F3, 0},           {"F4", SCAN_F4, 0},
                                 {"F5", SCAN_F5, 0},           {"F6", SCAN_F6, 0},
                                 {"F7", SCAN_F7, 0},           {"F8", SCAN_F8, 0},
                                 {"F9", SCAN_F9, 0},           {"F10", SCAN_F10, 0},
                                 {"F11", SCAN_F11, 0},         {"F12", SCAN_F12, 0},
                                 {"ESC", SCAN_ESC, 0},         {"ENTER", 0, u'\r'},
                                 {"SPACE", 0, u' '},           {"TAB", 0, u'\t'},
                                 {"BACKSPACE", 0, 0x08}};

// Upper-cases only the ASCII lowercase letters of text before comparing, so "esc", "Esc" and
// "page-up" match ESC and PAGE-UP; names are stored upper-case.
bool SameLetters(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) {
    return false;
  }
  for (size_t index = 0; index < text.size(); index++) {
    const char c = text[index];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != name[index]) {
      return false;
    }
  }
  return true;
}

// One character of text as UTF-8: the whole text is that character, a printable one
// (not a blank, a control character or a surrogate).
std::optional<char16_t> OneCharacter(std::string_view text) {
  // A character outside the BMP becomes two UTF-16 units and is refused by the size check, as are
  // blanks, control characters up to 0x20, DEL and lone surrogates.
  const std::optional<std::u16string> wide = board::Utf16(std::string(text));
  if (!wide || wide->size() != 1 || (*wide)[0] <= 0x20 || (*wide)[0] == 0x7F ||
      ((*wide)[0] >= 0xD800 && (*wide)[0] <= 0xDFFF)) {
    return std::nullopt;
  }
  return (*wide)[0];
}

// One part of a key: a name, scan:N, char:X (X one character, or U+NNNN for any), or a
// printable character as itself.
std::optional<board::Key> KeyPart(std::string_view text) {
  // Names are tried first, before scan:, char: and a bare character.
  for (const KeyName &entry : kKeyNames) {
    if (SameLetters(text, entry.name)) {
      return board::Key{entry.scanCode, entry.character};
    }
  }
  if (text.starts_with("scan:")) {
    // Decimal or 0x hex up to 0xFFFF; 0 is refused because a scan code of 0 is how a
    // character-only key is marked here.
    const std::optional<uint64_t> code = ParseNumber(text.substr(5), 0xFFFF);
    if (!code || *code == 0) {
      return std::nullopt;
    }
    return board::Key{static_cast<uint16_t>(*code), 0};
  }
  if (text.starts_with("char:")) {
    text.remove_prefix(5);
    // "char:U+0001" becomes "0x0001" for ParseNumber, giving character 0x0001; unlike
    // OneCharacter, control characters are allowed here, while 0 and surrogates are not; "char:U+"
    // alone falls through to OneCharacter, which refuses it.
    if (text.starts_with("U+") && text.size() > 2) {
      const std::optional<uint64_t> code = ParseNumber("0x" + std::string(text.substr(2)), 0xFFFF);
      if (!code || *code == 0 || (*code >= 0xD800 && *code <= 0xDFFF)) {
        return std::nullopt;
      }
      return board::Key{0, static_cast<char16_t>(*code)};
    }
    // The only char: form for a space, because OneCharacter refuses blanks.
    if (text == " ") {
      return board::Key{0, u' '};
    }
    if (const std::optional<char16_t> character = OneCharacter(text)) {
      return board::Key{0, *character};
    }
    return std::nullopt;
  }
  // A bare printable character, e.g. "G" gives {0, 'G'}; a lone "+" is taken here too.
  if (const std::optional<char16_t> character = OneCharacter(text)) {
    return board::Key{0, *character};
  }
  return std::nullopt;
}

// A key: one part, or a scan code and a character joined by + (ESC+char:G).
std::optional<board::Key> ParseKey(std::string_view text) {
  // Trying the whole text first lets "+" and "char:+" parse as single keys before any split at a
  // plus.
  if (std::optional<board::Key> key = KeyPart(text)) {
    return key;
  }
  // The search starts at index 1 and needs a character after the +, so a leading or trailing + is
  // never a split point. Each + is tried in turn: "F1+G" splits at index 2 into F1 (a scan code)
  // and G (a character), giving {SCAN_F1, 'G'}. Two scan codes or two characters ("A+B") go to the
  // next + and end in nullopt.
  for (size_t plus = text.find('+', 1); plus != std::string_view::npos && plus + 1 < text.size();
       plus = text.find('+', plus + 1)) {
    const std::optional<board::Key> left = KeyPart(text.substr(0, plus));
    const std::optional<board::Key> right = KeyPart(text.substr(plus + 1));
    if (!left || !right) {
      continue;
    }
    // One scan code and one character, in either order.
    if (left->scanCode != 0 && left->unicodeChar == 0 && right->scanCode == 0 && right->unicodeChar != 0) {
      return board::Key{left->scanCode, right->unicodeChar};
    }
    if (right->scanCode != 0 && right->unicodeChar == 0 && left->scanCode == 0 && left->unicodeChar != 0) {
      return board::Key{right->scanCode, left->unicodeChar};
    }
  }
  return std::nullopt;
}

// Named characters come first, so '\r' gives ENTER and ' ' gives SPACE. Other characters without a
// printable form get at least four hex digits, e.g. 0x01 gives "char:U+0001".
std::string CharacterText(char16_t character) {
  for (const KeyName &entry : kKeyNames) {
    if (entry.scanCode == 0 && entry.character == character) {
      return entry.name;
    }
  }
  if (character == u',') {
    return "char:,"; // as --answers takes it: a bare comma separates keys
  }
  if (character > 0x20 && character != 0x7F && (character < 0xD800 || character > 0xDFFF)) {
    std::string text;
    board::AppendUtf8(text, character);
    return text;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "char:U+%04X", static_cast<unsigned>(character));
  return text;
}

} // namespace

// The 0x prefix counts only with a digit after it, so "0x" alone is read as decimal and refused at
// 'x'. There is no sign or whitespace, and text longer than 20 characters is refused.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Refuses before value*base+digit could pass max. With max 0xFF, "256" reaches value 25: 25 is
    // not above 255/10 = 25, but digit 6 is above 255-250 = 5, so it is refused; "255" passes with
    // 5 not above 5.
    if (digit >= base || value > max / base || digit > max - value * base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return value;
}

// A name first, then any number 0-255, so "7" gives 7 even without a name, and KindText prints it
// back as "7".
std::optional<uint8_t> ParseKind(std::string_view text) {
  if (std::optional<uint8_t> named = ByName(kKinds, text)) {
    return named;
  }
  if (std::optional<uint64_t> number = ParseNumber(text, 0xFF)) {
    return static_cast<uint8_t>(*number);
  }
  return std::nullopt;
}

std::optional<uint8_t> ParsePoint(std::string_view text) {
  if (std::optional<uint8_t> named = ByName(kPoints, text)) {
    return named;
  }
  if (std::optional<uint64_t> number = ParseNumber(text, 0xFF)) {
    return static_cast<uint8_t>(*number);
  }
  return std::nullopt;
}

std::optional<uint16_t> ParseCount(std::string_view text) {
  if (std::optional<uint64_t> number = ParseNumber(text, 0xFFFF)) {
    return static_cast<uint16_t>(*number);
  }
  return std::nullopt;
}

std::string KindText(uint8_t kind) {
  const char *name = NameOf(kKinds, kind);
  return name != nullptr ? name : std::to_string(kind);
}

std::string PointText(uint8_t point) {
  const char *name = NameOf(kPoints, point);
  return name != nullptr ? name : std::to_string(point);
}

// An empty key, as in "ESC,,G", or a trailing comma makes ParseKey fail, so the whole list is
// refused.
std::optional<std::vector<board::Key>> ParseAnswers(std::string_view text) {
  std::vector<board::Key> keys;
  while (true) {
    // A comma ends a key, except the character of char:, itself.
    size_t comma = text.find(',', text.starts_with("char:,") ? 6 : 0);
    const std::optional<board::Key> key = ParseKey(text.substr(0, comma));
    if (!key) {
      return std::nullopt;
    }
    keys.push_back(*key);
    if (comma == std::string_view::npos) {
      return keys;
    }
    text.remove_prefix(comma + 1);
  }
}

// A key with both parts is written in ParseKey's joined form, e.g. {SCAN_ESC, 'G'} gives "ESC+G";
// a scan code without a name is written with scan: and board::Hex.
std::string KeyText(const board::Key &key) {
  if (key.scanCode == 0) {
    return CharacterText(key.unicodeChar);
  }
  std::string text;
  for (const KeyName &entry : kKeyNames) {
    if (entry.scanCode == key.scanCode) {
      text = entry.name;
    }
  }
  if (text.empty()) {
    text = "scan:" + board::Hex(key.scanCode, 2);
  }
  if (key.unicodeChar != 0) {
    text += "+" + CharacterText(key.unicodeChar);
  }
  return text;
}

namespace {
struct NamedStatus {
  const char *name;
  uint64_t status;
};
// 32-bit encodings: the BMC answers a pre-memory module.
constexpr NamedStatus kBmcStatuses[] = {
    {"success", 0}, {"not-ready", 0x80000006}, {"device-error", 0x80000007}, {"timeout", 0x80000012}};
} // namespace

// Names first, then any number up to 0xFFFFFFFF; BmcStatusText prints a value without a name as
// 8-digit hex.
std::optional<uint64_t> ParseBmcStatus(std::string_view text) {
  for (const NamedStatus &entry : kBmcStatuses) {
    if (text == entry.name) {
      return entry.status;
    }
  }
  return ParseNumber(text, 0xFFFFFFFF);
}

std::string BmcStatusText(uint64_t status) {
  for (const NamedStatus &entry : kBmcStatuses) {
    if (entry.status == status) {
      return entry.name;
    }
  }
  return board::Hex(status, 8);
}

// Compares against ResetServiceText for each of the three services, so parsing takes exactly the
// text that is printed, case included.
std::optional<board::ResetService> ParseResetService(std::string_view text) {
  for (const board::ResetService service :
       {board::ResetService::Resets, board::ResetService::Absent, board::ResetService::Returns}) {
    if (text == ResetServiceText(service)) {
      return service;
    }
  }
  return std::nullopt;
}

const char *ResetServiceText(board::ResetService service) {
  switch (service) {
  case board::ResetService::Resets:
    return "resets";
  case board::ResetService::Absent:
    return "absent";
  case board::ResetService::Returns:
    return "returns";
  }
  return "?";
}

// "none" only on its own. Otherwise each NAME=VALUE field is taken at most once, because a repeat
// such as "outer=1,outer=2" finds its optional already set and leaves taken false. A missing '=',
// an unknown name, a bad value or empty text gives nullopt. "outer=3,test=warm" sets outer to 3
// and test to the warm kind and leaves the other fields empty.
std::optional<RecordChange> ParseRecordChange(std::string_view text) {
  RecordChange change;
  if (text == "none") {
    change.remove = true;
    return change;
  }
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view field = text.substr(0, comma);
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = field.substr(0, equals), value = field.substr(equals + 1);
    bool taken = false;
    if (name == "outer" && !change.outer) {
      const std::optional<uint64_t> number = ParseNumber(value, 0xFFFF);
      taken = number.has_value();
      // On a bad number this stores 0, but taken stays false, so the change is never returned.
      change.outer = static_cast<uint16_t>(number.value_or(0));
    } else if (name == "total" && !change.total) {
      const std::optional<uint64_t> number = ParseNumber(value, 0xFFFFFFFF);
      taken = number.has_value();
      change.total = static_cast<uint32_t>(number.value_or(0));
    } else if (name == "test" && !change.test) {
      change.test = ParseKind(value);
      taken = change.test.has_value();
    } else if ((name == "active" && !change.active) || (name == "continue" && !change.continueCycling)) {
      const std::optional<uint64_t> number = ParseNumber(value, 0xFF);
      taken = number.has_value();
      (name == "active" ? change.active : change.continueCycling) = static_cast<uint8_t>(number.value_or(0));
    }
    if (!taken) {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) {
      return change;
    }
    text.remove_prefix(comma + 1);
  }
}

// "none" gives present false with port 0; otherwise only the four probe ports are taken, in
// decimal or hex, e.g. "78" or "0x4E" gives present at 0x4E.
std::optional<SuperIoPlace> ParseSuperIo(std::string_view text) {
  if (text == "none") {
    return SuperIoPlace{};
  }
  std::optional<uint64_t> port = ParseNumber(text, 0xFFFF);
  if (port && (*port == 0x2E || *port == 0x2F || *port == 0x4E || *port == 0x4F)) {
    return SuperIoPlace{true, static_cast<uint16_t>(*port)};
  }
  return std::nullopt;
}

std::string SuperIoText(const SuperIoPlace &place) {
  if (!place.present) {
    return "none";
  }
  return board::Hex(place.port, 2);
}

} // namespace campaign
