#include "TraceFile.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <nlohmann/json.hpp>

#include "GuidText.h"
#include "Text.h"

namespace campaign {

using nlohmann::ordered_json;

void TraceFile::Write(const std::string &line) {
  if (error_ != 0) {
    return;
  }
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      // Back to the end of the last whole line, where the file can be cut.
      if (::ftruncate(fd_, end_) != 0) {
        // A device (/dev/full) cannot be cut: nothing more to do.
      }
      return;
    }
    done += static_cast<size_t>(n);
  }
  end_ += static_cast<off_t>(line.size());
}

// One event of the record as a line of the trace: its kind and its fields.
ordered_json EventJson(const board::Event &event) {
  ordered_json json;
  json["event"] = board::EventKindName(event.kind);
  board::ForEachField(event, [&](const board::EventField &field) {
    switch (field.type) {
    case board::EventField::Type::Number:
      json[field.name] = field.number;
      break;
    case board::EventField::Type::Text:
      json[field.name] = std::string(field.text);
      break;
    case board::EventField::Type::Bytes:
      json[field.name] = board::HexBytes(field.bytes);
      break;
    case board::EventField::Type::Guid:
      json[field.name] = board::GuidText(field.guid);
      break;
    case board::EventField::Type::Lines: {
      ordered_json rows = ordered_json::array();
      std::string_view text = field.text;
      for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        rows.push_back(std::string(text.substr(0, end)));
        text.remove_prefix(end + 1);
      }
      rows.push_back(std::string(text));
      json[field.name] = rows;
      break;
    }
    }
  });
  return json;
}

} // namespace campaign
