// A gdb remote-protocol stub on the board: gdb debugs module code as it runs in the
// engines, one engine per connection, over one port on 127.0.0.1.
//
// How a session follows a run. The stub waits for gdb when an engine it serves is about
// to run its first instruction of module code and no gdb is connected (saying so on one
// line: "waiting for gdb on 127.0.0.1:PORT (pre-memory engine, i386) ..."); the run is
// stopped there, before that instruction. The connection is served by that engine: its
// architecture (target.xml), its registers and memory, the symbols of its modules. While
// gdb is connected the connection's engine stops where gdb asks (breakpoints, steps, the
// interrupt byte) and wherever the run is about to end on a fault, a failed check's halt
// loop or a dead loop, with the signal and the reason as text. Resets that stay in the
// same engine (a campaign's pre-memory resets) keep the connection: breakpoints hit again
// in the next boot. When the other engine is about to run, the connection's phase has
// ended: gdb is told so (an O text, then W00: its "process" exited), the connection
// closed, and the stub waits for the next one, served by the other engine. When the run
// is over (Finish), gdb is told why the same way. `detach` lets the run go on without a
// debugger to its end: the engines run as fast as they do without one. `kill` ends the
// run (a BoardFault, "the run was ended from gdb (kill)"). A gdb that goes away, or a
// wait given up (giveUp), lets the run go on without a debugger too.
//
// The symbols of each engine's modules, and of its own pages (its trap slots and the
// return trap where `bt` ends), are gdb's shared libraries (qXfer:libraries:read), at the
// addresses the board placed them at. gdb reads them as it connects, having read an
// executable of no architecture from the stub (qXfer:exec-file:read), which it keeps
// when it connects to the other engine next. A gdb that was given a file of its own
// loads them with `sharedlibrary`, or by itself at the first continue (a stop that tells
// it the list changed). `monitor symbols` answers the same as add-symbol-file commands,
// which the stub also prints when gdb connects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Debugger.h"
#include "Engine.h"
#include "RemoteProtocol.h"
#include "Socket.h"

namespace board::emulator::gdb {

// A port as a tester types it: 1-65535, decimal; nothing for anything else.
std::optional<uint16_t> ParsePort(std::string_view text);

// A module's debug-information link as the stub offers it.
struct ModuleSymbols {
  std::string module;
  std::filesystem::path file;
  // Where the board placed the image minus where it was linked (add-symbol-file -o).
  uint64_t offset = 0;
  // Where the image's first section sits in the processor's memory (the library list's
  // segment: gdb moves the whole file by the same offset).
  uint64_t segment = 0;
};

// One engine as the stub serves it.
struct ServedEngine {
  Engine *engine = nullptr;
  std::string phase; // "pre-memory", "boot-services": which engine runs it
  std::vector<ModuleSymbols> symbols;
  // gdb's "executable" (SymbolFile.h: BoardExecutableFile): with one, gdb reads the
  // modules' symbols as it connects. Empty: none.
  std::filesystem::path executable;
  // Lines about modules whose symbols are not offered (none found, or a link that does
  // not describe the image run), shown when gdb connects.
  std::vector<std::string> notes;
  // The failed check behind a halt, as the board decoded its record ("file:line:
  // expression"); empty when it has none.
  std::function<std::string()> failedCheck;
};

class GdbStub {
public:
  // Listens on 127.0.0.1:port (PortError when it cannot). Lines for the person at the
  // board (what it waits for, who connected, the symbols) go to notes. giveUp is asked
  // while the stub blocks: true gives up waiting for gdb or for its next packet, and the
  // run goes on without a debugger (a campaign's Ctrl-C).
  GdbStub(uint16_t port, std::ostream &notes, GiveUp giveUp = {});
  ~GdbStub();
  GdbStub(const GdbStub &) = delete;
  GdbStub &operator=(const GdbStub &) = delete;

  uint16_t Port() const { return listener_.Port(); }

  // Serves these engines from now on (the stub is their debugger), until Finish.
  void Attach(std::vector<ServedEngine> engines);
  // The run is over: a connected gdb is told why (O text, W00) and let go, and so are
  // the engines. Call before the engines go.
  void Finish(const std::string &why);

private:
  class Side;
  enum class Action { Stay, Resume, LetGo, Kill };

  bool StopsAt(Side &side, uint64_t pc);
  void Stopped(Side &side, DebugTarget &target, const DebugStop &stop);
  bool Connect(Side &side, uint64_t pc);
  // Serves packets until gdb lets the run go on; false when the connection ended (gdb
  // gone, detached, or the wait given up).
  void Serve(Side &side, DebugTarget &target);
  Action Handle(const std::string &packet, Side &side, DebugTarget &target);
  Action Resume(std::string_view how, DebugTarget &target);
  std::string StopReply(const DebugStop &stop) const;
  std::string ReadRegisters(Side &side, DebugTarget &target) const;
  std::string WriteRegisters(Side &side, DebugTarget &target, std::string_view hex);
  std::string ReadMemory(std::string_view request, DebugTarget &target) const;
  std::string WriteMemory(std::string_view request, bool binary, DebugTarget &target);
  std::string Breakpoint(std::string_view request, bool insert);
  std::string Monitor(std::string_view hexCommand, Side &side);
  std::string LibraryXml(const Side &side) const;
  std::vector<std::string> SymbolCommands(const Side &side) const;
  // Sends a packet (kept for a resend while acks are on); O text in pieces that fit.
  void Send(const std::string &payload);
  void SendText(const std::string &text);
  // Tells gdb the connection's phase or the run is over (O text, W00) and closes it.
  void EndConnection(const std::string &why);
  // Closes the connection and lets every engine run without a debugger.
  void LetGo(const std::string &why);
  void Note(const std::string &line);

  Listener listener_;
  std::ostream &notes_;
  GiveUp giveUp_;
  std::vector<std::unique_ptr<Side>> sides_;

  // The connection and what it has agreed and asked for.
  std::unique_ptr<Connection> connection_;
  Side *served_ = nullptr;
  PacketReader reader_;
  bool noAck_ = false;
  bool gdbSwbreak_ = false;
  bool gdbHwbreak_ = false;
  std::string lastSent_;
  std::vector<uint64_t> software_;
  std::vector<uint64_t> hardware_;
  bool stepping_ = false;
  bool interrupted_ = false;
  bool gone_ = false;          // gdb closed the connection while the run went on
  bool librariesTold_ = false; // the stop that tells gdb to read the library list was sent
  std::string stopReply_;      // the stop gdb is looking at, as `?` answers it
  unsigned pollCountdown_ = 1;
};

} // namespace board::emulator::gdb
