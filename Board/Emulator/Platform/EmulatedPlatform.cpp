/*
 * Loads a board's firmware modules into two emulated processors and drives a boot through them,
 * one step at a time. The constructor reads and checks every image, then builds the Board. The
 * Board's callback creates a 32-bit engine for pre-memory modules and a 64-bit engine for drivers,
 * each with its own heap and trap front. Pre-memory modules are then mapped at their linked base
 * and drivers relocated into consecutive slots. PowerOn, RunPeim, the Install calls, StartDxe,
 * RunDriver and SignalReadyToBoot each perform one step. Boot runs them in order and turns the
 * exception that ends a run into a BootEnd naming the step and module.
 */
#include "EmulatedPlatform.h"

#include <cstring>

#include "Guid/EventGroup.h"

namespace board::emulator {

namespace {

constexpr uint64_t kPage = 0x1000;

// Rounds a byte size up to a whole number of pages and returns bytes, not a page count: 0x1801
// becomes 0x2000, 0x1000 stays 0x1000 and 0 stays 0.
uint64_t PagesFor(uint64_t size) {
  return (size + kPage - 1) & ~(kPage - 1);
}

// Refuses an image whose machine type is not the one its phase runs on; the error names the file,
// both machines and the phase.
pecoff::PeImage ReadModule(const ModuleImage &module, uint16_t machine, const char *phase) {
  pecoff::PeImage image = pecoff::PeImage::Read(module.file);
  if (image.Machine() != machine) {
    throw pecoff::ImageError(module.file.string(), "machine " + pecoff::MachineName(image.Machine()) +
                                                       ", but a " + phase + " module is " +
                                                       pecoff::MachineName(machine));
  }
  return image;
}

} // namespace

// Pairs each pre-memory module and each driver, in the order PreMemoryModules and Drivers give
// them, with the file fileOf names for it; that order fixes the index RunPeim and RunDriver take.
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
    // Pre-memory modules are looked up in ia32Dir and all others in x64Dir, each as its name plus
    // ".efi".
    return (module.phase == ModulePhase::PreMemory ? ia32Dir : x64Dir) / (std::string(module.name) + ".efi");
  });
}

