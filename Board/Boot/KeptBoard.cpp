#include "KeptBoard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "GuidText.h"
#include "Text.h"
#include "Utf.h"
#include "Cores/VariableServices.h"

namespace board {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kCmosBytes = 256;
// The largest variables file read: far above what a full store writes.
constexpr size_t kLargestVariablesFile = 64 << 20;
// The variables file shows data as lines of this many bytes in hexadecimal.
constexpr size_t kBytesPerLine = 32;

// A file of the folder, read whole after it is checked to be a regular file of at most
// `largest` bytes: a folder, a device or a link to one is refused before anything is
// read.
std::string ReadWhole(const fs::path &file, size_t largest) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw StateError(file, std::string("cannot be read: ") + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw StateError(file, std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    throw StateError(file, "is not a regular file");
  }
  if (static_cast<uint64_t>(status.st_size) > largest) {
    throw StateError(file, std::to_string(status.st_size) + " bytes, more than such a file holds (" +
                               std::to_string(largest) + ")");
  }
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw StateError(file, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (n == 0) {
      bytes.resize(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return bytes;
}

[[noreturn]] void WriteFault(const fs::path &file, const char *what, int error) {
  throw StateError(file, std::string(what) + ": " + std::strerror(error));
}

// Flushes a folder's entries (the renames and removals in it) to the disk.
void SyncFolder(const fs::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    WriteFault(folder, "cannot be written", errno);
  }
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) {
    WriteFault(folder, "cannot be written", error);
  }
}

// Writes bytes to a new temporary file of a name no other writer uses, beside `file`,
// flushed to the disk; returns its path.
fs::path WriteTemporary(const fs::path &file, const std::string &bytes) {
  std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    WriteFault(file, "cannot be written", errno);
  }
  const fs::path temporary = pattern;
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    WriteFault(file, "cannot be written", error);
  };
  if (::fchmod(fd, 0644) != 0) {
    fail(errno);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail(n < 0 ? errno : EIO);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    fail(errno);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    WriteFault(file, "cannot be written", error);
  }
  return temporary;
}

// The commit journal of a save: one line per file, "<temporary> <file>" (names within
// the folder). Once it is on the disk the save has happened: whoever finds it (the rest
// of the save, or the next load after a cut) renames each temporary still there over
// its file, then removes the journal.
constexpr const char *kJournal = "commit";

void RollForward(const fs::path &folder) {
  const fs::path journal = folder / kJournal;
  std::istringstream lines(ReadWhole(journal, 4096));
  for (std::string temporary, target; lines >> temporary >> target;) {
    if (temporary.find('/') != std::string::npos || target.find('/') != std::string::npos) {
      throw StateError(journal, "names a file outside the folder");
    }
    if (fs::exists(folder / temporary) &&
        ::rename((folder / temporary).c_str(), (folder / target).c_str()) != 0) {
      WriteFault(folder / target, "cannot be replaced", errno);
    }
  }
  SyncFolder(folder);
  if (::unlink(journal.c_str()) != 0) {
    WriteFault(journal, "cannot be removed", errno);
  }
  SyncFolder(folder);
}

