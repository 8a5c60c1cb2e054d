/*
 * Builds the virtual board and routes every service call that module code makes. Dispatch checks
 * the service number, lets a fault plan fail the call first, hands it to the PEI or DXE core by
 * the service's phase, then lets a power-cut plan and the reset bookkeeping see the result. Each
 * core reaches module code through a RecordingFront, which puts each call and its return on the
 * shared BootRecord and tracks, across both phases, which module runs. A process-wide pointer
 * names the current board: each constructor stacks itself over the previous one, and the
 * destructor restores that one.
 */
#include "Board.h"

#include <string>

#include "Boot/HobList.h"
#include "Faults/FaultPlan.h"
#include "Faults/PowerCut.h"
#include "Native/NativeFront.h"
#include "RunEnd.h"
#include "Text.h"
#include "Utf.h"

namespace board {

namespace {

// The board that Current() returns; each constructor saves the old value in previous_ before
// replacing it.
Board *gCurrentBoard = nullptr;

// Both helpers fill an owning pointer and return its raw pointer for the binding; this works in
// the initialiser list because nativeMemory_ and nativeFront_ are declared before peiBinding_ and
// so already exist.
NativeMemory *MakeNativeMemory(std::unique_ptr<NativeMemory> &owner) {
  owner = std::make_unique<NativeMemory>();
  return owner.get();
}

Front *MakeNativeFront(std::unique_ptr<Front> &owner) {
  owner = std::make_unique<NativeFront>();
  return owner.get();
}

// A phase's front with every call into module code on the board's record: the call,
// then what it returned, or how the outermost call ended when the run ended inside.
class RecordingFront final : public Front {
public:
  RecordingFront(Front &front, BootRecord &record, size_t &depth, Board::CalledModule &called,
                 Board::CalledModule *&running)
      : front_(front), record_(record), depth_(depth), called_(called), running_(running) {}
  uint64_t ServiceAddress(Service service) override { return front_.ServiceAddress(service); }
  // depth_ is shared by both phases' fronts, so only the outermost call into module code names the
  // module (through the phase's nameOf, or empty when there is none) and sets running_; nested
  // calls only count depth. The Call event goes on the record before the call, and the Return
  // event only after a normal return.
  uint64_t Call(Callee callee, uint64_t function, std::span<const uint64_t> arguments) override {
    record_.Add(EventKind::Call).text = CalleeName(callee);
    if (depth_ == 0) {
      called_.module = called_.nameOf ? called_.nameOf(function) : std::string();
      running_ = &called_;
    }
    depth_++;
    uint64_t result;
    try {
      result = front_.Call(callee, function, arguments);
    } catch (const RunEnded &end) {
      if (--depth_ == 0) {
        running_ = nullptr;
        Event &event = record_.Add(EventKind::RunEnd);
        event.text = RunEndName(end);
        // A fault's report names addresses of one backend: kept, and marked as such.
        if (event.text == "fault") {
          event.detail = end.what();
        }
      }
      throw;
    }
    if (--depth_ == 0) {
      running_ = nullptr;
    }
    record_.Add(EventKind::Return).numbers[0] = result;
    return result;
  }

private:
  Front &front_;
  BootRecord &record_;
  size_t &depth_;
  Board::CalledModule &called_;
  Board::CalledModule *&running_;
};

} // namespace

// Native: dxeBinding_ is a copy of peiBinding_, so one NativeMemory and one NativeFront serve both
// phases, and the listener reads at this build's pointer width.
Board::Board()
    : peiBinding_{MakeNativeMemory(nativeMemory_), MakeNativeFront(nativeFront_)}, dxeBinding_(peiBinding_),
      previous_(gCurrentBoard) {
  gCurrentBoard = this;
  AttachDevices();
  MakeCores(sizeof(UINTN) * 8, *nativeMemory_);
  // Natively the tables are read by module code of this build's width: only the phase
  // whose modules have that width can run here.
  if constexpr (sizeof(UINTN) == 4) {
    pei_->Start();
  } else {
    dxe_->Start();
  }
}

Board::Board(const Binder &bind) : peiBinding_{}, dxeBinding_{}, previous_(gCurrentBoard) {
  gCurrentBoard = this;
  AttachDevices();
  // Bindings are requested only after AttachDevices, so the binder receives buses that already
  // carry their devices; the cores are made here but not started.
  std::tie(peiBinding_, dxeBinding_) = bind(*this);
  MakeCores(64, *dxeBinding_.memory);
}

// The listener and both recording fronts must exist before the cores, which take references to
// them. The cores get the recording fronts, never the bare backend fronts, so every call they make
// into module code lands on the record.
void Board::MakeCores(unsigned listenerWidth, GuestMemory &listenerMemory) {
  listener_ = std::make_unique<StatusCodeListener>(listenerWidth, listenerMemory);
  listener_->SetBootRecord(&record_);
  peiRecording_ =
      std::make_unique<RecordingFront>(*peiBinding_.front, record_, callDepth_, called_[0], running_);
  dxeRecording_ =
      std::make_unique<RecordingFront>(*dxeBinding_.front, record_, callDepth_, called_[1], running_);
  pei_ = std::make_unique<PeiCore>(*peiBinding_.memory, *peiRecording_, *listener_, state_.variables, bmc_,
                                   config_, record_);
  dxe_ = std::make_unique<DxeCore>(
      *dxeBinding_.memory, *dxeRecording_, *listener_, io_,
      DxeBoard{state_.variables, variableWrites_, console_, state_.clock, config_, record_});
}

void Board::AttachDevices() {
  // Each device spans an inclusive range of ports; the super I/O answers on two pairs of two ports
  // each.
  io_.Attach(RtcCmos::kIndexPort, RtcCmos::kUpperDataPort, cmos_);
  io_.Attach(Port92::kPort, Port92::kPort, port92_);
  io_.Attach(SuperIo::kFirstPair, SuperIo::kFirstPair + 1, superIo_);
  io_.Attach(SuperIo::kSecondPair, SuperIo::kSecondPair + 1, superIo_);
  mmio_.Attach(PciConfigWindow::kBase, PciConfigWindow::kSize, pciConfig_);
}

std::vector<uint8_t> Board::HobList() const {
  return config_.hobList ? *config_.hobList : boot::StandardHobList(config_.boardId);
}

void Board::PowerOnDevices() {
  record_.PowerOn();
  cmos_.PowerOn();
  port92_.PowerOn();
  pciConfig_.PowerOn();
  console_.PowerOn();
}

Board::~Board() {
  if (gCurrentBoard == this) {
    gCurrentBoard = previous_;
  }
}

Board &Board::Current() {
  if (gCurrentBoard == nullptr) {
    throw BoardFault("module code touched the hardware with no board running");
  }
  return *gCurrentBoard;
}

// Service numbers at or past kServiceCount are refused before InfoOf looks them up. census starts
// at SIZE_MAX, is passed by reference to the fault plan's Arrive, and is handed back to Served
// together with the result. A call that the plan fails returns its status without reaching a core
// or any of the checks below.
uint64_t Board::Dispatch(Service service, std::span<const uint64_t> arguments) {
  if (static_cast<size_t>(service) >= kServiceCount) {
    throw BoardFault("module code called service " + std::to_string(static_cast<uint32_t>(service)) +
                     ", which the board does not have");
  }
  const Phase phase = InfoOf(service).phase;
  size_t census = SIZE_MAX;
  if (faults_ != nullptr) {
    if (const std::optional<uint64_t> status = faults_->Arrive(service, *this, census)) {
      return FailPlanned(service, arguments, *status);
    }
  }
  const uint64_t result =
      phase == Phase::PreMemory ? pei_->Serve(service, arguments) : dxe_->Serve(service, arguments);
  if (faults_ != nullptr) {
    faults_->Served(census, result);
  }
  // A variable written whole to the store: where a planned power cut may come.
  if (cut_ != nullptr && service == Service::RtSetVariable && result == EFI_SUCCESS) {
    // The name is read from DXE memory; a 4-byte write is noted as "variable <name> (4 bytes)",
    // and a 1-byte write ends in "(1 byte)".
    const auto [name, guid, attributes, size, data] = Unpack<Service::RtSetVariable>(arguments);
    (void)guid, (void)attributes, (void)data;
    cut_->Written(*this, "variable " + Utf8(ReadVariableName(DxeMemory(), name)) + " (" +
                             std::to_string(size) + (size == 1 ? " byte)" : " bytes)"));
  }
  // A reset that came back: the record names the module that asked for it, which the
  // cores do not know.
  if (service == Service::PeiChipsetReset || service == Service::DxeChipsetReset) {
    // When a reset comes back, the core leaves a ResetReturned event last. The board fills in the
    // name of the module it last called in this phase.
    if (Event *last = record_.Last(); last != nullptr && last->kind == EventKind::ResetReturned) {
      last->text = ModuleCalled(phase);
    }
  }
  return result;
}

// A call the fault plan fails: not served, on the record as failed, and a reset service
// that fails is a reset that came back.
uint64_t Board::FailPlanned(Service service, std::span<const uint64_t> arguments, uint64_t status) {
  const Phase phase = InfoOf(service).phase;
  // The planned status is returned at the phase's pointer width: 4 bytes before memory, 8 bytes
  // after.
  const size_t pointerSize = phase == Phase::PreMemory ? 4 : 8;
  const uint64_t returned = StatusInWidth(status, pointerSize);
  Event &failed = record_.Add(EventKind::ServiceFailed);
  failed.text = InfoOf(service).name;
  failed.numbers[0] = static_cast<uint64_t>(service);
  failed.numbers[1] = faults_->CallsOf(service);
  failed.numbers[2] = returned;
  if (service == Service::PeiChipsetReset || service == Service::DxeChipsetReset) {
    Event &reset = record_.Add(EventKind::ResetReturned);
    // A failed reset is also recorded as one that returned, with its second argument (0 when there
    // is none) and the returned status.
    reset.numbers[0] = arguments.size() > 1 ? arguments[1] : 0;
    reset.numbers[1] = returned;
    reset.text = ModuleCalled(phase);
  }
  return returned;
}

// With a plan, every CMOS write is offered to it as a possible cut point, named by index and value
// in two hex digits each; null removes the watcher.
void Board::PlanPowerCut(PowerCutPlan *plan) {
  cut_ = plan;
  if (plan == nullptr) {
    cmos_.WatchWrites(nullptr);
    return;
  }
  cmos_.WatchWrites([this](uint8_t index, uint8_t value) {
    cut_->Written(*this, "CMOS " + Hex(index, 2) + " = " + Hex(value, 2));
  });
}

const std::string &Board::ModuleRunning() const {
  // The result is returned by reference, so the empty answer must be a static string that outlives
  // the call.
  static const std::string kNone;
  return running_ != nullptr ? running_->module : kNone;
}

void Board::NameModules(Phase phase, std::function<std::string(uint64_t)> nameOf) {
  // Index 0 holds the pre-memory phase and 1 every other phase, the same mapping that ModuleCalled
  // and the recording fronts use.
  called_[phase == Phase::PreMemory ? 0 : 1].nameOf = std::move(nameOf);
}

const std::string &Board::ModuleCalled(Phase phase) const {
  return called_[phase == Phase::PreMemory ? 0 : 1].module;
}

// A released halt writes 1 to the loop's flag so the native loop can exit; otherwise ModuleHalted
// ends the run from inside the loop.
void Board::Halt(volatile UINTN *released) {
  if (HaltEntered()) {
    *released = 1;
    return;
  }
  throw ModuleHalted();
}

void Board::DeadLoop() {
  throw ProcessorStuck();
}

} // namespace board
