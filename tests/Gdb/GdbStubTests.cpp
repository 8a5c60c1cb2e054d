// The stub as gdb speaks to it, packet by packet, over a real socket: an engine runs a
// small piece of code on a thread of its own while the test is gdb. What gdb in batch
// mode does not show this plainly is here: the framing (checksums, escapes, acks and no
// acks), register and memory access and their refusals, breakpoints and steps to the
// instruction, the interrupt byte, a fault's stop, and a gdb that goes away.
#include "FreePort.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "Devices/AccessLog.h"
#include "Devices/Bus.h"
#include "Engine.h"
#include "GdbStub.h"
#include "RemoteProtocol.h"
#include "RunEnd.h"

namespace {

using board::emulator::Engine;
using board::emulator::Width;
using namespace board::emulator::gdb;

constexpr uint64_t kImage = 0x100000;
constexpr uint64_t kData = 0x200000;

// gdb's side of the connection, with a time limit on every answer.
class Client {
public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    // As gdb does: each small packet goes at once, not after the last one's ack.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void Raw(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The next packet (acked while acks are on), "<acks>" before it collected apart;
  // "<timeout>" or "<closed>" when none comes.
  std::string Next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (std::optional<Incoming> in = reader_.Next()) {
        if (in->kind == Incoming::Kind::Packet) {
          if (acking_) {
            Raw("+");
          }
          return in->payload;
        }
        if (in->kind == Incoming::Kind::Nack) {
          nacks_++;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return "<timeout>";
      }
      char bytes[4096];
      const ssize_t got = ::recv(fd_, bytes, sizeof(bytes), 0);
      if (got <= 0) {
        return "<closed>";
      }
      reader_.Feed(bytes, static_cast<size_t>(got));
    }
  }
  std::string Ask(const std::string &payload) {
    Raw(Frame(payload));
    return Next();
  }
  // Console text (O packets) until the next other packet, which is returned.
  std::string NextAfterText(std::string &text) {
    for (;;) {
      std::string packet = Next();
      if (packet.size() > 1 && packet[0] == 'O' && packet != "OK") {
        const auto bytes = FromHex(packet.substr(1));
        text += bytes ? std::string(bytes->begin(), bytes->end()) : "<bad hex>";
        continue;
      }
      return packet;
    }
  }
  void StopAcking() { acking_ = false; }
  int Nacks() const { return nacks_; }

private:
  int fd_ = -1;
  bool connected_ = false;
  bool acking_ = true;
  int nacks_ = 0;
  PacketReader reader_;
};