// Temporaries of a save that never reached its journal: nothing refers to them.
void RemoveStaleTemporaries(const fs::path &folder) {
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    for (const char *file : {".format.", ".cmos.bin.", ".variables.json.", ".clock.", ".commit."}) {
      if (name.rfind(file, 0) == 0 && name.size() == std::strlen(file) + 6) {
        ::unlink(entry.path().c_str());
      }
    }
  }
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
    const int high = HexDigitValue(digits[at]), low = HexDigitValue(digits[at + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

// A variable's name (well-formed UTF-8) as a refusal shows it, on its one line: control
// characters (C0, DEL, C1) as \xNN or \u00NN, every other character as it is.
std::string ShownName(const std::string &name) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (size_t index = 0; index < name.size(); index++) {
    const auto byte = static_cast<uint8_t>(name[index]);
    const auto next = index + 1 < name.size() ? static_cast<uint8_t>(name[index + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      shown += {'\\', 'u', '0', '0', kDigits[next >> 4], kDigits[next & 0xF]};
      index++;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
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
    const std::string named = which + " (" + ShownName(entry["name"].get<std::string>()) + ")";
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
    constexpr uint32_t kStoreAttributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if ((attributes & ~kStoreAttributes) != 0) {
      throw faultOf("attributes " + std::to_string(attributes) +
                    " hold bits the variable store does not define (it keeps 1 non-volatile, 2 "
                    "boot-services access, 4 runtime access)");
    }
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
    const std::string line = ReadWhole(FormatFile(), 64);
    const std::string notOneLine = "is not one line \"board-state <version>\"";
    int shape = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "board-state %d%c", &shape, &end) != 2 || end != '\n' ||
        line.find('\n') != line.size() - 1) {
      throw StateError(FormatFile(), notOneLine);
    }
    // The version as written, read whole: %d gives a number past what an int holds as
    // some other int (4294967297 as 1), and such a version is newer than any this board
    // reads, never one it reads.
    size_t at = line.find_first_not_of(" \t\n\v\f\r", std::strlen("board-state"));
    const bool negative = line[at] == '-';
    at += line[at] == '+' || line[at] == '-' ? 1 : 0;
    unsigned long long version = 0;
    const auto [stop, error] = std::from_chars(line.data() + at, line.data() + line.size(), version);
    if (negative || (error == std::errc() && version < 1)) {
      throw StateError(FormatFile(), notOneLine);
    }
    if (error != std::errc() || version > kFormatVersion) {
      const std::string written = error == std::errc()
                                      ? std::to_string(version)
                                      : line.substr(at, static_cast<size_t>(stop - (line.data() + at)));
      throw StateError(FormatFile(), "version " + written + " is newer than this board reads (" +
                                         std::to_string(kFormatVersion) + ")");
    }
  }
  if (fs::exists(CmosFile())) {
    const std::string bytes = ReadWhole(CmosFile(), kCmosBytes);
    if (bytes.size() != kCmosBytes) {
      throw StateError(CmosFile(), std::to_string(bytes.size()) + " bytes, but the CMOS holds " +
                                       std::to_string(kCmosBytes));
    }
    std::memcpy(state.cmos.data(), bytes.data(), kCmosBytes);
  }
  if (fs::exists(VariablesFile())) {
    json file;
    try {
      file = json::parse(ReadWhole(VariablesFile(), kLargestVariablesFile));
    } catch (const json::exception &error) {
      // The library's message without its "[json.exception.<kind>.N]" tag: a text that
      // is no JSON, or JSON the library cannot hold (a number past every type it has).
      std::string what = error.what();
      const size_t tag = what.find("] ");
      throw StateError(VariablesFile(),
                       "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    state.variables = VariablesFromJson(file, VariablesFile());
  }
  if (fs::exists(ClockFile())) {
    std::string line = ReadWhole(ClockFile(), 64);
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    const std::optional<EFI_TIME> clock = ParseClock(line);
    if (!clock) {
      throw StateError(ClockFile(), "is not one line YYYY-MM-DDTHH:MM:SS (a date and time)");
    }
    state.clock = *clock;
  }
}

void KeptBoard::Save(const BoardState &state) const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    throw StateError(folder_, "cannot be created: " + error.message());
  }
  // Every file first to a temporary of its own; then the journal that names them, the
  // moment the save happens; then the renames. A save cut anywhere leaves either the old
  // board (no journal yet) or the new one (the journal is rolled forward at the next
  // load), never files of two moments.
  const std::pair<fs::path, std::string> files[] = {
      {FormatFile(), "board-state " + std::to_string(kFormatVersion) + "\n"},
      {VariablesFile(), VariablesToJson(state.variables).dump(2) + "\n"},
      {CmosFile(), std::string(reinterpret_cast<const char *>(state.cmos.data()), state.cmos.size())},
      {ClockFile(), ClockText(state.clock) + "\n"}};
  std::vector<fs::path> temporaries;
  std::string journal;
  try {
    for (const auto &[file, bytes] : files) {
      temporaries.push_back(WriteTemporary(file, bytes));
      journal += temporaries.back().filename().string() + " " + file.filename().string() + "\n";
    }
    const fs::path journalFile = folder_ / kJournal;
    temporaries.push_back(WriteTemporary(journalFile, journal));
    if (::rename(temporaries.back().c_str(), journalFile.c_str()) != 0) {
      WriteFault(journalFile, "cannot be written", errno);
    }
    temporaries.pop_back();
    SyncFolder(folder_);
  } catch (const StateError &) {
    for (const fs::path &temporary : temporaries) {
      ::unlink(temporary.c_str());
    }
    throw;
  }
  RollForward(folder_);
}

BoardLock KeptBoard::Lock() const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    throw StateError(folder_, "cannot be created: " + error.message());
  }
  if (!fs::is_directory(folder_, error)) {
    throw StateError(folder_, "is not a folder");
  }
  const fs::path file = folder_ / "lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw StateError(folder_, std::string("cannot be locked: ") + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    char holder[32] = {};
    const ssize_t n = ::pread(fd, holder, sizeof(holder) - 1, 0);
    ::close(fd);
    if (cause == EWOULDBLOCK) {
      std::string pid = n > 0 ? std::string(holder, static_cast<size_t>(n)) : "";
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
        pid.pop_back();
      }
      throw StateError(folder_,
                       "is in use by process " + (pid.empty() ? std::string("(unknown)") : pid) +
                           " (another campaign or run state): wait for it to end, or use another folder");
    }
    throw StateError(folder_, std::string("cannot be locked: ") + std::strerror(cause));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int cause = errno;
    ::close(fd);
    throw StateError(folder_, std::string("cannot be written: ") + std::strerror(cause));
  }
  // The folder must take new files too (a save writes its temporaries there): found out
  // now, before any boot, not after a long campaign.
  try {
    const fs::path probe = WriteTemporary(folder_ / "commit", "");
    ::unlink(probe.c_str());
  } catch (const StateError &) {
    ::close(fd);
    throw;
  }
  // A save cut short by the last holder is finished or dropped before anyone reads.
  try {
    if (fs::exists(folder_ / kJournal)) {
      RollForward(folder_);
    }
    RemoveStaleTemporaries(folder_);
  } catch (const StateError &) {
    ::close(fd);
    throw;
  }
  return BoardLock(fd);
}

BoardLock::~BoardLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

BoardLock::BoardLock(BoardLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

} // namespace board
