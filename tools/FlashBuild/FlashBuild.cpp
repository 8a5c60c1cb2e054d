// FlashBuild: the board's firmware volumes and its flash image.
//
//   FlashBuild <fw-ia32 images folder> <fw-x64 images folder> <output folder>
//
// Writes <Volume>.fv for each volume of the platform's flash layout (Platform/Modules.cmake:
// each phase's modules in their order, a pre-memory image at exactly the address it is
// linked to execute in place) and board.fd, the flash image that ends at 0xFFFFFFFF with
// the volumes at their places and erased bytes elsewhere. Then reads every volume back
// from the flash image and prints the layout: each file, its type, its offset in its
// volume, its size and where its image lies. Exit status 0, or 1 with one line naming
// the module, the file or the layout that cannot be met.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Flash/FirmwareVolume.h"
#include "GuidText.h"
#include "PeImage.h"
#include "PlatformFlash.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;
using namespace board;

// Writes the bytes to the file through a temporary beside it, so that a reader never
// finds half a flash image.
void WriteWhole(const fs::path &file, const std::vector<uint8_t> &bytes) {
  const fs::path temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw flash::FlashError(temporary.string() + ": cannot be written: " + std::strerror(errno));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) {
      const int cause = errno;
      ::close(fd);
      throw flash::FlashError(temporary.string() + ": cannot be written: " + std::strerror(cause));
    }
    done += static_cast<size_t>(written);
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
    throw flash::FlashError(file.string() + ": cannot be written: " + std::strerror(errno));
  }
}

const char *TypeText(uint8_t type) {
  switch (type) {
  case flash::kFilePeim:
    return "PEIM";
  case flash::kFileDriver:
    return "DRIVER";
  case flash::kFilePad:
    return "pad";
  case flash::kFileRaw:
    return "raw";
  default:
    return "other";
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: FlashBuild <fw-ia32 images folder> <fw-x64 images folder> <output folder>\n");
    return 2;
  }
  const fs::path ia32 = argv[1], x64 = argv[2], out = argv[3];
  try {
    std::vector<uint8_t> image(kFlashSize, 0xFF);
    for (const FlashVolume &volume : kFlashVolumes) {
      if (volume.base < kFlashBase || volume.size > kFlashBase + kFlashSize - volume.base) {
        throw flash::FlashError("volume " + std::string(volume.name) + " at " + Hex(volume.base) +
                                " lies outside the flash (" + Hex(kFlashBase) + " to 4 GiB)");
      }
      std::vector<flash::ModuleFile> files;
      for (const FlashModule &module : kFlashModules) {
        if (module.phase != volume.phase) {
          continue;
        }
        const bool preMemory = module.phase == ModulePhase::PreMemory;
        const fs::path file = (preMemory ? ia32 : x64) / (std::string(module.name) + ".efi");
        const pecoff::PeImage pe = pecoff::PeImage::Read(file);
        flash::ModuleFile entry;
        entry.name = module.name;
        entry.guid = module.file;
        entry.type = preMemory ? flash::kFilePeim : flash::kFileDriver;
        std::vector<EFI_GUID> depends;
        for (size_t index = 0; index < module.dependCount; index++) {
          depends.push_back(*module.depends[index]);
        }
        entry.depex = flash::DependencyExpression(depends);
        entry.image = pe.Bytes();
        if (preMemory) {
          // Executed in place: the image's bytes in flash are its layout in memory, at the
          // address it was linked for.
          const PlatformModule *row = FindModule(module.name);
          if (row == nullptr || pe.ImageBase() != row->flashBase) {
            throw flash::FlashError(file.string() + ": linked at " + Hex(pe.ImageBase()) +
                                    ", not at its flash base " + Hex(row != nullptr ? row->flashBase : 0));
          }
          entry.imageAddress = pe.ImageBase();
          entry.imageAlignment = pe.SectionAlignment();
        }
        files.push_back(std::move(entry));
      }
      const std::vector<uint8_t> bytes = flash::BuildVolume(volume.guid, volume.base, volume.size, files);
      for (const FlashVolume &other : kFlashVolumes) {
        if (&other != &volume && volume.base < other.base + other.size &&
            other.base < volume.base + volume.size) {
          throw flash::FlashError("volumes " + std::string(volume.name) + " and " + other.name + " overlap");
        }
      }
      std::copy(bytes.begin(), bytes.end(),
                image.begin() + static_cast<std::ptrdiff_t>(volume.base - kFlashBase));
      fs::create_directories(out);
      WriteWhole(out / (std::string(volume.name) + ".fv"), bytes);
    }
    // The reset vector: a processor that started from flash would stop here (cli; hlt;
    // jmp back to the hlt); the board starts its pre-memory core itself.
    const uint8_t resetVector[16] = {0xFA, 0xF4, 0xEB, 0xFD, 0x90, 0x90, 0x90, 0x90,
                                     0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    const std::vector<uint8_t> bootBlock =
        flash::BuildBootBlock(kBootBlock.guid, kBootBlock.size, resetVector);
    for (const FlashVolume &volume : kFlashVolumes) {
      if (kBootBlock.base < volume.base + volume.size && volume.base < kBootBlock.base + kBootBlock.size) {
        throw flash::FlashError("the boot block overlaps volume " + std::string(volume.name));
      }
    }
    std::copy(bootBlock.begin(), bootBlock.end(),
              image.begin() + static_cast<std::ptrdiff_t>(kBootBlock.base - kFlashBase));
    WriteWhole(out / "board.fd", image);

    // The layout, as a reader finds it in the flash image.
    std::printf("Flash %s: %s to 0xFFFFFFFF (%llu KiB)\n", (out / "board.fd").c_str(),
                Hex(kFlashBase).c_str(), static_cast<unsigned long long>(kFlashSize / 1024));
    std::printf("%-13s %-14s %-7s %10s %8s  %s\n", "Volume", "File", "Type", "Offset", "Size", "Image at");
    for (const auto &[offset, volume] : flash::FindVolumes(image)) {
      std::string name = SameGuid(volume.name, kBootBlock.guid) ? kBootBlock.name : GuidText(volume.name);
      for (const FlashVolume &known : kFlashVolumes) {
        if (SameGuid(known.guid, volume.name)) {
          name = known.name;
        }
      }
      for (const flash::File &file : volume.files) {
        const flash::Section *pe32 = file.Find(flash::kSectionPe32);
        std::printf("%-13s %-14s %-7s %10s %8zu  %s\n", name.c_str(),
                    file.type == flash::kFilePad   ? "(pad)"
                    : file.type == flash::kFileRaw ? "(top file)"
                                                   : file.Name().c_str(),
                    TypeText(file.type), Hex(file.offset).c_str(), file.size,
                    pe32 != nullptr ? Hex(kFlashBase + offset + pe32->offset).c_str() : "");
        if (!file.fault.empty()) {
          throw flash::FlashError("the built volume " + name + " reads back with a fault: " + file.fault);
        }
      }
    }
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "FlashBuild: %s\n", error.what());
    return 1;
  }
}
