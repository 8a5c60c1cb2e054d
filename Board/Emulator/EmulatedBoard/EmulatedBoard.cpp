/*
 * Builds a board's module lists, either from one directory per phase or from the firmware volumes
 * of a flash image, and then puts the emulated platform together. The platform has two engines
 * bound to one Board, the pre-memory images mapped in place at their linked addresses, and the
 * drivers relocated into fixed slots of the load area. Every image is checked before any is
 * mapped, so a bad file throws pecoff::ImageError before the Board exists. ImageModules lets the
 * Sequencer reach the loaded images, and the public boot steps hand each call to that sequencer.
 */
#include "EmulatedBoard.h"

#include "Flash/FirmwareVolume.h"
#include "GuidText.h"
#include "Text.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace board::emulator {

namespace {

constexpr uint64_t kPage = 0x1000;

// The result is a byte count rounded up to a multiple of 0x1000: 0x1801 gives 0x2000, 0x2000 stays
// 0x2000, and 0 stays 0.
uint64_t PagesFor(uint64_t size) {
  return (size + kPage - 1) & ~(kPage - 1);
}

// A module from flash is parsed from its bytes in memory, and any other module is read from its
// file. An image built for another machine is refused, and the error names both machines and the
// phase.
pecoff::PeImage ReadModule(const ModuleImage &module, uint16_t machine, const char *phase) {
  pecoff::PeImage image = module.bytes ? pecoff::PeImage::Parse(module.file.string(), *module.bytes)
                                       : pecoff::PeImage::Read(module.file);
  if (image.Machine() != machine) {
    throw pecoff::ImageError(module.file.string(), "machine " + pecoff::MachineName(image.Machine()) +
                                                       ", but a " + phase + " module is " +
                                                       pecoff::MachineName(machine));
  }
  return image;
}

} // namespace

// Pairs each platform module with the path fileOf gives it, in PreMemoryModules() order for PEIMs
// and Drivers() order for drivers; no file is opened here, so a missing file shows up only when
// the board is built.
ModuleImages ModuleImagesFor(const std::function<std::filesystem::path(const PlatformModule &)> &fileOf) {
  ModuleImages images;
  for (const PlatformModule &module : PreMemoryModules()) {
    images.peims.push_back({module.name, fileOf(module)});
  }
  for (const PlatformModule &module : Drivers()) {
    images.drivers.push_back({module.name, fileOf(module)});
  }
  return images;
}

ModuleImages ModuleImagesIn(const std::filesystem::path &ia32Dir, const std::filesystem::path &x64Dir) {
  return ModuleImagesFor([&](const PlatformModule &module) {
    // A pre-memory module named X becomes ia32Dir/X.efi; a module of any other phase goes under
    // x64Dir.
    return (module.phase == ModulePhase::PreMemory ? ia32Dir : x64Dir) / (std::string(module.name) + ".efi");
  });
}

