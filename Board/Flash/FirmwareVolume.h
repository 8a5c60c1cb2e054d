// Firmware volumes and firmware files as a platform's flash holds them: the writer that
// builds the board's volumes from the images, and the reader that walks a volume back
// into its files and sections, checking every header, checksum, size and state on the
// way. Little-endian, erase polarity 1 (erased flash reads 0xFF), the FFS2 file system.
//
// A volume: its header (56 bytes and a block map of 4 KiB blocks), its extended header
// (the volume's name GUID) right after it, then files, each 8-byte aligned from the
// volume's start, then erased bytes to the end. A file: a 24-byte header (name GUID,
// header and data checksums, type, attributes, 24-bit size, state), then sections, each
// 4-byte aligned from the file's data: a dependency expression, a user-interface name, a
// version, and the PE32 image byte for byte (after a raw section that pads it to the
// image's alignment where it must). Pad files fill the space before a file whose image
// must lie at a given address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Uefi.h"

namespace board::flash {

// File types.
inline constexpr uint8_t kFileRaw = 0x01;
inline constexpr uint8_t kFilePeim = 0x06;
inline constexpr uint8_t kFileDriver = 0x07;
inline constexpr uint8_t kFilePad = 0xF0;

// Section types.
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionDxeDepex = 0x13;
inline constexpr uint8_t kSectionVersion = 0x14;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kSectionRaw = 0x19;
inline constexpr uint8_t kSectionPeiDepex = 0x1B;

// Dependency-expression opcodes.
inline constexpr uint8_t kDepexPush = 0x02;
inline constexpr uint8_t kDepexAnd = 0x03;
inline constexpr uint8_t kDepexTrue = 0x06;
inline constexpr uint8_t kDepexEnd = 0x08;

inline constexpr size_t kVolumeHeaderSize = 56 + 2 * 8; // the header and a block map of one entry
inline constexpr size_t kVolumeExtHeaderSize = 20;
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr uint32_t kBlockSize = 0x1000;

// The 8-bit sum of bytes, and the byte that makes it zero.
uint8_t Sum8(std::span<const uint8_t> bytes);

// A dependency expression that holds when every GUID is installed (TRUE for none).
std::vector<uint8_t> DependencyExpression(std::span<const EFI_GUID> all);

// Evaluates a dependency expression as a core does before it dispatches a module:
// PUSH (whether the PPI or protocol is installed), AND, OR, NOT, TRUE, FALSE, END. An
// expression that is malformed, or uses BEFORE, AFTER or SOR (which this board does not
// schedule), never holds. When it does not hold, *why says what it waits for.
bool DependenciesMet(std::span<const uint8_t> program, const std::function<bool(const EFI_GUID &)> &installed,
                     std::string *why = nullptr);

// One module's firmware file, before it is placed.
struct ModuleFile {
  std::string name;             // the module's name: its user-interface section
  EFI_GUID guid{};              // the file's name
  uint8_t type = kFileDriver;   // kFilePeim or kFileDriver
  std::vector<uint8_t> depex;   // its dependency expression
  std::vector<uint8_t> image;   // the PE32 image, byte for byte
  uint32_t imageAlignment = 16; // the image's section alignment
  // Where the image's first byte must lie, for a module that executes in place.
  std::optional<uint64_t> imageAddress;
};

// A layout that cannot be met or bytes that are no volume: what() is one line.
class FlashError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The file's bytes with the image's section at `imageOffset` bytes into the file:
// header (checksums, state of a complete file), the sections.
std::vector<uint8_t> BuildFile(const ModuleFile &module, size_t *imageOffset = nullptr);
// A pad file of `size` bytes (24 or more, a multiple of 8).
std::vector<uint8_t> BuildPadFile(size_t size);

// A volume of `size` bytes (a multiple of the block size) at `base` holding the files in
// order, each after the last, with a pad file before any whose image must lie at an
// address. FlashError when a file does not fit, or an image cannot lie where it must
// (naming the module and both addresses).
std::vector<uint8_t> BuildVolume(const EFI_GUID &name, uint64_t base, size_t size,
                                 const std::vector<ModuleFile> &files);

// The boot block: a volume of `size` bytes to lie at the top of the address space, holding
// only the volume top file, whose last 16 bytes are the reset vector (at 0xFFFFFFF0).
std::vector<uint8_t> BuildBootBlock(const EFI_GUID &name, size_t size,
                                    std::span<const uint8_t, 16> resetVector);

// What the reader finds.
struct Section {
  uint8_t type = 0;
  size_t offset = 0; // of its data, from the volume's start
  std::vector<uint8_t> data;
};
struct File {
  EFI_GUID guid{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  size_t offset = 0; // of its header, from the volume's start
  size_t size = 0;
  std::vector<Section> sections;
  // Faults that keep the file from being dispatched: a wrong checksum, a section cut
  // short; empty for a sound file.
  std::string fault;

  const Section *Find(uint8_t sectionType) const;
  // The text of its user-interface section, empty when it has none.
  std::string Name() const;
};
struct Volume {
  EFI_GUID fileSystem{};
  EFI_GUID name{}; // from the extended header; zero without one
  uint64_t length = 0;
  uint32_t attributes = 0;
  std::vector<File> files;
};

// Reads a volume from its first byte. FlashError (one line, with the offset) for a
// header that is no volume's: a wrong signature, checksum, length or block map. A file
// whose own header or data is damaged is kept, with its fault, and the walk goes on
// when its size can be trusted.
Volume ReadVolume(std::span<const uint8_t> bytes);

// Every volume in a flash image, found where a volume header's signature sits at a
// block boundary, with its offset in the image. A signature whose header the reader
// refuses adds a line to *faults ("volume at offset 0x...: <fault>") when given.
std::vector<std::pair<size_t, Volume>> FindVolumes(std::span<const uint8_t> flash,
                                                   std::vector<std::string> *faults = nullptr);

} // namespace board::flash
