// The real images on the virtual board: one 32-bit engine for the pre-memory phase and
// one 64-bit engine for the boot-services phase, both kept for the life of the
// platform (and their translated code with them), over one board whose CMOS, flash and
// devices persist across resets while everything else starts anew at each power-on.
//
// A whole boot: power-on, the pre-memory modules dispatched from flash, the
// before-memory-init and permanent-memory PPIs installed, the HOB list handed to the
// boot-services phase through the configuration table, the drivers loaded at a base of
// the board's choosing (relocated) and started, ready-to-boot signalled, OS hand-off.
// The steps are public too, so that a scenario can stop between them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "Boot/Handoff.h"
#include "Boot/Sequencer.h"
#include "Engine.h"
#include "EngineMemory.h"
#include "PciConfiguration.h"
#include "PeImage.h"
#include "PlatformModules.h"
#include "RunEnd.h"
#include "TrapFront.h"

namespace board::emulator {

// A module image the platform runs: its name (what reports call it) and file, or, for
// a module from a firmware file in flash, the image's bytes and its dependency
// expression.
struct ModuleImage {
  ModuleImage(std::string name, std::filesystem::path file, std::optional<std::vector<uint8_t>> bytes = {},
              std::optional<std::vector<uint8_t>> dependencies = {})
      : name(std::move(name)), file(std::move(file)), bytes(std::move(bytes)),
        dependencies(std::move(dependencies)) {}
  std::string name;
  std::filesystem::path file;
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<std::vector<uint8_t>> dependencies;
};

// The images of the platform's modules (board::kPlatformModules, from
// Platform/Modules.cmake), each phase's in its dispatch order; from a flash image, in
// the order of the files, with the files found but not run and why.
struct ModuleImages {
  std::vector<ModuleImage> peims;
  std::vector<ModuleImage> drivers;
  std::vector<std::pair<std::string, std::string>> refused;
};
// Each module's image file as fileOf names it.
ModuleImages ModuleImagesFor(const std::function<std::filesystem::path(const PlatformModule &)> &fileOf);
// Each module's <name>.efi: a pre-memory module's in ia32Dir, a driver's in x64Dir.
ModuleImages ModuleImagesIn(const std::filesystem::path &ia32Dir, const std::filesystem::path &x64Dir);
// The modules of a flash image that ends at 4 GiB (as x86 flash maps): every PEIM and
// driver file of its volumes, each PEIM's image where the flash places it, which must be
// where it is linked to run. A damaged file, a file without an image, a second file of
// one name and a PEIM out of place are refused with why. pecoff::ImageError (one line
// naming the file) for a flash image that cannot be read or is larger than the board's
// 16 MiB flash window.
ModuleImages ModuleImagesFromFlash(const std::filesystem::path &flash);

// The memory map of the two processors. The pre-memory phase has its temporary RAM low
// and the flash high; the boot-services phase has its RAM, the drivers' load area and
// its stack. Both see the PCI configuration window.
struct MemoryMap {
  static constexpr uint64_t kPeiStack = 0x00080000;
  static constexpr uint64_t kPeiStackSize = 0x00010000;
  static constexpr uint64_t kPeiHeap = 0x00100000;
  static constexpr uint64_t kPeiHeapSize = 0x00100000;
  static constexpr uint64_t kDxeStack = 0x00080000;
  static constexpr uint64_t kDxeStackSize = 0x00020000;
  static constexpr uint64_t kDxeHeap = 0x10000000;
  static constexpr uint64_t kDxeHeapSize = kLargestModuleBlock;
  static constexpr uint64_t kDriverArea = 0x20000000;
  static constexpr uint64_t kDriverSlot = 0x00100000;
  // The flash: the top 16 MiB below 4 GiB, where the pre-memory images execute in place.
  static constexpr uint64_t kFlash = 0xFF000000;
  static constexpr uint64_t kFlashSize = 0x01000000;
  static constexpr uint64_t kPciWindow = PCI_CONFIGURATION_WINDOW_BASE;
  static constexpr uint64_t kPciWindowSize = PCI_CONFIGURATION_WINDOW_SIZE;
};

// The steps of a boot and how one ended: the board's sequencer's.
using board::BootEnd;
using board::BootStep;
using board::BootStepName;

class EmulatedBoard {
public:
  // Reads and checks every image (a file that is not a loadable module of its phase is
  // refused with one line naming the file and the fault: pecoff::ImageError) and maps
  // the pre-memory images at their flash addresses.
  EmulatedBoard(std::vector<ModuleImage> peims, std::vector<ModuleImage> drivers,
                std::vector<std::pair<std::string, std::string>> refused = {});
  explicit EmulatedBoard(const ModuleImages &images)
      : EmulatedBoard(images.peims, images.drivers, images.refused) {}
  ~EmulatedBoard();
  EmulatedBoard(const EmulatedBoard &) = delete;
  EmulatedBoard &operator=(const EmulatedBoard &) = delete;

