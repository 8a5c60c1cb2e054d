/*
 * Turns recorded events into comparable text and keeps the record itself. ForEachField is the one
 * place that maps each kind's numbers, text, detail, data and GUID to named, typed fields.
 * EventLine walks those fields to print one line, masking address values when asked, and
 * FirstDifference compares two printed records line by line. BootRecord appends events with a boot
 * number and a per-boot sequence, and counts dropped events so that positions taken from
 * Position() still work with Since after Drop.
 */
#include "BootRecord.h"

#include "GuidText.h"
#include "Text.h"

namespace board {

namespace {

using Type = EventField::Type;

// Each builder fills one EventField; text and bytes fields are views into the Event, so they are
// valid only while it lives, which holds because ForEachField hands them to the visitor at once.
EventField Number(const char *name, uint64_t value, bool address = false) {
  EventField field;
  field.name = name;
  field.type = Type::Number;
  field.number = value;
  field.address = address;
  return field;
}

EventField Text(const char *name, std::string_view text, Type type = Type::Text) {
  EventField field;
  field.name = name;
  field.type = type;
  field.text = text;
  return field;
}

EventField Bytes(const char *name, const std::vector<uint8_t> &bytes) {
  EventField field;
  field.name = name;
  field.type = Type::Bytes;
  field.bytes = bytes;
  return field;
}

EventField Guid(const char *name, const EFI_GUID &guid) {
  EventField field;
  field.name = name;
  field.type = Type::Guid;
  field.guid = guid;
  return field;
}

} // namespace

// Values outside the listed kinds fall through to "?".
const char *EventKindName(EventKind kind) {
  switch (kind) {
  case EventKind::PowerOn:
    return "power-on";
  case EventKind::StatusCode:
    return "status-code";
  case EventKind::IoRead:
    return "io-read";
  case EventKind::IoWrite:
    return "io-write";
  case EventKind::MmioRead:
    return "mmio-read";
  case EventKind::MmioWrite:
    return "mmio-write";
  case EventKind::VariableRead:
    return "variable-read";
  case EventKind::VariableWrite:
    return "variable-write";
  case EventKind::PpiInstall:
    return "ppi-install";
  case EventKind::PpiNotify:
    return "ppi-notify";
  case EventKind::PpiLocate:
    return "ppi-locate";
  case EventKind::ProtocolInstall:
    return "protocol-install";
  case EventKind::ProtocolLocate:
    return "protocol-locate";
  case EventKind::PoolAllocate:
    return "pool-allocate";
  case EventKind::PoolFree:
    return "pool-free";
  case EventKind::KeyRead:
    return "key-read";
  case EventKind::Screen:
    return "screen";
  case EventKind::IpmiRequest:
    return "ipmi-request";
  case EventKind::Halt:
    return "halt";
  case EventKind::ServiceFailed:
    return "service-failed";
  case EventKind::ResetReturned:
    return "reset-returned";
  case EventKind::Step:
    return "step";
  case EventKind::ModuleRefused:
    return "module-refused";
  case EventKind::NotDispatched:
    return "not-dispatched";
  case EventKind::Call:
    return "call";
  case EventKind::Return:
    return "return";
  case EventKind::RunEnd:
    return "run-end";
  }
  return "?";
}

void ForEachField(const Event &event, const std::function<void(const EventField &)> &visit) {
  const uint64_t *n = event.numbers;
  // Fields come in the order each case visits them, which is the order EventLine prints, so
  // reordering a case changes every trace line of that kind.
  switch (event.kind) {
  case EventKind::PowerOn:
    break;
  case EventKind::StatusCode: {
    visit(Number("type", n[0]));
    visit(Number("value", n[1]));
    visit(Number("instance", n[2]));
    // The callerId field is visited even without a GUID, as empty text, so every status-code line
    // has the same field names.
    if (event.hasGuid) {
      visit(Guid("callerId", event.guid));
    } else {
      visit(Text("callerId", ""));
    }
    EventField data = Bytes("data", event.data);
    // Any address span marks the whole data field, but EventLine masks only the bytes inside the
    // spans; the text, rendered from those bytes, is masked whole.
    data.address = !event.addressBytes.empty();
    visit(data);
    EventField text = Text("text", event.text);
    text.address = !event.addressBytes.empty();
    visit(text);
    break;
  }
  case EventKind::IoRead:
  case EventKind::IoWrite:
    visit(Number("port", n[0]));
    visit(Number("width", n[1]));
    visit(Number("value", n[2]));
    break;
  case EventKind::MmioRead:
  case EventKind::MmioWrite:
    visit(Number("address", n[0]));
    visit(Number("width", n[1]));
    visit(Number("value", n[2]));
    break;
  case EventKind::VariableRead:
    visit(Text("name", event.text));
    visit(Guid("guid", event.guid));
    visit(Number("status", n[0]));
    visit(Number("sizeAsked", n[1]));
    visit(Number("size", n[2]));
    break;
  case EventKind::VariableWrite:
    visit(Text("name", event.text));
    visit(Guid("guid", event.guid));
    visit(Number("attributes", n[0]));
    visit(Bytes("data", event.data));
    break;
  case EventKind::PpiInstall:
  case EventKind::PpiNotify:
  case EventKind::ProtocolInstall:
    visit(Guid("guid", event.guid));
    break;
  case EventKind::PpiLocate:
    visit(Guid("guid", event.guid));
    visit(Number("instance", n[0]));
    visit(Number("status", n[1]));
    break;
  case EventKind::ProtocolLocate:
    visit(Guid("guid", event.guid));
    visit(Number("status", n[0]));
    break;
  case EventKind::PoolAllocate:
    visit(Number("size", n[0]));
    visit(Number("status", n[1]));
    visit(Number("block", n[2], true));
    break;
  case EventKind::PoolFree:
    visit(Number("block", n[0], true));
    visit(Number("status", n[1]));
    break;
  case EventKind::KeyRead:
    visit(Number("scanCode", n[0]));
    visit(Number("char", n[1]));
    break;
  case EventKind::Screen:
    visit(Text("rows", event.text, Type::Lines));
    break;
  case EventKind::IpmiRequest:
    visit(Number("netFunction", n[0]));
    visit(Number("lun", n[1]));
    visit(Number("command", n[2]));
    visit(Bytes("data", event.data));
    visit(Number("answer", n[3]));
    break;
  case EventKind::Halt:
    visit(Number("released", n[0]));
    break;
  case EventKind::ServiceFailed:
    visit(Text("service", event.text));
    visit(Number("call", n[1]));
    visit(Number("status", n[2]));
    break;
  case EventKind::ResetReturned: {
    visit(Number("resetType", n[0]));
    visit(Number("status", n[1]));
    // Only a backend that loads images names the module: compared as an address is.
    EventField module = Text("module", event.text);
    module.address = true;
    visit(module);
    break;
  }
  case EventKind::Step:
    visit(Text("step", event.text));
    break;
  case EventKind::ModuleRefused:
  case EventKind::NotDispatched:
    visit(Text("module", event.text));
    visit(Text("why", event.detail));
    break;
  case EventKind::Call:
    visit(Text("function", event.text));
    break;
  case EventKind::Return:
    visit(Number("result", n[0]));
    break;
  case EventKind::RunEnd: {
    visit(Text("how", event.text));
    // A report names addresses of one backend: that there was one is what compares.
    EventField detail = Text("detail", event.detail);
    detail.address = true;
    // The detail field is visited only when non-empty, so a run end without a report prints only
    // how=.
    if (!event.detail.empty()) {
      visit(detail);
    }
    break;
  }
  }
}

// Starts with the kind's name and appends " name=value" for each visited field, so a kind with no
// fields, such as power-on, is just its name.
std::string EventLine(const Event &event, bool maskAddresses) {
  std::string line = EventKindName(event.kind);
  ForEachField(event, [&](const EventField &field) {
    line += std::string(" ") + field.name + "=";
    switch (field.type) {
    case Type::Number:
      // Numbers print unpadded, so 16 becomes 0x10, and an address number becomes @@ under
      // masking.
      line += maskAddresses && field.address ? "@@" : Hex(field.number);
      break;
    case Type::Text:
    case Type::Lines: {
      if (maskAddresses && field.address) {
        line += "(text with addresses)";
        break;
      }
      // One line per event: line ends and backslashes escaped.
      line += '"';
      // For example the text a"b prints as "a\"b", and a text with a line end keeps the event on
      // one line as \n.
      for (char c : field.text) {
        if (c == '\n') {
          line += "\\n";
        } else if (c == '\\' || c == '"') {
          line += '\\';
          line += c;
        } else {
          line += c;
        }
      }
      line += '"';
      break;
    }
    case Type::Bytes: {
      std::vector<bool> address(field.bytes.size(), false);
      if (maskAddresses && field.address) {
        for (const auto &[offset, size] : event.addressBytes) {
          // Spans are clipped to the data: the end is summed in size_t so a uint32 offset plus
          // size cannot wrap, and span bytes beyond the data are ignored.
          for (size_t index = offset; index < size_t{offset} + size && index < address.size(); index++) {
            address[index] = true;
          }
        }
      }
      for (size_t index = 0; index < field.bytes.size(); index++) {
        // Each byte is printed on its own so masked ones can be replaced one at a time: bytes 0A
        // B1 with span (1, 1) masked give 0A@@.
        line += address[index] ? "@@" : HexBytes(field.bytes.subspan(index, 1), HexCase::Upper);
      }
      break;
    }
    case Type::Guid:
      line += GuidText(field.guid);
      break;
    }
  });
  return line;
}

std::optional<std::string> FirstDifference(std::string_view left, std::string_view right,
                                           std::string_view leftName, std::string_view rightName) {
  // Splits off one line per call; a final newline adds no empty line, so "a\n" and "a" compare
  // equal.
  auto nextLine = [](std::string_view &text, std::string_view &line) {
    if (text.empty()) {
      return false;
    }
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return true;
  };
  for (size_t number = 1;; number++) {
    std::string_view a;
    std::string_view b;
    const bool moreLeft = nextLine(left, a);
    const bool moreRight = nextLine(right, b);
    if (!moreLeft && !moreRight) {
      return std::nullopt;
    }
    // When one text runs out first, its side shows (end); lines are numbered from 1.
    if (moreLeft != moreRight || a != b) {
      std::string text = "line " + std::to_string(number) + ":\n    ";
      text += std::string(leftName) + ": " + (moreLeft ? std::string(a) : "(end)") + "\n    ";
      text += std::string(rightName) + ": " + (moreRight ? std::string(b) : "(end)");
      return text;
    }
  }
}

void BootRecord::PowerOn() {
  // The boot number rises before the PowerOn event is added, so that event carries the new boot
  // with sequence 0.
  boot_++;
  sequence_ = 0;
  Add(EventKind::PowerOn);
}

Event &BootRecord::Add(EventKind kind) {
  // A later Add can reallocate the vector, so the returned reference is to be filled before
  // another event is added.
  Event &event = events_.emplace_back();
  event.boot = boot_;
  event.sequence = sequence_++;
  event.kind = kind;
  return event;
}

Event &BootRecord::Add(EventKind kind, const EFI_GUID &guid) {
  Event &event = Add(kind);
  // Only this overload sets hasGuid, which the status-code case uses to choose between the caller
  // GUID and empty text.
  event.hasGuid = true;
  event.guid = guid;
  return event;
}

std::span<const Event> BootRecord::Since(uint64_t from) const {
  // Positions count every event ever added: with 10 dropped and 5 kept, Since(12) gives the last
  // 3, Since(15) none, and Since(3) all 5 kept.
  if (from <= dropped_) {
    return events_;
  }
  const uint64_t skip = from - dropped_;
  return skip >= events_.size() ? std::span<const Event>() : std::span<const Event>(events_).subspan(skip);
}

void BootRecord::Drop() {
  // Adding the cleared count to dropped_ keeps Position() unchanged across a drop.
  dropped_ += events_.size();
  events_.clear();
}

} // namespace board
