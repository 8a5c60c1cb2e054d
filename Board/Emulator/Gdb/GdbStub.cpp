/*
 * Speaks gdb's remote protocol on one listening port for several engines. Each engine gets a Side,
 * installed as its Debugger, that passes the engine's questions to the stub. StopsAt decides
 * whether to stop at a PC: on a breakpoint, while stepping, or on gdb's interrupt byte seen during
 * a periodic poll. Stopped then connects gdb or sends the stop, and Serve answers packets through
 * Handle until gdb resumes, detaches or kills. One Side at a time (served_) owns the connection; a
 * stop on another Side closes it for gdb to reconnect.
 */
#include "GdbStub.h"

#include <algorithm>
#include <csignal>

#include "RunEnd.h"
#include "TargetDescription.h"

namespace board::emulator::gdb {
namespace {

// How many instructions run between two looks for gdb's interrupt byte: a few
// milliseconds of module code, and a system call that costs nothing beside them.
constexpr unsigned kPollEvery = 1u << 16;
// The longest memory read one `m` answers; gdb asks again for the rest.
constexpr uint64_t kMaxRead = 0x800;
// The longest O text one packet carries (two hex digits a character).
constexpr size_t kTextPiece = 0x400;

// gdb's signal numbers, sent in the stop replies.
constexpr int kSigInt = 2;
constexpr int kSigAbrt = 6;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

// One byte as two hex digits, e.g. 5 gives "05", as in a "T05" reply.
std::string SignalHex(int signal) {
  return LittleEndianHex(static_cast<uint64_t>(signal), 1);
}

// substr clamps to the text, so text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "ADDR,LEN" of m, M, X, Z: the two numbers, or nothing.
std::optional<std::pair<uint64_t, uint64_t>> AddressAndLength(std::string_view text) {
  // Splits at the first comma, and both sides must parse as hex: "1000,40" gives (0x1000, 0x40);
  // "1000" or ",40" gives nothing.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<uint64_t> address = HexNumber(text.substr(0, comma));
  const std::optional<uint64_t> length = HexNumber(text.substr(comma + 1));
  if (!address || !length) {
    return std::nullopt;
  }
  return std::make_pair(*address, *length);
}

// The part `OFF,LEN` of a qXfer read, applied to the document: m + part, or l + last part.
std::string XferPart(const std::string &document, std::string_view range) {
  // For a 10-character document: "0,4" gives "m" and 4 characters, "8,4" gives "l" and the last 2,
  // and "10,4" gives a bare "l". A malformed range gives "E00".
  const auto offsetLength = AddressAndLength(range);
  if (!offsetLength) {
    return "E00";
  }
  const auto [offset, length] = *offsetLength;
  if (offset >= document.size()) {
    return "l";
  }
  const std::string part = document.substr(offset, length);
  return (offset + part.size() >= document.size() ? "l" : "m") + part;
}

// The C type of a halt loop's flag, by its width in bytes.
const char *FlagType(unsigned bytes) {
  // Any width other than 1, 2 or 8 is written as the 4-byte type.
  switch (bytes) {
  case 1:
    return "unsigned char";
  case 2:
    return "unsigned short";
  case 8:
    return "unsigned long long";
  default:
    return "unsigned int";
  }
}

const char *EngineName(Width width) {
  return width == Width::Ia32 ? "i386" : "i386:x86-64";
}

} // namespace

// Decimal only, up to five digits, leading zeros allowed ("080" gives 80); 0 and anything above
// 65535, such as "70000", give nothing.
std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// The stub as one engine's debugger: what the engine asks goes to the stub with the
// engine it came from.
class GdbStub::Side final : public Debugger {
public:
  Side(GdbStub &stub, ServedEngine served) : stub_(stub), served_(std::move(served)) {}
  bool StopsAt(uint64_t pc) override { return stub_.StopsAt(*this, pc); }
  void Stopped(DebugTarget &target, const DebugStop &stop) override { stub_.Stopped(*this, target, stop); }
  Engine &GetEngine() const { return *served_.engine; }
  const ServedEngine &Served() const { return served_; }
  Width ProcessorWidth() const { return served_.engine->ProcessorWidth(); }
  // "the pre-memory engine (i386)"
  std::string Title() const {
    // qThreadExtraInfo drops the leading "the " (four characters) of this title.
    return "the " + served_.phase + " engine (" + EngineName(ProcessorWidth()) + ")";
  }

private:
  GdbStub &stub_;
  ServedEngine served_;
};

GdbStub::GdbStub(uint16_t port, std::ostream &notes, GiveUp giveUp)
    : listener_(port), notes_(notes), giveUp_(std::move(giveUp)) {}

GdbStub::~GdbStub() {
  // Engines still served go on without a debugger (their owner should have called
  // Finish; the connection goes with the stub).
  for (const auto &side : sides_) {
    // So no engine keeps calling a Side that is about to be destroyed.
    side->GetEngine().SetDebugger(nullptr);
  }
}

void GdbStub::Attach(std::vector<ServedEngine> engines) {
  // A previous board's session is closed first, with its reason told to gdb, before the new
  // engines are taken on.
  Finish("the board was replaced");
  for (ServedEngine &served : engines) {
    sides_.push_back(std::make_unique<Side>(*this, std::move(served)));
    // Sides live in unique_ptrs, so the pointer given to the engine stays valid as sides_ grows.
    sides_.back()->GetEngine().SetDebugger(sides_.back().get());
  }
}

void GdbStub::Finish(const std::string &why) {
  if (connection_) {
    EndConnection(why);
  }
  for (const auto &side : sides_) {
    side->GetEngine().SetDebugger(nullptr);
  }
  sides_.clear();
  // gone_ is per session; a new Attach starts without a closed connection pending.
  gone_ = false;
}

void GdbStub::Note(const std::string &line) {
  notes_ << line << "\n";
  // Flushed right away, because the notes are read while the board blocks waiting for gdb.
  notes_.flush();
}

// --- While module code runs ------------------------------------------------------------

bool GdbStub::StopsAt(Side &side, uint64_t pc) {
  if (!connection_ || served_ != &side || gone_) {
    return true; // a connection to wait for, a phase that ended, or gdb to let go of
  }
  if (stepping_) {
    return true;
  }
  // Breakpoints are exact PC matches; the empty checks skip the search in the common case.
  if ((!software_.empty() && std::find(software_.begin(), software_.end(), pc) != software_.end()) ||
      (!hardware_.empty() && std::find(hardware_.begin(), hardware_.end(), pc) != hardware_.end())) {
    return true;
  }
  // Only every kPollEvery-th call (65536) reads the socket. All items read are consumed, and only
  // an Interrupt has an effect, which persists until the next stop clears it.
  if (--pollCountdown_ == 0) {
    pollCountdown_ = kPollEvery;
    if (!connection_->Poll(reader_)) {
      // A closed connection leads to a stop whose Stopped releases the board through LetGo.
      gone_ = true;
      return true;
    }
    while (std::optional<Incoming> in = reader_.Next()) {
      interrupted_ = interrupted_ || in->kind == Incoming::Kind::Interrupt;
    }
    return interrupted_;
  }
  return false;
}

void GdbStub::Stopped(Side &side, DebugTarget &target, const DebugStop &stop) {
  if (gone_) {
    LetGo("gdb closed the connection: the board runs on without a debugger");
    return;
  }
  // A stop from another engine means the served phase is over: gdb receives W00, and the code
  // below waits for a new connection for this Side.
  if (connection_ && served_ != &side) {
    EndConnection("the " + served_->Served().phase + " phase ended: " + side.Title() +
                  " runs next; connect gdb again to 127.0.0.1:" + std::to_string(Port()));
  }
  if (!connection_) {
    // Blocks in Accept until gdb connects or giveUp_ says to stop waiting.
    if (!Connect(side, stop.pc)) {
      LetGo("stopped waiting for gdb: the board runs on without a debugger");
      return;
    }
    if (stop.kind != DebugStop::Kind::Asked) {
      // gdb is not waiting for this stop yet; it will ask with "?", so the reason goes to the
      // notes, and the reply is only kept in stopReply_.
      Note("gdb: " + stop.reason);
    }
    stopReply_ = StopReply(stop);
  } else {
    // gdb waits for this stop: the reason first, as console text, then the stop.
    std::string text;
    switch (stop.kind) {
    case DebugStop::Kind::Asked:
      break;
    case DebugStop::Kind::Halt: {
      const std::string check = side.Served().failedCheck ? side.Served().failedCheck() : std::string();
      // Builds a ready-to-type command: a 1-byte flag gives "set var *(unsigned char *)<flag> =
      // 1".
      text = "The module halted in a failed check" + (check.empty() ? std::string() : ": " + check) +
             "\nIt waits in " + stop.reason + ". Set the flag to non-zero (set var *(" +
             FlagType(stop.flagBytes) + " *)" + HexAddress(stop.flag) +
             " = 1) and continue to go on past the check; continue as it is to end the run.\n";
      break;
    }
    case DebugStop::Kind::Fault:
      text = "The run ends on a fault of module code or the board (continue ends it):\n" + stop.reason + "\n";
      break;
    case DebugStop::Kind::Stuck:
      text = "The processor waits in a dead loop that nothing ends (continue ends the run): " + stop.reason +
             "\n";
      break;
    }
    if (!text.empty()) {
      SendText(text);
    }
    stopReply_ = StopReply(stop);
    Send(stopReply_);
  }
  // Cleared only after StopReply has used them to pick the signal, so the next resume starts
  // fresh.
  stepping_ = false;
  interrupted_ = false;
  Serve(side, target);
}

bool GdbStub::Connect(Side &side, uint64_t pc) {
  Note("waiting for gdb on 127.0.0.1:" + std::to_string(Port()) + " (" + side.Served().phase + " engine, " +
       EngineName(side.ProcessorWidth()) + ") ...");
  const int fd = listener_.Accept(giveUp_);
  if (fd < 0) {
    return false;
  }
  connection_ = std::make_unique<Connection>(fd);
  served_ = &side;
  // A new gdb knows nothing of a previous session: ack mode, announced features, breakpoints, the
  // resend buffer and all flags start over.
  reader_ = PacketReader();
  noAck_ = false;
  gdbSwbreak_ = gdbHwbreak_ = false;
  lastSent_.clear();
  software_.clear();
  hardware_.clear();
  stepping_ = interrupted_ = gone_ = librariesTold_ = false;
  pollCountdown_ = kPollEvery;
  Note("gdb connected: " + side.Title() + " stopped at " + side.GetEngine().Describe(pc) + " (" +
       HexAddress(pc) + ")");
  const std::vector<std::string> commands = SymbolCommands(side);
  if (!commands.empty()) {
    Note("gdb reads the symbols of its modules as it connects (or, given a file of its own, with "
         "`sharedlibrary`); by hand:");
    for (const std::string &command : commands) {
      Note("  " + command);
    }
  }
  for (const std::string &note : side.Served().notes) {
    Note(note);
  }
  return true;
}

void GdbStub::Serve(Side &side, DebugTarget &target) {
  for (;;) {
    std::optional<Incoming> in = reader_.Next();
    if (!in) {
      // Blocks for more bytes. On failure, giveUp_ is asked again to tell giving up apart from gdb
      // closing the socket.
      if (!connection_->Receive(reader_, giveUp_)) {
        LetGo(giveUp_ && giveUp_() ? "stopped waiting for gdb: the board runs on without a debugger"
                                   : "gdb closed the connection: the board runs on without a debugger");
        return;
      }
      continue;
    }
    switch (in->kind) {
    case Incoming::Kind::Ack:
    // An interrupt while stopped has nothing to stop.
    case Incoming::Kind::Interrupt: // the run is stopped already
      continue;
    case Incoming::Kind::Nack:
      // A Nack asks for the last framed packet again.
      if (!lastSent_.empty()) {
        connection_->Send(lastSent_);
      }
      continue;
    case Incoming::Kind::Corrupt:
      if (!noAck_) {
        // In ack mode a damaged packet is answered with "-" so gdb sends it again.
        connection_->Send("-");
      }
      continue;
    case Incoming::Kind::Packet:
      break;
    }
    if (!noAck_) {
      // Each good packet is acknowledged before it is handled.
      connection_->Send("+");
    }
    switch (Handle(in->payload, side, target)) {
    case Action::Stay:
      continue;
    case Action::Resume:
      return;
    case Action::LetGo:
      LetGo("gdb detached: the board runs on without a debugger");
      return;
    case Action::Kill:
      LetGo("gdb ended the run (kill)");
      // The engines are released first, then the exception carries the kill out of the engine's
      // stop and ends the run.
      throw BoardFault("the run was ended from gdb (kill)");
    }
  }
}

// --- Packets ---------------------------------------------------------------------------

GdbStub::Action GdbStub::Handle(const std::string &packet, Side &side, DebugTarget &target) {
  const std::string_view p = packet;
  if (StartsWith(p, "qSupported")) {
    // Recorded for StopReply, which adds a swbreak or hwbreak reason only if gdb said it
    // understands it.
    gdbSwbreak_ = p.find("swbreak+") != std::string_view::npos;
    gdbHwbreak_ = p.find("hwbreak+") != std::string_view::npos;
    // exec-file is offered only when board.elf could be written.
    Send(std::string("PacketSize=4000;qXfer:features:read+;qXfer:libraries:read+;") +
         (side.Served().executable.empty() ? "" : "qXfer:exec-file:read+;") +
         "QStartNoAckMode+;swbreak+;hwbreak+");
  } else if (p == "QStartNoAckMode") {
    Send("OK");
    // The OK still goes out in ack mode; from the next packet on, no "+" or "-" is sent.
    noAck_ = true;
  } else if (StartsWith(p, "qXfer:features:read:")) {
    const std::string_view rest = p.substr(std::string_view("qXfer:features:read:").size());
    // 11 is the length of "target.xml:"; the rest is the OFF,LEN range.
    Send(StartsWith(rest, "target.xml:") ? XferPart(TargetXml(side.ProcessorWidth()), rest.substr(11))
                                         : "E00");
  } else if (StartsWith(p, "qXfer:exec-file:read:") && !side.Served().executable.empty()) {
    // qXfer:exec-file:read:ANNEX:OFF,LEN, the annex a process id (ours has one).
    const std::string_view rest = p.substr(std::string_view("qXfer:exec-file:read:").size());
    const size_t colon = rest.find(':');
    // The annex before the colon is not checked. The document is the executable's path, not its
    // contents.
    Send(colon == std::string_view::npos
             ? "E00"
             : XferPart(side.Served().executable.string(), rest.substr(colon + 1)));
  } else if (StartsWith(p, "qXfer:libraries:read::")) {
    // Only an empty annex is served here.
    Send(XferPart(LibraryXml(side), p.substr(std::string_view("qXfer:libraries:read::").size())));
  } else if (p == "?") {
    Send(stopReply_);
  } else if (p == "qAttached") {
    Send("1");
  } else if (p == "qC") {
    Send("QC1");
  } else if (p == "qfThreadInfo") {
    Send("m1");
  } else if (p == "qsThreadInfo") {
    Send("l");
  } else if (StartsWith(p, "qThreadExtraInfo")) {
    Send(ToHex(side.Title().substr(4)));
  } else if (StartsWith(p, "H") || StartsWith(p, "T")) {
    Send("OK"); // one thread: every selection is it, and it is alive
  } else if (p == "qSymbol::") {
    Send("OK");
  } else if (StartsWith(p, "qRcmd,")) {
    Send(Monitor(p.substr(6), side));
  } else if (p == "g") {
    Send(ReadRegisters(side, target));
  } else if (StartsWith(p, "G")) {
    Send(WriteRegisters(side, target, p.substr(1)));
  } else if (StartsWith(p, "p")) {
    // A number indexes RegistersOf for this width. A register with no engine register behind it
    // reads as zeros of its width.
    const std::optional<uint64_t> number = HexNumber(p.substr(1));
    const auto registers = RegistersOf(side.ProcessorWidth());
    if (!number || *number >= registers.size()) {
      Send("E01");
    } else {
      const RemoteRegister &reg = registers[*number];
      Send(LittleEndianHex(reg.reg ? target.ReadRegister(*reg.reg) : 0, reg.bytes));
    }
  } else if (StartsWith(p, "P")) {
    const size_t equals = p.find('=');
    const std::optional<uint64_t> number =
        equals == std::string_view::npos ? std::nullopt : HexNumber(p.substr(1, equals - 1));
    const auto registers = RegistersOf(side.ProcessorWidth());
    // The value must have exactly two hex digits per byte of that register.
    if (!number || *number >= registers.size() || p.size() - equals - 1 != registers[*number].bytes * 2) {
      Send("E01");
    } else if (!registers[*number].reg) {
      Send("OK"); // an x87 register: not modelled, nothing to keep
    } else {
      const std::optional<uint64_t> value = FromLittleEndianHex(p.substr(equals + 1));
      Send(value && target.WriteRegister(*registers[*number].reg, *value) ? "OK" : "E01");
    }
  } else if (StartsWith(p, "m")) {
    Send(ReadMemory(p.substr(1), target));
  } else if (StartsWith(p, "M")) {
    Send(WriteMemory(p.substr(1), false, target));
  } else if (StartsWith(p, "X")) {
    Send(WriteMemory(p.substr(1), true, target));
  } else if (StartsWith(p, "Z") || StartsWith(p, "z")) {
    Send(Breakpoint(p, p[0] == 'Z'));
  } else if (p == "vCont?") {
    Send("vCont;c;C;s;S");
  } else if (StartsWith(p, "vCont;")) {
    // The first action for our one thread (or for all) is the one taken.
    std::string_view actions = p.substr(6);
    // Each action is split at ';' and its thread at ':'. Only no thread, 1, -1, p1.1 and p1.-1
    // name ours. The first action for ours decides: "vCont;s:1;c" steps. A signal letter resumes
    // without the signal, and any other letter is E01.
    while (!actions.empty()) {
      const size_t semicolon = actions.find(';');
      std::string_view action = actions.substr(0, semicolon);
      const size_t colon = action.find(':');
      const std::string_view thread = colon == std::string_view::npos ? "" : action.substr(colon + 1);
      action = action.substr(0, colon);
      if (thread.empty() || thread == "1" || thread == "-1" || thread == "p1.1" || thread == "p1.-1") {
        if (!action.empty() &&
            (action[0] == 'c' || action[0] == 'C' || action[0] == 's' || action[0] == 'S')) {
          return Resume(action[0] == 'c' || action[0] == 'C' ? "c" : "s", target);
        }
        Send("E01");
        return Action::Stay;
      }
      actions = semicolon == std::string_view::npos ? "" : actions.substr(semicolon + 1);
    }
    Send("E01");
  } else if (StartsWith(p, "c") || StartsWith(p, "s")) {
    return Resume(p, target);
  } else if (StartsWith(p, "C") || StartsWith(p, "S")) {
    // The signal is the board's to give, not gdb's: resumed without it.
    const size_t semicolon = p.find(';');
    // "C05;1000" becomes "c1000" and "S0b" becomes "s"; the address, if any, is kept for Resume.
    return Resume(std::string(1, static_cast<char>(p[0] == 'C' ? 'c' : 's')) +
                      (semicolon == std::string_view::npos ? "" : std::string(p.substr(semicolon + 1))),
                  target);
  } else if (p == "D" || StartsWith(p, "D;")) {
    Send("OK");
    return Action::LetGo;
  } else if (p == "k") {
    // k gets no reply, as gdb expects none; vKill below is answered with OK.
    return Action::Kill;
  } else if (StartsWith(p, "vKill")) {
    Send("OK");
    return Action::Kill;
  } else {
    // An empty reply tells gdb the packet is not supported.
    Send(""); // not served
  }
  return Action::Stay;
}

GdbStub::Action GdbStub::Resume(std::string_view how, DebugTarget &target) {
  if (how.size() > 1) {
    // An address after the letter becomes the new IP; if it cannot be parsed or written, gdb gets
    // E01 and the board stays stopped.
    const std::optional<uint64_t> address = HexNumber(how.substr(1));
    if (!address || !target.WriteRegister(DebugRegister::Ip, *address)) {
      Send("E01");
      return Action::Stay;
    }
  }
  stepping_ = how[0] == 's';
  // On the first continue of a connection with symbols, a stop that reports a changed library list
  // is sent instead of resuming. stopReply_ is updated so that "?" agrees with it.
  if (!stepping_ && !librariesTold_ && !served_->Served().symbols.empty()) {
    // gdb reads the library list again at a stop that says it changed, loads the
    // modules' symbols, sets the breakpoints left pending and continues by itself.
    librariesTold_ = true;
    stopReply_ = "T05thread:1;library:;";
    Send(stopReply_);
    return Action::Stay;
  }
  return Action::Resume;
}

std::string GdbStub::StopReply(const DebugStop &stop) const {
  switch (stop.kind) {
  case DebugStop::Kind::Halt:
  case DebugStop::Kind::Stuck:
    // A halt loop and a dead loop both report SIGABRT, and faults report SIGSEGV. A stop gdb asked
    // for is SIGINT if it came from an interrupt, otherwise SIGTRAP.
    return "T" + SignalHex(kSigAbrt) + "thread:1;";
  case DebugStop::Kind::Fault:
    return "T" + SignalHex(kSigSegv) + "thread:1;";
  case DebugStop::Kind::Asked:
    break;
  }
  if (interrupted_) {
    return "T" + SignalHex(kSigInt) + "thread:1;";
  }
  std::string reply = "T" + SignalHex(kSigTrap) + "thread:1;";
  if (!stepping_) {
    // The software list is searched first, so an address in both lists reports swbreak; steps
    // report no breakpoint reason.
    if (std::find(software_.begin(), software_.end(), stop.pc) != software_.end()) {
      reply += gdbSwbreak_ ? "swbreak:;" : "";
    } else if (std::find(hardware_.begin(), hardware_.end(), stop.pc) != hardware_.end()) {
      reply += gdbHwbreak_ ? "hwbreak:;" : "";
    }
  }
  return reply;
}

std::string GdbStub::ReadRegisters(Side &side, DebugTarget &target) const {
  std::string hex;
  for (const RemoteRegister &reg : RegistersOf(side.ProcessorWidth())) {
    // The registers are concatenated in RegistersOf order, with unmodelled ones as zeros.
    hex += LittleEndianHex(reg.reg ? target.ReadRegister(*reg.reg) : 0, reg.bytes);
  }
  return hex;
}

std::string GdbStub::WriteRegisters(Side &side, DebugTarget &target, std::string_view hex) {
  const auto registers = RegistersOf(side.ProcessorWidth());
  size_t size = 0;
  for (const RemoteRegister &reg : registers) {
    size += reg.bytes * 2;
  }
  // The total length must match the register set exactly and all of it must be hex before anything
  // is written.
  if (hex.size() != size || !FromHex(hex)) {
    return "E01";
  }
  size_t at = 0;
  for (const RemoteRegister &reg : registers) {
    const std::string_view field = hex.substr(at, reg.bytes * 2);
    at += reg.bytes * 2;
    if (!reg.reg) {
      continue;
    }
    const std::optional<uint64_t> value = FromLittleEndianHex(field);
    // A register written with what it holds is no change (gdb sends all of them).
    if (!value || (*value != target.ReadRegister(*reg.reg) && !target.WriteRegister(*reg.reg, *value))) {
      return "E01";
    }
  }
  return "OK";
}

std::string GdbStub::ReadMemory(std::string_view request, DebugTarget &target) const {
  const auto addressLength = AddressAndLength(request);
  if (!addressLength) {
    return "E01";
  }
  const auto [address, length] = *addressLength;
  // The read is capped at kMaxRead: "m1000,1000" returns 0x800 bytes, and gdb asks for the rest.
  std::vector<uint8_t> bytes(std::min(length, kMaxRead));
  if (!target.ReadMemory(address, bytes.data(), bytes.size())) {
    return "E01";
  }
  return ToHex(bytes.data(), bytes.size());
}

std::string GdbStub::WriteMemory(std::string_view request, bool binary, DebugTarget &target) {
  const size_t colon = request.find(':');
  if (colon == std::string_view::npos) {
    return "E01";
  }
  const auto addressLength = AddressAndLength(request.substr(0, colon));
  if (!addressLength) {
    return "E01";
  }
  const auto [address, length] = *addressLength;
  const std::string_view data = request.substr(colon + 1);
  std::vector<uint8_t> bytes;
  // X carries raw bytes after the colon, M hex digits; either way the byte count must equal LEN.
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else if (const auto decoded = FromHex(data)) {
    bytes = *decoded;
  } else {
    return "E01";
  }
  if (bytes.size() != length) {
    return "E01";
  }
  if (bytes.empty()) {
    return "OK"; // gdb's probe for X
  }
  return target.WriteMemory(address, bytes.data(), bytes.size()) ? "OK" : "E01";
}

std::string GdbStub::Breakpoint(std::string_view request, bool insert) {
  // Z0 (software) and Z1 (hardware) are both the engine's check of the PC: no byte of
  // module code is written over. Watchpoints (Z2-Z4) are not served.
  if (request.size() < 3 || (request[1] != '0' && request[1] != '1') || request[2] != ',') {
    return "";
  }
  const std::string_view rest = request.substr(3);
  const std::optional<uint64_t> address = HexNumber(rest.substr(0, rest.find(',')));
  if (!address) {
    return "E01";
  }
  std::vector<uint64_t> &list = request[1] == '0' ? software_ : hardware_;
  auto at = std::find(list.begin(), list.end(), *address);
  // Inserting an address already listed or removing one not listed changes nothing and still
  // answers OK.
  if (insert && at == list.end()) {
    list.push_back(*address);
  } else if (!insert && at != list.end()) {
    list.erase(at);
  }
  return "OK";
}

std::string GdbStub::Monitor(std::string_view hexCommand, Side &side) {
  // qRcmd carries the command as hex; the answer goes out as O text, followed by the final OK.
  const std::optional<std::vector<uint8_t>> bytes = FromHex(hexCommand);
  if (!bytes) {
    return "E01";
  }
  const std::string command(bytes->begin(), bytes->end());
  if (command == "symbols") {
    std::string text;
    for (const std::string &line : SymbolCommands(side)) {
      text += line + "\n";
    }
    for (const std::string &note : side.Served().notes) {
      text += note + "\n";
    }
    SendText(text.empty() ? "no module of " + side.Title() + " has symbols to offer\n" : text);
  } else if (command == "help" || command.empty()) {
    SendText("monitor symbols  the add-symbol-file commands of the modules of " + side.Title() +
             ", at the addresses the board placed them at\n");
  } else {
    SendText("no monitor command '" + command + "' (monitor help lists them)\n");
  }
  return "OK";
}

std::string GdbStub::LibraryXml(const Side &side) const {
  std::string xml = "<library-list>\n";
  for (const ModuleSymbols &symbols : side.Served().symbols) {
    // gdb loads each listed file as a library at its segment address; the path is XML-escaped
    // because it is written inside an attribute.
    xml += "  <library name=\"" + XmlEscaped(symbols.file.string()) + "\"><segment address=\"" +
           HexAddress(symbols.segment) + "\"/></library>\n";
  }
  return xml + "</library-list>\n";
}

std::vector<std::string> GdbStub::SymbolCommands(const Side &side) const {
  std::vector<std::string> commands;
  for (const ModuleSymbols &symbols : side.Served().symbols) {
    // -o shifts every section of the file by the board's placement offset.
    commands.push_back("add-symbol-file " + symbols.file.string() + " -o " + HexAddress(symbols.offset));
  }
  return commands;
}

// --- Sending and ending ----------------------------------------------------------------

void GdbStub::Send(const std::string &payload) {
  // Without a connection nothing is sent; otherwise the framed packet is kept for a Nack.
  if (!connection_) {
    return;
  }
  lastSent_ = Frame(payload);
  connection_->Send(lastSent_);
}

void GdbStub::SendText(const std::string &text) {
  // Pieces of kTextPiece characters, each an O packet of hex: 0x900 characters go out as 0x400,
  // 0x400 and 0x100. Empty text sends nothing.
  for (size_t at = 0; at < text.size(); at += kTextPiece) {
    Send("O" + ToHex(std::string_view(text).substr(at, kTextPiece)));
  }
}

void GdbStub::EndConnection(const std::string &why) {
  Note("gdb: " + why);
  SendText(why + "\n");
  // W00 tells gdb the process exited with status 0. The engines keep this stub as their debugger,
  // so a later stop waits for a new connection.
  Send("W00");
  connection_.reset();
  served_ = nullptr;
  software_.clear();
  hardware_.clear();
}

// Unlike EndConnection, no W00 is sent and every engine is detached, so the board runs on with no
// further stops until the next Attach.
void GdbStub::LetGo(const std::string &why) {
  Note(why);
  connection_.reset();
  served_ = nullptr;
  gone_ = false;
  for (const auto &side : sides_) {
    side->GetEngine().SetDebugger(nullptr);
  }
}

} // namespace board::emulator::gdb