ModuleImages ModuleImagesFromFlash(const std::filesystem::path &flash) {
  std::ifstream in(flash, std::ios::binary);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(flash, error);
  if (!in || error) {
    throw pecoff::ImageError(flash.string(), "cannot be read");
  }
  // The file must be whole 4 KiB blocks, not empty, and no larger than the 16 MiB window; an empty
  // file is refused here, before any volume is searched.
  if (size == 0 || size > MemoryMap::kFlashSize || size % 0x1000 != 0) {
    throw pecoff::ImageError(flash.string(), std::to_string(size) +
                                                 " bytes: a flash image is whole 4 KiB blocks, "
                                                 "at most the board's 16 MiB flash window");
  }
  // In one read of the size the file has: byte by byte, megabytes of flash were much of
  // the start of every program that boots from it.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw pecoff::ImageError(flash.string(), "cannot be read");
  }
  // The image is taken to end at 4 GiB, so a 2 MiB image starts at 0x100000000 - 0x200000 =
  // 0xFFE00000.
  const uint64_t base = 0x100000000ULL - bytes.size();
  ModuleImages images;
  std::vector<std::string> faults;
  const auto volumes = flash::FindVolumes(bytes, &faults);
  for (const std::string &fault : faults) {
    // A fault of the form "<name> not read: <why>" is split into the name and "not read: <why>".
    // Without that marker, colon is npos, npos + 1 wraps to 0, and both halves are the whole
    // fault.
    const size_t colon = fault.find(" not read: ");
    images.refused.emplace_back(fault.substr(0, colon), fault.substr(colon + 1));
  }
  // Damaged volumes alone do not stop the scan, but when no volume can be read the whole image is
  // refused, quoting the first fault if there is one.
  if (volumes.empty()) {
    throw pecoff::ImageError(flash.string(),
                             "holds no firmware volume" +
                                 (faults.empty() ? std::string() : " that can be read: " + faults[0]));
  }
  // Holds the GUIDs of files already accepted, so the first file with a given GUID, in flash
  // order, is the one that runs.
  std::vector<EFI_GUID> seen;
  for (const auto &[offset, volume] : volumes) {
    for (const flash::File &file : volume.files) {
      // Files of other types are skipped without being listed as refused.
      if (file.type != flash::kFilePeim && file.type != flash::kFileDriver) {
        continue;
      }
      // A file without a name is reported by its GUID.
      const std::string name = file.Name().empty() ? "file " + GuidText(file.guid) : file.Name();
      const flash::Section *pe32 = file.Find(flash::kSectionPe32);
      // The file type picks the depex section: a PEI depex for a PEIM, a DXE depex for a driver.
      const flash::Section *depex =
          file.Find(file.type == flash::kFilePeim ? flash::kSectionPeiDepex : flash::kSectionDxeDepex);
      // Reasons are tried in order and the first one found stands: the volume parser's fault, then
      // a missing PE32 section, then a repeated GUID, then, for a PEIM, its placement.
      std::string why = file.fault;
      if (why.empty() && pe32 == nullptr) {
        why = "its file holds no PE32 image";
      }
      if (why.empty() && std::any_of(seen.begin(), seen.end(),
                                     [&](const EFI_GUID &guid) { return SameGuid(guid, file.guid); })) {
        why = "a second file named " + GuidText(file.guid);
      }
      // The path is the flash path plus ":<name>", so a later error about this image names both
      // the flash and the module.
      ModuleImage module(name, flash.string() + ":" + name);
      if (why.empty()) {
        module.bytes = pe32->data;
        // No dependency section: the module runs when its turn comes.
        if (depex != nullptr) {
          module.dependencies = depex->data;
        }
        if (file.type == flash::kFilePeim) {
          // Executed in place: the image must lie where it is linked to run.
          const uint64_t at = base + offset + pe32->offset;
          // A parse failure becomes this file's refusal instead of ending the whole flash scan.
          try {
            const uint64_t linked = pecoff::PeImage::Parse(module.file.string(), pe32->data).ImageBase();
            if (linked != at) {
              why = "its image lies at " + Hex(at) + " in flash but is linked to run at " + Hex(linked);
            }
          } catch (const pecoff::ImageError &refused) {
            why = refused.what();
          }
        }
      }
      // A refused file's GUID is not added to seen, so a later file with the same GUID can still
      // be accepted.
      if (!why.empty()) {
        images.refused.emplace_back(name, "not run: " + why);
        continue;
      }
      // The GUID is recorded only once the file is accepted, and the module joins its type's list
      // in flash order.
      seen.push_back(file.guid);
      (file.type == flash::kFilePeim ? images.peims : images.drivers).push_back(std::move(module));
    }
  }
  return images;
}

