#include "Board.h"

#include "Boot/HobList.h"
#include "Native/NativeFront.h"
#include "RunEnd.h"

namespace board {

namespace {

Board *gCurrentBoard = nullptr;

NativeMemory *MakeNativeMemory(std::unique_ptr<NativeMemory> &owner) {
  owner = std::make_unique<NativeMemory>();
  return owner.get();
}

Front *MakeNativeFront(std::unique_ptr<Front> &owner) {
  owner = std::make_unique<NativeFront>();
  return owner.get();
}

} // namespace

Board::Board()
    : peiBinding_{MakeNativeMemory(nativeMemory_), MakeNativeFront(nativeFront_)}, dxeBinding_(peiBinding_),
      previous_(gCurrentBoard) {
  gCurrentBoard = this;
  AttachDevices();
  listener_ = std::make_unique<StatusCodeListener>(sizeof(UINTN) * 8, *nativeMemory_);
  pei_ = std::make_unique<PeiCore>(*peiBinding_.memory, *peiBinding_.front, *listener_, state_.variables,
                                   bmc_, platform_);
  dxe_ =
      std::make_unique<DxeCore>(*dxeBinding_.memory, *dxeBinding_.front, *listener_, io_,
                                DxePlatform{state_.variables, variableWrites_, console_, clock_, platform_});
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
  std::tie(peiBinding_, dxeBinding_) = bind(*this);
  listener_ = std::make_unique<StatusCodeListener>(64, *dxeBinding_.memory);
  pei_ = std::make_unique<PeiCore>(*peiBinding_.memory, *peiBinding_.front, *listener_, state_.variables,
                                   bmc_, platform_);
  dxe_ =
      std::make_unique<DxeCore>(*dxeBinding_.memory, *dxeBinding_.front, *listener_, io_,
                                DxePlatform{state_.variables, variableWrites_, console_, clock_, platform_});
}

void Board::AttachDevices() {
  io_.Attach(RtcCmos::kIndexPort, RtcCmos::kUpperDataPort, cmos_);
  io_.Attach(Port92::kPort, Port92::kPort, port92_);
  io_.Attach(SuperIo::kFirstPair, SuperIo::kFirstPair + 1, superIo_);
  io_.Attach(SuperIo::kSecondPair, SuperIo::kSecondPair + 1, superIo_);
  mmio_.Attach(PciConfigWindow::kBase, PciConfigWindow::kSize, pciConfig_);
}

std::vector<uint8_t> Board::HobList() const {
  return platform_.hobList ? *platform_.hobList : boot::StandardHobList(platform_.boardId);
}

void Board::PowerOnDevices() {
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

uint64_t Board::Dispatch(Service service, std::span<const uint64_t> arguments) {
  switch (service) {
  case Service::PeiInstallPpi:
  case Service::PeiLocatePpi:
  case Service::PeiNotifyPpi:
  case Service::PeiReportStatusCode:
  case Service::PeiUnused:
  case Service::PeiGetVariable:
  case Service::PeiChipsetReset:
  case Service::PeiGetHobList:
  case Service::PeiIpmiSend:
    return pei_->Serve(service, arguments);
  default:
    return dxe_->Serve(service, arguments);
  }
}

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
