#include "Settings.h"

#include <chrono>
#include <cstdio>

#include "ResetTesting.h"
#include "Text.h"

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

template <size_t N>
std::optional<uint8_t> ByName(const Named (&table)[N], std::string_view text) {
  for (const Named &entry : table) {
    if (text == entry.name) {
      return entry.value;
    }
  }
  return std::nullopt;
}

template <size_t N>
const char *NameOf(const Named (&table)[N], uint8_t value) {
  for (const Named &entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return nullptr;
}

// EFI scan codes of the keys a terminal sends as escape sequences.
struct ScanName {
  uint16_t scanCode;
  const char *name;
};
constexpr ScanName kScanNames[] = {{SCAN_UP, "UP"},     {SCAN_DOWN, "DOWN"}, {SCAN_RIGHT, "RIGHT"},
                                   {SCAN_LEFT, "LEFT"}, {SCAN_F1, "F1"},     {SCAN_F2, "F2"},
                                   {SCAN_F3, "F3"},     {SCAN_F4, "F4"},     {SCAN_ESC, "ESC"}};

} // namespace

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
    if (digit >= base || value > max / base || digit > max - value * base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return value;
}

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
  std::optional<uint64_t> number = ParseNumber(text, 3);
  if (number && *number >= 1) {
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
  return name != nullptr ? name : "kind " + std::to_string(kind);
}

std::string PointText(uint8_t point) {
  const char *name = NameOf(kPoints, point);
  return name != nullptr ? name : "point " + std::to_string(point);
}

std::optional<std::vector<board::Key>> ParseAnswers(std::string_view text) {
  std::vector<board::Key> keys;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view token = text.substr(0, comma);
    if (token == "ESC" || token == "esc") {
      keys.push_back({SCAN_ESC, 0});
    } else if (token.size() == 1 && token[0] > 0x20 && token[0] < 0x7F) {
      keys.push_back({0, static_cast<char16_t>(token[0])});
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) {
      return keys;
    }
    text.remove_prefix(comma + 1);
  }
}

std::string KeyText(const board::Key &key) {
  if (key.scanCode != 0) {
    for (const ScanName &entry : kScanNames) {
      if (entry.scanCode == key.scanCode) {
        return entry.name;
      }
    }
    return "scan code " + std::to_string(key.scanCode);
  }
  if (key.unicodeChar > 0x20 && key.unicodeChar < 0x7F) {
    return std::string(1, static_cast<char>(key.unicodeChar));
  }
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(key.unicodeChar));
  return text;
}

std::optional<EFI_TIME> ParseClock(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto field = [&](size_t at, size_t length, uint64_t max) {
    return ParseNumber(text.substr(at, length), max);
  };
  const std::optional<uint64_t> year = field(0, 4, 9999), month = field(5, 2, 12), day = field(8, 2, 31),
                                hour = field(11, 2, 23), minute = field(14, 2, 59), second = field(17, 2, 59);
  if (!year || !month || !day || !hour || !minute || !second || *year < 1900) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) {
    return std::nullopt;
  }
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(*year);
  time.Month = static_cast<UINT8>(*month);
  time.Day = static_cast<UINT8>(*day);
  time.Hour = static_cast<UINT8>(*hour);
  time.Minute = static_cast<UINT8>(*minute);
  time.Second = static_cast<UINT8>(*second);
  return time;
}

std::string ClockText(const EFI_TIME &time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", time.Year, time.Month, time.Day,
                time.Hour, time.Minute, time.Second);
  return text;
}

EFI_TIME NextSecond(const EFI_TIME &time) {
  EFI_TIME next = time;
  if (++next.Second < 60) {
    return next;
  }
  next.Second = 0;
  if (++next.Minute < 60) {
    return next;
  }
  next.Minute = 0;
  if (++next.Hour < 24) {
    return next;
  }
  next.Hour = 0;
  const std::chrono::sys_days day =
      std::chrono::sys_days{std::chrono::year_month_day{
          std::chrono::year(time.Year), std::chrono::month(time.Month), std::chrono::day(time.Day)}} +
      std::chrono::days(1);
  const std::chrono::year_month_day date{day};
  next.Year = static_cast<UINT16>(static_cast<int>(date.year()));
  next.Month = static_cast<UINT8>(static_cast<unsigned>(date.month()));
  next.Day = static_cast<UINT8>(static_cast<unsigned>(date.day()));
  return next;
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