EmulatedBoard::EmulatedBoard(std::vector<ModuleImage> peims, std::vector<ModuleImage> drivers,
                             std::vector<std::pair<std::string, std::string>> refused)
    : peimFiles_(std::move(peims)), driverFiles_(std::move(drivers)), refused_(std::move(refused)) {
  // Every image is read and checked before anything runs.
  std::vector<pecoff::PeImage> peiImages;
  for (const ModuleImage &module : peimFiles_) {
    peiImages.push_back(ReadModule(module, pecoff::kMachineI386, "pre-memory"));
    // PEIMs are never relocated, so an image passes only if its relocations-stripped flag is set
    // or its relocation table is empty.
    if ((peiImages.back().FileCharacteristics() & pecoff::kFileRelocsStripped) == 0 &&
        !peiImages.back().Relocations().empty()) {
      throw pecoff::ImageError(module.file.string(),
                               "carries base relocations: a module executing in place from flash runs "
                               "only at the address it was linked at");
    }
  }
  // Each pre-memory image lies inside the flash, at the place it was linked for, and
  // apart from every other: checked before anything is mapped.
  for (size_t index = 0; index < peiImages.size(); index++) {
    const uint64_t base = peiImages[index].ImageBase();
    const uint64_t size = peiImages[index].SizeOfImage();
    const std::string file = peimFiles_[index].file.string();
    // Example: base 0xFFF00000 with size 0x200000 is refused, because the size exceeds 0x100000000
    // - 0xFFF00000 = 0x100000; the limit is written as end minus base, so base plus size is never
    // computed.
    if (base < MemoryMap::kFlash || size > MemoryMap::kFlash + MemoryMap::kFlashSize - base) {
      throw pecoff::ImageError(file, "reaches outside the flash (" + Hex(base) + " to " + Hex(base + size) +
                                         ", the flash is " + Hex(MemoryMap::kFlash) + " to " +
                                         Hex(MemoryMap::kFlash + MemoryMap::kFlashSize) + ")");
    }
    for (size_t other = 0; other < index; other++) {
      const uint64_t otherBase = peiImages[other].ImageBase();
      // Two half-open ranges overlap when each starts before the other ends, so images that only
      // touch are allowed; each image is compared with every earlier one, which covers every pair
      // once.
      if (base < otherBase + peiImages[other].SizeOfImage() && otherBase < base + size) {
        throw pecoff::ImageError(file, "overlaps " + peimFiles_[other].file.string() + " in the flash");
      }
    }
  }
  std::vector<pecoff::PeImage> dxeImages;
  for (const ModuleImage &module : driverFiles_) {
    dxeImages.push_back(ReadModule(module, pecoff::kMachineAmd64, "boot-services"));
  }

  // The board calls this binder with itself, so the engines are created on its I/O and MMIO buses.
  // The engines, memories and fronts stay owned by this object, and the returned PhaseBindings
  // hold plain pointers taken from them.
  board_ = std::make_unique<Board>([this](Board &board) {
    peiEngine_ = Engine::Create(Width::Ia32, board.Io(), board.Mmio());
    dxeEngine_ = Engine::Create(Width::X64, board.Io(), board.Mmio());
    peiMemory_ = std::make_unique<EngineMemory>(*peiEngine_, MemoryMap::kPeiHeap, MemoryMap::kPeiHeapSize);
    dxeMemory_ = std::make_unique<EngineMemory>(*dxeEngine_, MemoryMap::kDxeHeap, MemoryMap::kDxeHeapSize);
    peiFront_ = std::make_unique<TrapFront>(*peiEngine_, board);
    dxeFront_ = std::make_unique<TrapFront>(*dxeEngine_, board);
    return std::make_pair(PhaseBinding{peiMemory_.get(), peiFront_.get()},
                          PhaseBinding{dxeMemory_.get(), dxeFront_.get()});
  });
  // The code below uses the engines the binder created, so it must come after the Board is made.
  Board &board = *board_;
  // A halt in either engine is passed to Board::HaltEntered, and its result goes back to the
  // engine.
  peiEngine_->SetHaltHandler([&board] { return board.HaltEntered(); });
  dxeEngine_->SetHaltHandler([&board] { return board.HaltEntered(); });
  peiEngine_->SetStack(MemoryMap::kPeiStack, MemoryMap::kPeiStackSize);
  dxeEngine_->SetStack(MemoryMap::kDxeStack, MemoryMap::kDxeStackSize);
  // Both engines map the PCI configuration window as MMIO, so configuration accesses from either
  // phase reach the board's MMIO bus.
  peiEngine_->MapMmio(MemoryMap::kPciWindow, MemoryMap::kPciWindowSize);
  dxeEngine_->MapMmio(MemoryMap::kPciWindow, MemoryMap::kPciWindowSize);

  // The pre-memory modules execute in place where they were linked to sit in flash.
  for (size_t index = 0; index < peiImages.size(); index++) {
    pecoff::PeImage &image = peiImages[index];
    // The mapping is rounded up to whole pages, while only layout.size() bytes of the image are
    // copied into it.
    std::vector<uint8_t> layout = image.Layout();
    uint8_t *host =
        peiEngine_->MapImage(image.ImageBase(), PagesFor(layout.size()), peimFiles_[index].name, false);
    std::memcpy(host, layout.data(), layout.size());
    peims_.push_back(Loaded{peimFiles_[index].name, std::move(image), std::move(layout), 0, host});
    // The base is read from the stored entry because image was moved into that entry, and the
    // moved-from local would no longer be reliable.
    peims_.back().base = peims_.back().image.ImageBase();
  }
  // The drivers go to the load area, each at a base other than the one it was linked
  // at, relocated by its own base-relocation table.
  for (size_t index = 0; index < dxeImages.size(); index++) {
    pecoff::PeImage &image = dxeImages[index];
    // Driver i gets slot i, so the driver at index 2 loads at 0x20000000 + 2 * 0x100000 =
    // 0x20200000.
    const uint64_t base = MemoryMap::kDriverArea + index * MemoryMap::kDriverSlot;
    // Checking SizeOfImage against the slot keeps one driver from spilling into the next slot.
    if (image.SizeOfImage() > MemoryMap::kDriverSlot) {
      throw pecoff::ImageError(driverFiles_[index].file.string(), "too large for a driver slot of the board");
    }
    std::vector<uint8_t> layout = image.Layout();
    // The layout is relocated before it is mapped and kept in Loaded, so LoadDrivers later
    // restores relocated bytes, not the file's raw ones.
    image.Relocate(layout, base);
    uint8_t *host = dxeEngine_->MapImage(base, PagesFor(layout.size()), driverFiles_[index].name, true);
    drivers_.push_back(Loaded{driverFiles_[index].name, std::move(image), std::move(layout), base, host});
    // Bases are kept in their own list so DriverBase can look one up by index.
    driverBases_.push_back(base);
  }
  // A call into module code names the image that holds the function called.
  auto namer = [](const std::vector<Loaded> &modules) {
    // The inner lambda holds a reference to peims_ or drivers_, so it sees those members as they
    // are when it is called.
    return [&modules](uint64_t function) {
      for (const Loaded &module : modules) {
        // Testing function - base < SizeOfImage checks the range [base, base + size) without
        // computing base + size; the first module that matches wins, and an address in no module
        // gives an empty name.
        if (function >= module.base && function - module.base < module.image.SizeOfImage()) {
          return module.name;
        }
      }
      return std::string();
    };
  };
  board_->NameModules(Phase::PreMemory, namer(peims_));
  board_->NameModules(Phase::BootServices, namer(drivers_));
  // The adapter reads the loaded lists and the board, and the sequencer takes both, so they are
  // made last.
  modules_ = std::make_unique<ImageModules>(*this);
  sequencer_ = std::make_unique<Sequencer>(*board_, *modules_);
}

