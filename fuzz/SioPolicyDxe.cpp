// SioPolicyDxe (64 bits): the driver's entry over any platform-information record (any
// bytes, any board identifier; or no protocol, or one whose interface is null), any
// answers of the SuperIO configuration ports, and the CPU I/O protocol there or not.
//
// The input: a mode byte (halts released; the CPU I/O protocol installed; the
// platform-information protocol installed, and with a null interface), one byte per
// configuration port (0x2E, 0x2F, 0x4E, 0x4F: bit 0 clear, no SuperIO there; set, the
// next byte is its answer), the board identifier, then the record's other bytes.
//
// Invariants, beside the sanitizers' and a run without fault: the LPC policy protocol
// is installed; its third serial port is on for boards 81 and 83 only; its SuperIO
// flags say whether a probed port answered with anything but 0xFF, and the ports are
// read, never written; the platform-information record is not written; without the
// record (no protocol, or one whose interface is null, which the core does not find)
// the module's check fails first, and past it the board counts as none with a third
// serial port.
#include <optional>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "ModuleProgram.h"
#include "Protocol/LpcPolicy.h"
#include "Protocol/PlatformInfo.h"

namespace {

constexpr size_t kRecordSize = 512;
constexpr uint16_t kPorts[] = {0x2E, 0x2F, 0x4E, 0x4F};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const bool release = (mode & 1) != 0;
  const bool cpuIo = (mode & 2) == 0;
  const bool platformInfo = (mode & 4) == 0;
  const bool nullRecord = (mode & 8) != 0;

  fuzz::ModuleProgram program("SioPolicyDxe");
  board::Board &board = program.Board();
  board.ReleaseHalts(release);
  bool superIo = false;
  for (uint16_t port : kPorts) {
    if (in.Bit()) {
      const uint8_t answer = in.Byte();
      board.Sio().AnswerOn(port, answer);
      superIo = superIo || answer != 0xFF;
    }
  }
  const uint32_t boardId = in.Number<uint32_t>();
  std::vector<uint8_t> record = in.Bytes(kRecordSize);
  record.resize(kRecordSize, 0);
  std::memcpy(record.data() + PLATFORM_INFO_PROTOCOL_BOARD_ID_OFFSET, &boardId, sizeof(boardId));

  board::boot::DxeSetup setup;
  setup.cpuIo2Protocol = cpuIo;
  setup.platformInfoProtocol = false;
  std::optional<std::string> ended = program.Run([&] { program.Sequencer().PowerOn(); });
  FUZZ_CHECK(!ended, "the power-on ended the run");
  ended = program.Run([&] { program.Sequencer().StartDxe(setup); });
  FUZZ_CHECK(!ended, "the boot-services start ended the run");
  uint64_t recordAddress = 0;
  if (platformInfo) {
    if (!nullRecord) {
      recordAddress = board.DxeMemory().Allocate(kRecordSize, 8);
      board.DxeMemory().WriteBytes(recordAddress, record.data(), record.size(),
                                   "platform-information record");
    }
    uint64_t handle = 0;
    board.Dxe().InstallProtocol(handle, gPlatformInfoProtocolGuid, recordAddress);
  }
  const size_t ioEvents = board.Record().Events().size();

  EFI_STATUS status = EFI_SUCCESS;
  ended = program.Run([&] { status = program.Sequencer().RunDriver(0); });

  const bool recordThere = recordAddress != 0;
  if (!recordThere) {
    FUZZ_CHECK(!board.Listener().Assertions().empty(), "a missing record passed the module's check");
    if (ended) {
      FUZZ_CHECK(!release && *ended == "halted", "a missing record ended otherwise than in its check");
      return 0;
    }
  } else {
    FUZZ_CHECK(!ended,
               "the entry ended otherwise than by returning: " + *ended + " " + program.FailedChecks());
    FUZZ_CHECK(board.Listener().Assertions().empty(), "a check failed with every protocol there");
  }
  if (recordThere) {
    std::vector<uint8_t> after(kRecordSize);
    board.DxeMemory().ReadBytes(recordAddress, after.data(), after.size(), "platform-information record");
    FUZZ_CHECK(after == record, "the platform-information record was written");
  }
  FUZZ_CHECK(status == EFI_SUCCESS, "the entry did not succeed");

  const uint64_t policyAddress = board.Dxe().FindProtocol(gLpcPolicyProtocolGuid);
  FUZZ_CHECK(policyAddress != 0, "no LPC policy installed");
  LPC_POLICY policy;
  board.DxeMemory().ReadBytes(policyAddress, &policy, sizeof(policy), "LPC policy");
  const uint32_t seen = recordThere ? boardId : 0;
  const bool third = seen == BOARD_ID_REFERENCE || seen == BOARD_ID_THIRD_SERIAL_PORT;
  FUZZ_CHECK(policy.SerialPortEnable[0] == 1 && policy.SerialPortEnable[1] == 1 &&
                 policy.SerialPortEnable[2] == (third ? 1 : 0),
             "the serial ports are not those of the board");
  const uint8_t flag = cpuIo && superIo ? 1 : 0;
  FUZZ_CHECK(policy.SuperIoFlag64 == flag && policy.SuperIoFlag84 == flag && policy.SuperIoFlag85 == flag,
             "the SuperIO flags do not say what the probe found");
  const auto events = board.Record().Events();
  for (size_t index = ioEvents; index < events.size(); index++) {
    FUZZ_CHECK(events[index].kind != board::EventKind::IoWrite, "the probe wrote a port");
  }
  return 0;
}
