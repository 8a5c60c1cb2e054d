// The project's one reader of PE/COFF images: the firmware images the fw-ia32 and fw-x64
// builds link, read the way a firmware loader reads them. It gives the header facts,
// the section table and every base relocation, lays the image out as a loader places it
// in memory and applies its base relocations for another load address.
//
// Everything a loader would trust is checked when the image is read: the headers and
// the section table lie in the file, each section's raw data lies in the file and its
// memory range in the image after the headers and the sections before it, SizeOfImage
// ends with the last section, the entry point lies in a code section, and every base
// relocation block and field lies in the image. An image that fails is refused with
// one line, "<file>: <fault>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pecoff {

// Values of the format that callers test.
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kDllDynamicBase = 0x0040;

constexpr uint32_t kSectionCntCode = 0x00000020;
constexpr uint32_t kSectionCntInitializedData = 0x00000040;
constexpr uint32_t kSectionCntUninitializedData = 0x00000080;
constexpr uint32_t kSectionMemDiscardable = 0x02000000;
constexpr uint32_t kSectionMemExecute = 0x20000000;
constexpr uint32_t kSectionMemRead = 0x40000000;
constexpr uint32_t kSectionMemWrite = 0x80000000;

constexpr uint8_t kRelocationAbsolute = 0;
constexpr uint8_t kRelocationHigh = 1;
constexpr uint8_t kRelocationLow = 2;
constexpr uint8_t kRelocationHighLow = 3;
constexpr uint8_t kRelocationHighAdj = 4;
constexpr uint8_t kRelocationDir64 = 10;

// Indexes of the optional header's data directories.
enum class DirectoryIndex : uint32_t {
  Export = 0,
  Import = 1,
  Resource = 2,
  Exception = 3,
  Certificate = 4,
  BaseRelocation = 5,
  Debug = 6,
  Architecture = 7,
  GlobalPointer = 8,
  Tls = 9,
  LoadConfig = 10,
  BoundImport = 11,
  ImportAddressTable = 12,
  DelayImport = 13,
  ClrRuntime = 14,
};

// "IA32", "X64", or the value in hex for any other machine.
std::string MachineName(uint16_t machine);
// "ABSOLUTE", "HIGHLOW", "DIR64", ..., or "type <n>".
std::string RelocationTypeName(uint8_t type);
// Text from an image (a section name) as a message may show it: bytes outside printable
// ASCII become "\xNN", so that the message stays one line.
std::string Printable(std::string_view text);

struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawDataSize = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;

  // Bytes the section takes in memory (a virtual size of 0 means the raw data size).
  uint32_t MemorySize() const { return virtualSize != 0 ? virtualSize : rawDataSize; }
  // Bytes of it the file holds; the loader zeroes the rest of MemorySize().
  uint32_t FileBackedSize() const { return MemorySize() < rawDataSize ? MemorySize() : rawDataSize; }
  bool IsCode() const { return (characteristics & (kSectionCntCode | kSectionMemExecute)) != 0; }
};

// One entry of the base-relocation table: the RVA of the field it fixes up and its type.
// ABSOLUTE entries (padding that ends a block on a four-byte boundary) are listed too.
struct BaseRelocation {
  uint32_t rva = 0;
  uint8_t type = 0;
};

struct DataDirectoryEntry {
  uint32_t rva = 0;
  uint32_t size = 0;
  bool Present() const { return rva != 0 || size != 0; }
};

// An image refused or a request the image cannot serve. what() is one line:
// "<file>: <fault>".
class ImageError : public std::runtime_error {
public:
  ImageError(const std::string &file, const std::string &fault) : std::runtime_error(file + ": " + fault) {}
};

class PeImage {
public:
  static PeImage Read(const std::filesystem::path &path);
  // The same checks on bytes held in memory; `name` stands for the file in errors.
  static PeImage Parse(std::string name, std::vector<uint8_t> bytes);

  uint16_t Machine() const { return machine_; }
  bool IsPe32Plus() const { return pe32Plus_; }
  uint64_t ImageBase() const { return imageBase_; }
  uint32_t SizeOfImage() const { return sizeOfImage_; }
  uint32_t SizeOfHeaders() const { return sizeOfHeaders_; }
  uint32_t EntryPointRva() const { return entryPointRva_; }
  uint16_t Subsystem() const { return subsystem_; }
  uint16_t FileCharacteristics() const { return fileCharacteristics_; }
  uint16_t DllCharacteristics() const { return dllCharacteristics_; }
  uint32_t SectionAlignment() const { return sectionAlignment_; }
  uint32_t FileAlignment() const { return fileAlignment_; }
  // File offset of the optional header.
  uint32_t OptionalHeaderOffset() const { return optionalHeaderOffset_; }
  // A directory the header does not have (index >= NumberOfDataDirectories()) is {0, 0}.
  DataDirectoryEntry DataDirectory(uint32_t index) const;
  DataDirectoryEntry DataDirectory(DirectoryIndex index) const {
    return DataDirectory(static_cast<uint32_t>(index));
  }
  uint32_t NumberOfDataDirectories() const { return static_cast<uint32_t>(directories_.size()); }

  const std::vector<Section> &Sections() const { return sections_; }
  // The section whose memory range holds [rva, rva + size), or nullptr.
  const Section *SectionContaining(uint32_t rva, uint32_t size = 1) const;
  const std::vector<BaseRelocation> &Relocations() const { return relocations_; }
  const std::vector<uint8_t> &Bytes() const { return bytes_; }
  const std::string &Name() const { return name_; }

  // The image as a loader lays it out in memory: SizeOfImage bytes, the headers, then
  // each section's file-backed bytes at its RVA, the rest zero.
  std::vector<uint8_t> Layout() const;
  // Applies the base relocations to a Layout() of this image so that it runs at
  // newBase: DIR64 and HIGHLOW fields move by newBase - ImageBase(), ABSOLUTE entries
  // are skipped. Any other type, a field outside the layout or a layout of the wrong
  // size throws ImageError, and the layout is then left as it was.
  void Relocate(std::vector<uint8_t> &layout, uint64_t newBase) const;

private:
  PeImage() = default;
  [[noreturn]] void Refuse(const std::string &fault) const;
  void ReadHeaders();
  void CheckSections() const;
  void ReadRelocations();

  std::string name_;
  std::vector<uint8_t> bytes_;
  uint16_t machine_ = 0;
  bool pe32Plus_ = false;
  uint64_t imageBase_ = 0;
  uint32_t sizeOfImage_ = 0;
  uint32_t sizeOfHeaders_ = 0;
  uint32_t entryPointRva_ = 0;
  uint16_t subsystem_ = 0;
  uint16_t fileCharacteristics_ = 0;
  uint16_t dllCharacteristics_ = 0;
  uint32_t sectionAlignment_ = 0;
  uint32_t fileAlignment_ = 0;
  uint32_t optionalHeaderOffset_ = 0;
  std::vector<DataDirectoryEntry> directories_;
  std::vector<Section> sections_;
  std::vector<BaseRelocation> relocations_;
};

} // namespace pecoff