// The images as the board's sequencer starts them: the pre-memory modules in place in
// flash on the 32-bit engine, the drivers from the load area on the 64-bit engine.
class EmulatedBoard::ImageModules final : public Modules {
public:
  explicit ImageModules(EmulatedBoard &platform) : platform_(platform) {}
  bool Runs(Phase) const override { return true; }
  std::vector<std::string> Peims() const override { return Names(platform_.peims_); }
  std::vector<std::string> Drivers() const override { return Names(platform_.drivers_); }
  // Each power-on empties both heaps and zeroes what they had handed out.
  void PowerOn() override {
    platform_.peiMemory_->Reset();
    platform_.dxeMemory_->Reset();
  }
  void PeiCoreStarted() override {
    Board &board = *platform_.board_;
    // Once the PEI core has started, the 32-bit engine's IDT register is loaded with the base and
    // limit the board's PEI core reports.
    platform_.peiEngine_->SetIdtr(board.Pei().IdtBase(), board.Pei().IdtLimit());
  }
  EFI_STATUS RunPeim(size_t index) override {
    const Loaded &module = platform_.peims_.at(index);
    Board &board = *platform_.board_;
    // The file handle is a token of the core's; the modules do not look into it.
    const uint64_t fileHandle = board.PeiMemory().Allocate(8, 8);
    // The entry point gets the file handle first and the PEI services pointer second.
    const uint64_t arguments[] = {fileHandle, board.Pei().Services()};
    // The entry address is the module's base plus the entry-point RVA, and the call's raw result
    // is taken as the EFI_STATUS.
    return static_cast<EFI_STATUS>(
        board.PeiFront().Call(Callee::PeimEntry, module.base + module.image.EntryPointRva(), arguments));
  }
  void LoadDrivers() override {
    // Every driver image comes back as loaded: its writable data as the file has it.
    for (const Loaded &driver : platform_.drivers_) {
      // Copying the kept layout back over each mapped driver undoes any data changes a previous
      // boot made, and the relocations stay applied.
      std::memcpy(driver.host, driver.layout.data(), driver.layout.size());
    }
  }
  EFI_STATUS RunDriver(size_t index, uint64_t imageHandle, uint64_t systemTable) override {
    const Loaded &driver = platform_.drivers_.at(index);
    const uint64_t arguments[] = {imageHandle, systemTable};
    return static_cast<EFI_STATUS>(platform_.board_->DxeFront().Call(
        Callee::DriverEntry, driver.base + driver.image.EntryPointRva(), arguments));
  }
  // Only modules read from flash that have a depex section carry dependencies; every other module
  // gives nullopt.
  std::optional<std::vector<uint8_t>> Dependencies(Phase phase, size_t index) const override {
    return (phase == Phase::PreMemory ? platform_.peimFiles_ : platform_.driverFiles_).at(index).dependencies;
  }
  std::vector<std::pair<std::string, std::string>> Refused() const override { return platform_.refused_; }
  std::string LastCalled(Phase phase) const override {
    // The engine's last top-level call: its stack peak names the image
    // ("<image>+0x<offset>").
    const Engine &engine = phase == Phase::PreMemory ? *platform_.peiEngine_ : *platform_.dxeEngine_;
    // With no top-level call since the last ClearStackPeaks, the name is empty.
    if (engine.StackPeaks().empty()) {
      return "";
    }
    const std::string &where = engine.StackPeaks().back().where;
    // A peak at "Foo+0x1a0" gives "Foo"; a where without '+' is returned whole, because find then
    // gives npos.
    return where.substr(0, where.find('+'));
  }

private:
  static std::vector<std::string> Names(const std::vector<Loaded> &modules) {
    std::vector<std::string> names;
    for (const Loaded &module : modules) {
      names.push_back(module.name);
    }
    return names;
  }
  EmulatedBoard &platform_;
};