// An engine running `code` from kImage on a thread of its own, served by a stub.
class Rig {
public:
  Rig(Width width, const std::vector<uint8_t> &code, uint64_t budget = 1'000'000'000)
      : port_(FreePort()), engine_(Engine::Create(width, io_, mmio_)), stub_(port_, notes_) {
    uint8_t *image = engine_->MapImage(kImage, 0x1000, "Snippet", false);
    std::copy(code.begin(), code.end(), image);
    engine_->MapRam(kData, 0x1000, "Data");
    engine_->SetStack(0x80000, 0x10000);
    engine_->SetStepBudget(budget);
    engine_->SetServiceHandler(
        [](uint32_t slot, board::emulator::Arguments &) { return uint64_t{slot} * 10; });
    stub_.Attach({ServedEngine{engine_.get(), "test", {}, {}, {}, {}}});
    thread_ = std::thread([this] {
      try {
        engine_->Call(kImage, {});
      } catch (...) {
        ended_ = std::current_exception();
      }
    });
  }
  ~Rig() {
    if (thread_.joinable()) {
      thread_.join();
    }
    stub_.Finish("the test ended");
  }
  uint16_t Port() const { return port_; }
  // Waits for the run to end; what ended it ("" for a return).
  std::string Ended() {
    thread_.join();
    if (!ended_) {
      return "";
    }
    try {
      std::rethrow_exception(ended_);
    } catch (const std::exception &error) {
      return error.what();
    }
  }
  void Finish(const std::string &why) { stub_.Finish(why); }
  std::string Notes() const { return notes_.str(); }

private:
  uint16_t port_;
  std::ostringstream notes_;
  board::AccessLog log_;
  board::IoBus io_{log_};
  board::MmioBus mmio_{log_};
  std::unique_ptr<Engine> engine_;
  GdbStub stub_;
  std::thread thread_;
  std::exception_ptr ended_;
};

// mov eax, 0; loop: inc eax; jmp loop
const std::vector<uint8_t> kCountingLoop = {0xB8, 0x00, 0x00, 0x00, 0x00, 0x40, 0xEB, 0xFD};

TEST(GdbStub, ServesRegistersMemoryBreakpointsStepsAndTheInterrupt) {
  Rig rig(Width::Ia32, kCountingLoop);
  Client gdb(rig.Port());
  ASSERT_TRUE(gdb.Connected());

  const std::string features = gdb.Ask("qSupported:multiprocess+;swbreak+;hwbreak+");
  EXPECT_NE(features.find("PacketSize=4000"), std::string::npos) << features;
  EXPECT_NE(features.find("qXfer:features:read+"), std::string::npos) << features;
  // The run waits before its first instruction.
  EXPECT_EQ(gdb.Ask("?"), "T05thread:1;");
  const std::string xml = gdb.Ask("qXfer:features:read:target.xml:0,3fff");
  EXPECT_EQ(xml.rfind("l<?xml", 0), 0u) << xml;
  EXPECT_NE(xml.find("<architecture>i386</architecture>"), std::string::npos);
  EXPECT_NE(xml.find("org.gnu.gdb.i386.core"), std::string::npos);
  // Read in parts, as gdb reads a long document.
  EXPECT_EQ(gdb.Ask("qXfer:features:read:target.xml:0,10"), "m" + xml.substr(1, 16));

  // Registers: 16 of 4 bytes, 8 of 10, 8 of 4; EIP is the ninth.
  const std::string registers = gdb.Ask("g");
  EXPECT_EQ(registers.size(), 2u * (16 * 4 + 8 * 10 + 8 * 4));
  EXPECT_EQ(registers.substr(8 * 8, 8), "00001000");
  EXPECT_EQ(gdb.Ask("p8"), "00001000");
  EXPECT_EQ(gdb.Ask("P0=2a000000"), "OK");
  EXPECT_EQ(gdb.Ask("p0"), "2a000000");
  EXPECT_EQ(gdb.Ask("Pa=09000000"), "E01"); // CS: the engine runs flat, with no other selector
  EXPECT_EQ(gdb.Ask("p99"), "E01");

  // Memory: the image read-only (in flash, as to module code), RAM read and written,
  // binary writes with the framing's bytes escaped.
  EXPECT_EQ(gdb.Ask("m100000,3"), "b80000");
  EXPECT_EQ(gdb.Ask("M100000,1:90"), "E01");
  EXPECT_EQ(gdb.Ask("M200000,4:01020304"), "OK");
  EXPECT_EQ(gdb.Ask("m200000,4"), "01020304");
  EXPECT_EQ(gdb.Ask(std::string("X200004,4:") + "\x23\x7d\x24\x2a"), "OK");
  EXPECT_EQ(gdb.Ask("m200004,4"), "237d242a");
  EXPECT_EQ(gdb.Ask("m300000,4"), "E01");
  EXPECT_EQ(gdb.Ask("mzz,4"), "E01");

  // A breakpoint stops before its instruction; a step runs one.
  EXPECT_EQ(gdb.Ask("Z0,100006,1"), "OK");
  EXPECT_EQ(gdb.Ask("c"), "T05thread:1;swbreak:;");
  EXPECT_EQ(gdb.Ask("p8"), "06001000");
  EXPECT_EQ(gdb.Ask("p0"), "01000000"); // the mov put 0 over the 42, then one inc
  EXPECT_EQ(gdb.Ask("z0,100006,1"), "OK");
  EXPECT_EQ(gdb.Ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("p8"), "05001000");
  EXPECT_EQ(gdb.Ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("p8"), "06001000");
  EXPECT_EQ(gdb.Ask("Z1,100005,1"), "OK");
  EXPECT_EQ(gdb.Ask("vCont;c"), "T05thread:1;hwbreak:;");
  EXPECT_EQ(gdb.Ask("z1,100005,1"), "OK");
  EXPECT_EQ(gdb.Ask("Z2,200000,4"), ""); // watchpoints are not served

  // The framing: a packet whose checksum is wrong is asked for again; an unknown one
  // gets the empty answer.
  gdb.Raw("$g#00");
  EXPECT_EQ(gdb.Ask("qNoSuchThing"), "");
  EXPECT_EQ(gdb.Nacks(), 1);

  // Running on (no breakpoint left), the interrupt byte stops it.
  gdb.Raw(Frame("c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gdb.Raw("\x03");
  EXPECT_EQ(gdb.Next(), "T02thread:1;");

  // Without acks, packets still come whole.
  EXPECT_EQ(gdb.Ask("QStartNoAckMode"), "OK");
  gdb.StopAcking();
  EXPECT_EQ(gdb.Ask("?"), "T02thread:1;");

  // kill ends the run.
  gdb.Raw(Frame("k"));
  EXPECT_NE(rig.Ended().find("kill"), std::string::npos);
  EXPECT_NE(
      rig.Notes().find("waiting for gdb on 127.0.0.1:" + std::to_string(rig.Port()) + " (test engine, i386)"),
      std::string::npos)
      << rig.Notes();
}

TEST(GdbStub, DescribesTheX64EngineAsX8664) {
  // mov rax, 0; loop: inc rax; jmp loop
  Rig rig(Width::X64, {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x48, 0xFF, 0xC0, 0xEB, 0xFB}, 5'000'000);
  Client gdb(rig.Port());
  ASSERT_TRUE(gdb.Connected());
  const std::string xml = gdb.Ask("qXfer:features:read:target.xml:0,3fff");
  EXPECT_NE(xml.find("<architecture>i386:x86-64</architecture>"), std::string::npos) << xml;
  // 17 registers of 8 bytes, 7 of 4, then the x87 ones; RIP is the seventeenth.
  const std::string registers = gdb.Ask("g");
  EXPECT_EQ(registers.size(), 2u * (17 * 8 + 7 * 4 + 8 * 10 + 8 * 4));
  EXPECT_EQ(registers.substr(16 * 16, 16), "0000100000000000");
  EXPECT_EQ(gdb.Ask("P10=0700100000000000"), "OK"); // RIP to the inc
  EXPECT_EQ(gdb.Ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("p10"), "0a00100000000000");
  EXPECT_EQ(gdb.Ask("p0"), "0100000000000000");
  EXPECT_EQ(gdb.Ask("D"), "OK");
  gdb.Close();
  // Detached, the run goes on without a debugger to its end (the step budget here).
  EXPECT_NE(rig.Ended().find("step budget"), std::string::npos);
}

TEST(GdbStub, AStepIntoAServiceStopsAtItsSlotAndTheNextAfterIt) {
  // mov eax, 0xFEF00007 (trap slot 7); call eax; ret
  Rig rig(Width::Ia32, {0xB8, 0x07, 0x00, 0xF0, 0xFE, 0xFF, 0xD0, 0xC3});
  Client gdb(rig.Port());
  ASSERT_TRUE(gdb.Connected());
  EXPECT_EQ(gdb.Ask("?"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("p8"), "0700f0fe"); // at the slot, before the service
  EXPECT_EQ(gdb.Ask("mfef00007,1"), "c3");
  EXPECT_EQ(gdb.Ask("s"), "T05thread:1;");
  EXPECT_EQ(gdb.Ask("p8"), "07001000"); // back after the call, with the service's result
  EXPECT_EQ(gdb.Ask("p0"), "46000000");
  // A breakpoint on the return trap stops as the call from the board returns.
  EXPECT_EQ(gdb.Ask("Z0,fef00100,1"), "OK");
  EXPECT_EQ(gdb.Ask("c"), "T05thread:1;"); // no swbreak: this gdb did not say it knows it
  EXPECT_EQ(gdb.Ask("p8"), "0001f0fe");
  gdb.Raw(Frame("c"));
  EXPECT_EQ(rig.Ended(), "");
}

TEST(GdbStub, AFaultStopsWithItsSignalAndReasonAndTheEndIsTold) {
  // mov eax, [0x300000] (no memory there); ret
  Rig rig(Width::Ia32, {0xA1, 0x00, 0x00, 0x30, 0x00, 0xC3});
  Client gdb(rig.Port());
  ASSERT_TRUE(gdb.Connected());
  EXPECT_EQ(gdb.Ask("?"), "T05thread:1;");
  gdb.Raw(Frame("c"));
  std::string text;
  EXPECT_EQ(gdb.NextAfterText(text), "T0bthread:1;");
  EXPECT_NE(text.find("The run ends on a fault"), std::string::npos) << text;
  EXPECT_NE(text.find("0x300000"), std::string::npos) << text;
  EXPECT_EQ(gdb.Ask("p8"), "00001000"); // stopped at the faulting instruction
  gdb.Raw(Frame("c"));
  EXPECT_NE(rig.Ended().find("0x300000"), std::string::npos);
  rig.Finish("the test's run ended");
  text.clear();
  EXPECT_EQ(gdb.NextAfterText(text), "W00");
  EXPECT_EQ(text, "the test's run ended\n");
}

TEST(GdbStub, AGdbThatGoesAwayLetsTheRunGoOn) {
  Rig rig(Width::Ia32, kCountingLoop, 5'000'000);
  {
    Client gdb(rig.Port());
    ASSERT_TRUE(gdb.Connected());
    EXPECT_EQ(gdb.Ask("?"), "T05thread:1;");
    gdb.Raw(Frame("c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(rig.Ended().find("step budget"), std::string::npos);
  EXPECT_NE(rig.Notes().find("gdb closed the connection"), std::string::npos) << rig.Notes();
}

} // namespace