  Board &GetBoard() { return *board_; }
  Engine &PeiEngine() { return *peiEngine_; }
  Engine &DxeEngine() { return *dxeEngine_; }

  // A whole boot by the board's sequencer; the run's end is caught and told. The
  // engines' stack peaks are those of this boot's calls.
  BootEnd Boot();

  // The steps of a boot. Each may end the run with one of the board's RunEnded
  // exceptions (or EmulationFault).
  void PowerOn(const boot::PeiSetup &setup = {}); // the pre-memory phase starts
  EFI_STATUS RunPeim(size_t index);               // a pre-memory module's entry point
  void InstallMemoryInitPpis();                   // before-memory-init, then permanent memory
  void InstallBeforeMemoryInitPpi();
  void InstallPermanentMemoryPpi();
  void StartDxe(const boot::DxeSetup &setup = {}); // the boot-services phase starts
  // A driver started, with the board's system table or the one given.
  EFI_STATUS RunDriver(size_t index, std::optional<uint64_t> systemTable = std::nullopt);
  void SignalReadyToBoot();

  const std::vector<ModuleImage> &Peims() const { return peimFiles_; }
  const std::vector<ModuleImage> &Drivers() const { return driverFiles_; }
  // Where a driver was loaded in the boot-services processor's memory.
  uint64_t DriverBase(size_t index) const { return driverBases_.at(index); }
  // The images of one processor (IA32: the pre-memory modules, X64: the drivers) as the
  // board placed them: each one's name, the image read from its file, and its base.
  struct PlacedImage {
    std::string name;
    const pecoff::PeImage *image;
    uint64_t base;
  };
  std::vector<PlacedImage> PlacedImages(Width width) const;

private:
  class ImageModules;
  struct Loaded {
    std::string name;
    pecoff::PeImage image;
    std::vector<uint8_t> layout; // as placed in memory (relocated for drivers)
    uint64_t base;
    uint8_t *host;
  };

  std::vector<ModuleImage> peimFiles_;
  std::vector<ModuleImage> driverFiles_;
  std::vector<std::pair<std::string, std::string>> refused_;
  // The engines, their memories and fronts are made by the board's binder (they take
  // its buses); the board goes first at destruction.
  std::unique_ptr<Engine> peiEngine_;
  std::unique_ptr<Engine> dxeEngine_;
  std::unique_ptr<EngineMemory> peiMemory_;
  std::unique_ptr<EngineMemory> dxeMemory_;
  std::unique_ptr<TrapFront> peiFront_;
  std::unique_ptr<TrapFront> dxeFront_;
  std::vector<Loaded> peims_;
  std::vector<Loaded> drivers_;
  std::vector<uint64_t> driverBases_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<ImageModules> modules_;
  std::unique_ptr<Sequencer> sequencer_;
};

} // namespace board::emulator
