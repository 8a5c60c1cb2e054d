#include "KeptBoard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "GuidText.h"
#include "Text.h"
#include "Utf.h"
#include "VariableServices.h"

namespace board {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kCmosBytes = 256;
// The variables file shows data as lines of this many bytes in hexadecimal.
constexpr size_t kBytesPerLine = 32;

std::string ReadWhole(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw StateError(file, std::string("cannot be read: ") + std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw StateError(file, "cannot be read");
  }
  return bytes;
}

// Writes a file whole, or leaves the old one: a temporary file beside it, flushed to
// the disk, renamed over it.
void ReplaceFile(const fs::path &file, const std::string &bytes) {
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".new");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw StateError(file, std::string("cannot be written: ") + std::strerror(errno));
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw StateError(file, std::string("cannot be written: ") + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw StateError(file, std::string("cannot be written: ") + std::strerror(error));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw StateError(file, std::string("cannot be replaced: ") + std::strerror(error));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The data of an entry: one string of hexadecimal digits, or a list of them (the lines
// the file is written with); blanks inside are allowed.
std::optional<std::vector<uint8_t>> DataOf(const json &data) {
  std::string digits;
  auto take = [&digits](const json &line) {
    if (!line.is_string()) {
      return false;
    }
    for (char c : line.get<std::string>()) {
      if (c != ' ') {
        digits += c;
      }
    }
    return true;
  };
  if (data.is_array()) {
    for (const json &line : data) {
      if (!take(line)) {
        return std::nullopt;
      }
    }
  } else if (!take(data)) {
    return std::nullopt;
  }
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < digits.size(); at += 2) {
    const int high = HexDigit(digits[at]), low = HexDigit(digits[at + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

} // namespace

nlohmann::ordered_json VariablesToJson(const VariableStore &store) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NamedVariable &entry : store.List()) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    const std::vector<uint8_t> &data = entry.variable.data;
    for (size_t at = 0; at < data.size(); at += kBytesPerLine) {
      lines.push_back(HexBytes({data.data() + at, std::min(kBytesPerLine, data.size() - at)}));
    }
    nlohmann::ordered_json variable;
    variable["name"] = Utf8(entry.name);
    variable["guid"] = GuidText(entry.guid);
    variable["attributes"] = entry.variable.attributes;
    variable["size"] = data.size();
    variable["data"] = std::move(lines);
    list.push_back(std::move(variable));
  }
  nlohmann::ordered_json file;
  file["variables"] = std::move(list);
  return file;
}

VariableStore VariablesFromJson(const json &file, const fs::path &path) {
  if (!file.is_object() || !file.contains("variables") || !file["variables"].is_array()) {
    throw StateError(path, "holds no \"variables\" list");
  }
  VariableStore store;
  std::set<std::pair<std::u16string, std::string>> seen;
  size_t index = 0;
  for (const json &entry : file["variables"]) {
    const std::string which = "variable " + std::to_string(index++);
    auto fault = [&](const std::string &what) { return StateError(path, which + ": " + what); };
    if (!entry.is_object()) {
      throw fault("is not an object with name, guid, attributes and data");
    }
    for (const char *field : {"name", "guid", "attributes", "data"}) {
      if (!entry.contains(field)) {
        throw fault(std::string("has no \"") + field + "\"");
      }
    }
    if (!entry["name"].is_string()) {
      throw fault("\"name\" is not text");
    }
    const std::optional<std::u16string> name = Utf16(entry["name"].get<std::string>());
    if (!name || name->empty() || name->size() >= kMaxVariableName ||
        name->find(u'\0') != std::u16string::npos) {
      throw fault("\"name\" is not a variable name (1 to " + std::to_string(kMaxVariableName - 1) +
                  " characters, none of them NUL)");
    }
    const std::string named = which + " (" + entry["name"].get<std::string>() + ")";
    auto faultOf = [&](const std::string &what) { return StateError(path, named + ": " + what); };
    const std::optional<EFI_GUID> guid =
        entry["guid"].is_string() ? ParseGuid(entry["guid"].get<std::string>()) : std::nullopt;
    if (!guid) {
      throw faultOf("\"guid\" is not a GUID in registry form (8-4-4-4-12 hexadecimal digits)");
    }
    if (!entry["attributes"].is_number_unsigned() || entry["attributes"].get<uint64_t>() > 0xFFFFFFFF) {
      throw faultOf("\"attributes\" is not a 32-bit number");
    }
    const auto attributes = entry["attributes"].get<uint32_t>();
    if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      throw faultOf("attributes " + std::to_string(attributes) +
                    " lack boot-services access (2): no stored variable can have them");
    }
    const std::optional<std::vector<uint8_t>> data = DataOf(entry["data"]);
    if (!data) {
      throw faultOf("\"data\" is not hexadecimal bytes (a string, or a list of strings)");
    }
    if (data->empty() || data->size() > kMaxVariableSize) {
      throw faultOf("data of " + std::to_string(data->size()) + " bytes: a stored variable holds 1 to " +
                    std::to_string(kMaxVariableSize) + " bytes");
    }
    if (entry.contains("size") &&
        (!entry["size"].is_number_unsigned() || entry["size"].get<uint64_t>() != data->size())) {
      throw faultOf("\"size\" says " + entry["size"].dump() + " but \"data\" holds " +
                    std::to_string(data->size()) + " bytes");
    }
    if (!seen.emplace(*name, GuidText(*guid)).second) {
      throw faultOf("is there twice with the same GUID");
    }
    store.Set(*name, *guid, attributes, *data);
  }
  return store;
}

bool KeptBoard::Exists() const {
  std::error_code error;
  const fs::file_status status = fs::status(folder_, error);
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (status.type() != fs::file_type::directory) {
    throw StateError(folder_, "is not a folder");
  }
  return fs::exists(CmosFile()) || fs::exists(VariablesFile()) || fs::exists(FormatFile());
}

void KeptBoard::Load(BoardState &state) const {
  if (!Exists()) {
    return;
  }
  if (fs::exists(FormatFile())) {
    const std::string line = ReadWhole(FormatFile());
    int version = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "board-state %d%c", &version, &end) != 2 || end != '\n' || version < 1 ||
        line.find('\n') != line.size() - 1) {
      throw StateError(FormatFile(), "is not one line \"board-state <version>\"");
    }
    if (version > kFormatVersion) {
      throw StateError(FormatFile(), "version " + std::to_string(version) +
                                         " is newer than this board reads (" +
                                         std::to_string(kFormatVersion) + ")");
    }
  }
  if (fs::exists(CmosFile())) {
    const std::string bytes = ReadWhole(CmosFile());
    if (bytes.size() != kCmosBytes) {
      throw StateError(CmosFile(), std::to_string(bytes.size()) + " bytes, but the CMOS holds " +
                                       std::to_string(kCmosBytes));
    }
    std::memcpy(state.cmos.data(), bytes.data(), kCmosBytes);
  }
  if (fs::exists(VariablesFile())) {
    json file;
    try {
      file = json::parse(ReadWhole(VariablesFile()));
    } catch (const json::parse_error &error) {
      // The library's message without its "[json.exception.parse_error.N]" tag.
      std::string what = error.what();
      const size_t tag = what.find("] ");
      throw StateError(VariablesFile(),
                       "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    state.variables = VariablesFromJson(file, VariablesFile());
  }
}

void KeptBoard::Save(const BoardState &state) const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    throw StateError(folder_, "cannot be created: " + error.message());
  }
  ReplaceFile(FormatFile(), "board-state " + std::to_string(kFormatVersion) + "\n");
  ReplaceFile(VariablesFile(), VariablesToJson(state.variables).dump(2) + "\n");
  ReplaceFile(CmosFile(), std::string(reinterpret_cast<const char *>(state.cmos.data()), state.cmos.size()));
}

} // namespace board