// Throws pecoff::ImageError for a file of the wrong machine, a pre-memory image with relocations,
// or a driver larger than a slot; the first two checks come before the Board is made.
EmulatedPlatform::EmulatedPlatform(std::vector<ModuleImage> peims, std::vector<ModuleImage> drivers)
    : peimFiles_(std::move(peims)), driverFiles_(std::move(drivers)) {
  // Every image is read and checked before anything runs.
  std::vector<pecoff::PeImage> peiImages;
  for (const ModuleImage &module : peimFiles_) {
    peiImages.push_back(ReadModule(module, pecoff::kMachineI386, "pre-memory"));
    // A pre-memory image is refused only when it is not marked as stripped and its relocation
    // table is also non-empty.
    if ((peiImages.back().FileCharacteristics() & pecoff::kFileRelocsStripped) == 0 &&
        !peiImages.back().Relocations().empty()) {
      throw pecoff::ImageError(module.file.string(),
                               "carries base relocations: a module executing in place from flash runs "
                               "only at the address it was linked at");
    }
  }
  std::vector<pecoff::PeImage> dxeImages;
  for (const ModuleImage &module : driverFiles_) {
    dxeImages.push_back(ReadModule(module, pecoff::kMachineAmd64, "boot-services"));
  }

  // The board calls this while it is being built, so the engines, memories and fronts exist before
  // it stores the two bindings returned; each phase gets its own engine, heap and front over the
  // board's shared I/O and MMIO.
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
  Board &board = *board_;
  peiEngine_->SetHaltHandler([&board] { return board.HaltEntered(); });
  dxeEngine_->SetHaltHandler([&board] { return board.HaltEntered(); });
  peiEngine_->SetStack(MemoryMap::kPeiStack, MemoryMap::kPeiStackSize);
  dxeEngine_->SetStack(MemoryMap::kDxeStack, MemoryMap::kDxeStackSize);
  // Both engines map the same PCI window, so either phase's module code reaches the board's
  // devices there.
  peiEngine_->MapMmio(MemoryMap::kPciWindow, MemoryMap::kPciWindowSize);
  dxeEngine_->MapMmio(MemoryMap::kPciWindow, MemoryMap::kPciWindowSize);

  // The pre-memory modules execute in place where they were linked to sit in flash.
  for (size_t index = 0; index < peiImages.size(); index++) {
    pecoff::PeImage &image = peiImages[index];
    std::vector<uint8_t> layout = image.Layout();
    // Pre-memory images are mapped at their own ImageBase, with the mapping rounded up to whole
    // pages.
    uint8_t *host =
        peiEngine_->MapImage(image.ImageBase(), PagesFor(layout.size()), peimFiles_[index].name, false);
    std::memcpy(host, layout.data(), layout.size());
    peims_.push_back(Loaded{peimFiles_[index].name, std::move(image), std::move(layout), 0, host});
    // The base is set after the push because the image has been moved into the entry; for these
    // modules it is the linked base.
    peims_.back().base = peims_.back().image.ImageBase();
  }
  // The drivers go to the load area, each at a base other than the one it was linked
  // at, relocated by its own base-relocation table.
  for (size_t index = 0; index < dxeImages.size(); index++) {
    pecoff::PeImage &image = dxeImages[index];
    // Slots follow one another: index 2 lands at kDriverArea + 2 × kDriverSlot, so a driver whose
    // SizeOfImage exceeds one slot is refused rather than overlapping the next.
    const uint64_t base = MemoryMap::kDriverArea + index * MemoryMap::kDriverSlot;
    if (image.SizeOfImage() > MemoryMap::kDriverSlot) {
      throw pecoff::ImageError(driverFiles_[index].file.string(), "too large for a driver slot of the board");
    }
    std::vector<uint8_t> layout = image.Layout();
    // The layout is relocated before it is copied in and before it is kept in Loaded, so StartDxe
    // later restores the relocated bytes.
    image.Relocate(layout, base);
    uint8_t *host = dxeEngine_->MapImage(base, PagesFor(layout.size()), driverFiles_[index].name, true);
    drivers_.push_back(Loaded{driverFiles_[index].name, std::move(image), std::move(layout), base, host});
    driverBases_.push_back(base);
  }
}

EmulatedPlatform::~EmulatedPlatform() {
  // The board's cores hold the memories and fronts: it goes first.
  board_.reset();
}

void EmulatedPlatform::PowerOn(const boot::PeiSetup &setup) {
  // Both heaps are emptied so a new boot starts with no allocations; the IDTR is set after
  // StartPei because the pre-memory core supplies the table.
  peiMemory_->Reset();
  dxeMemory_->Reset();
  boot::StartPei(*board_, setup);
  peiEngine_->SetIdtr(board_->Pei().IdtBase(), board_->Pei().IdtLimit());
}

EFI_STATUS EmulatedPlatform::RunPeim(size_t index) {
  const Loaded &module = peims_.at(index);
  // The file handle is a token of the core's; the modules do not look into it.
  const uint64_t fileHandle = board_->PeiMemory().Allocate(8, 8);
  const uint64_t arguments[] = {fileHandle, board_->Pei().Services()};
  // The entry runs at the module's base plus its entry-point RVA; the value the front returns is
  // read as the module's EFI_STATUS.
  return static_cast<EFI_STATUS>(
      board_->PeiFront().Call(Callee::PeimEntry, module.base + module.image.EntryPointRva(), arguments));
}

void EmulatedPlatform::InstallMemoryInitPpis() {
  boot::InstallMemoryInitPpis(*board_);
}

void EmulatedPlatform::InstallBeforeMemoryInitPpi() {
  boot::InstallBeforeMemoryInitPpi(*board_);
}

void EmulatedPlatform::InstallPermanentMemoryPpi() {
  boot::InstallPermanentMemoryPpi(*board_);
}

void EmulatedPlatform::StartDxe(const boot::DxeSetup &setup) {
  // Every driver image comes back as loaded: its writable data as the file has it.
  for (const Loaded &driver : drivers_) {
    // Copying the kept, relocated layout back over each driver undoes whatever a previous boot
    // wrote into its data.
    std::memcpy(driver.host, driver.layout.data(), driver.layout.size());
  }
  boot::StartDxe(*board_, setup);
}