EmulatedBoard::~EmulatedBoard() {
  // The board's cores hold the memories and fronts: it goes first.
  sequencer_.reset();
  // The sequencer holds the board, so it is destroyed first, and the board follows before the
  // engines it uses.
  board_.reset();
}

// Width::Ia32 selects the PEIMs and any other width selects the drivers; the image pointers point
// into peims_ or drivers_, which do not change after construction.
std::vector<EmulatedBoard::PlacedImage> EmulatedBoard::PlacedImages(Width width) const {
  std::vector<PlacedImage> placed;
  for (const Loaded &module : width == Width::Ia32 ? peims_ : drivers_) {
    placed.push_back({module.name, &module.image, module.base});
  }
  return placed;
}

// Each boot step passes its call straight to the sequencer.
void EmulatedBoard::PowerOn(const boot::PeiSetup &setup) {
  sequencer_->PowerOn(setup);
}

EFI_STATUS EmulatedBoard::RunPeim(size_t index) {
  return sequencer_->RunPeim(index);
}

void EmulatedBoard::InstallMemoryInitPpis() {
  sequencer_->InstallMemoryInitPpis();
}

void EmulatedBoard::InstallBeforeMemoryInitPpi() {
  sequencer_->InstallBeforeMemoryInitPpi();
}

void EmulatedBoard::InstallPermanentMemoryPpi() {
  sequencer_->InstallPermanentMemoryPpi();
}

void EmulatedBoard::StartDxe(const boot::DxeSetup &setup) {
  sequencer_->StartDxe(setup);
}

EFI_STATUS EmulatedBoard::RunDriver(size_t index, std::optional<uint64_t> systemTable) {
  return sequencer_->RunDriver(index, systemTable);
}

void EmulatedBoard::SignalReadyToBoot() {
  sequencer_->SignalReadyToBoot();
}

BootEnd EmulatedBoard::Boot() {
  // Clearing both engines' peaks first means LastCalled after this boot reflects only this boot's
  // calls.
  peiEngine_->ClearStackPeaks();
  dxeEngine_->ClearStackPeaks();
  return sequencer_->Boot();
}

} // namespace board::emulator
