// The one ordered record of what module code did on the board: every observable event
// of every boot (status codes, port and MMIO accesses, variable reads and writes, PPI
// and protocol installs and lookups, pool blocks, key reads, screens shown at a prompt,
// IPMI requests, halts, calls into module code and how they ended), each with the
// number of its boot and its place in that boot, in the order it happened.
//
// Whatever reads a boot reads this: the campaign's trace file, the comparison of the
// two ways of running module code, and anything later. Values that are addresses of
// one backend's module memory (a pool block, the strings a debug message points at) are
// marked as such, so that a comparison of two backends can leave exactly those out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Uefi.h"

namespace board {

enum class EventKind : uint8_t {
  PowerOn,         // a boot starts
  StatusCode,      // numbers: type, value, instance; guid: caller id (has guid); data; text rendered
  IoRead,          // numbers: port, width in bytes, value
  IoWrite,         //   "
  MmioRead,        // numbers: address, width in bytes, value
  MmioWrite,       //   "
  VariableRead,    // text: name (UTF-8); guid; numbers: status, size asked, size of the variable
  VariableWrite,   // text: name; guid; numbers: attributes; data
  PpiInstall,      // guid
  PpiNotify,       // guid: the PPI a notification is registered for
  PpiLocate,       // guid; numbers: instance, status
  ProtocolInstall, // guid
  ProtocolLocate,  // guid; numbers: status
  PoolAllocate,    // numbers: size, status, block (an address)
  PoolFree,        // numbers: block (an address), status
  KeyRead,         // numbers: scan code, character
  Screen,          // text: the screen's rows, one line each, when the operator is asked for a key
  IpmiRequest,     // numbers: network function, LUN, command, answer; data
  Halt,            // numbers: 1 when a debugger let the halt loop go
  ServiceFailed,   // a failure the board was asked to make: text: the service's name; numbers:
                   // the service, the number of its call, the status returned
  ResetReturned,   // numbers: the reset type asked of the chipset reset service, the status it
                   // returned; text: the module that asked, where the backend names modules
  Step,            // text: the step of a whole boot that starts (power-on, driver entry, ready-to-boot)
  ModuleRefused,   // text: a module file in flash (its name or GUID), or a volume; detail: "not run: ..."
  NotDispatched,   // text: a module whose dependencies never held in its phase; detail: what it waited for
  Call,            // text: the kind of module function called
  Return,          // numbers: what it returned
  RunEnd,          // text: how the outermost call into module code ended (a reset of a kind,
                   // a halt, a stuck processor, a wait for the operator, a fault); detail: the report
};

const char *EventKindName(EventKind kind);

struct Event {
  uint32_t boot = 0;
  uint32_t sequence = 0; // its place in the boot, from 0
  EventKind kind = EventKind::PowerOn;
  bool hasGuid = false;
  uint64_t numbers[4] = {};
  EFI_GUID guid{};
  std::string text;
  std::string detail;
  std::vector<uint8_t> data;
  // Spans (offset, size) of data that hold addresses of module memory.
  std::vector<std::pair<uint32_t, uint32_t>> addressBytes;
};

// One named field of an event, as the trace and the comparison show it.
struct EventField {
  enum class Type { Number, Text, Bytes, Guid, Lines };
  const char *name = "";
  Type type = Type::Number;
  uint64_t number = 0;
  std::string_view text;
  std::span<const uint8_t> bytes;
  EFI_GUID guid{};
  // The value is an address of one backend's module memory (for bytes: see
  // Event::addressBytes, which says which of them).
  bool address = false;
};

// The fields of an event, in a fixed order per kind.
void ForEachField(const Event &event, const std::function<void(const EventField &)> &visit);

// One line for an event: its kind, then name=value for each field (numbers in
// hexadecimal, bytes as hexadecimal pairs). With masking, every value (or byte) that is
// an address of module memory shows as @@, and a text rendered from such bytes as
// "(text with addresses)", so that two backends give the same line.
std::string EventLine(const Event &event, bool maskAddresses);

// The first line where two texts of records part ("line N:" and both lines), or nullopt
// when they are the same.
std::optional<std::string> FirstDifference(std::string_view left, std::string_view right,
                                           std::string_view leftName, std::string_view rightName);

class BootRecord {
public:
  // A boot starts: its number is one more than the last one's.
  void PowerOn();
  uint32_t Boot() const { return boot_; }

  // Appends an event of the current boot; returns it for the fields to be filled.
  Event &Add(EventKind kind);
  // The same, for an event that names a GUID (a PPI, a protocol, a variable's vendor).
  Event &Add(EventKind kind, const EFI_GUID &guid);

  const std::vector<Event> &Events() const { return events_; }
  // The last event, for what its recorder could not know; null when there is none.
  Event *Last() { return events_.empty() ? nullptr : &events_.back(); }
  // Events from position `from` of all events ever added (Position() tells where the
  // record stands), those already dropped left out.
  std::span<const Event> Since(uint64_t from) const;
  uint64_t Position() const { return dropped_ + events_.size(); }
  // Forgets the events read so far (a campaign keeps no more than one boot's worth);
  // positions stay valid.
  void Drop();

private:
  std::vector<Event> events_;
  uint64_t dropped_ = 0;
  uint32_t boot_ = 0;
  uint32_t sequence_ = 0;
};

} // namespace board