EFI_STATUS EmulatedPlatform::RunDriver(size_t index, std::optional<uint64_t> systemTable) {
  const Loaded &driver = drivers_.at(index);
  // Each call gets a new image handle; systemTable, when given, replaces the core's system table
  // as the second argument.
  const uint64_t arguments[] = {board_->Dxe().NewImageHandle(),
                                systemTable.value_or(board_->Dxe().SystemTable())};
  return static_cast<EFI_STATUS>(
      board_->DxeFront().Call(Callee::DriverEntry, driver.base + driver.image.EntryPointRva(), arguments));
}

void EmulatedPlatform::SignalReadyToBoot() {
  board_->Dxe().SignalGroup(gEfiEventReadyToBootGuid);
}

BootEnd EmulatedPlatform::Boot() {
  BootEnd end;
  // Peaks are cleared so the peak read after a failure belongs to this boot.
  peiEngine_->ClearStackPeaks();
  dxeEngine_->ClearStackPeaks();
  // Each step, and the engine whose module code it calls.
  Engine *engine = nullptr;
  // step runs before each action, so when an action throws, end.step is the step in progress and
  // engine is the one running module code then, or null for steps that run none.
  auto step = [&](BootStep next, Engine *calls) {
    end.step = next;
    engine = calls;
  };
  try {
    step(BootStep::PowerOn, nullptr);
    PowerOn();
    for (size_t index = 0; index < peims_.size(); index++) {
      step(BootStep::PeimEntry, peiEngine_.get());
      RunPeim(index);
    }
    step(BootStep::BeforeMemoryInit, peiEngine_.get());
    InstallBeforeMemoryInitPpi();
    step(BootStep::PermanentMemory, peiEngine_.get());
    InstallPermanentMemoryPpi();
    step(BootStep::DxeStart, nullptr);
    StartDxe();
    for (size_t index = 0; index < drivers_.size(); index++) {
      step(BootStep::DriverEntry, dxeEngine_.get());
      RunDriver(index);
    }
    step(BootStep::ReadyToBoot, dxeEngine_.get());
    // The board's platform settings say how many times the ready-to-boot group is signalled; zero
    // signals none.
    for (unsigned signal = 0; signal < board_->Platform().readyToBootSignals; signal++) {
      SignalReadyToBoot();
    }
    step(BootStep::OsHandoff, nullptr);
    // A boot that completes returns with step OsHandoff and no module name.
    return end;
  } catch (const BoardReset &reset) {
    end.kind = BootEnd::Kind::Reset;
    end.reset = reset.kind();
    end.detail = reset.what();
  } catch (const ModuleHalted &halted) {
    end.kind = BootEnd::Kind::Halted;
    end.detail = halted.what();
  } catch (const ProcessorStuck &stuck) {
    end.kind = BootEnd::Kind::Stuck;
    end.detail = stuck.what();
  } catch (const WaitingForOperator &waiting) {
    end.kind = BootEnd::Kind::Waiting;
    end.detail = waiting.what();
  } catch (const RunEnded &fault) {
    end.kind = BootEnd::Kind::Fault;
    end.detail = fault.what();
  }
  // The call the boot ended in is the engine's last top-level call: its stack peak
  // names the image ("<image>+0x<offset>").
  if (engine != nullptr && !engine->StackPeaks().empty()) {
    const std::string &where = engine->StackPeaks().back().where;
    // The text up to the first '+' is the image name; with no '+' the whole text is taken.
    end.module = where.substr(0, where.find('+'));
  }
  return end;
}

const char *BootStepName(BootStep step) {
  switch (step) {
  case BootStep::PowerOn:
    return "power-on";
  case BootStep::PeimEntry:
    return "pre-memory entry";
  case BootStep::BeforeMemoryInit:
    return "before-memory";
  case BootStep::PermanentMemory:
    return "after-memory";
  case BootStep::DxeStart:
    return "boot-services start";
  case BootStep::DriverEntry:
    return "driver entry";
  case BootStep::ReadyToBoot:
    return "ready-to-boot";
  case BootStep::OsHandoff:
    return "OS hand-off";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

} // namespace board::emulator
