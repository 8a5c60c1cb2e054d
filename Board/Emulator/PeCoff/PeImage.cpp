// Reads a PE/COFF image. The signatures and the place of each header are checked here
// first, so that a file that is not an image or is cut short is refused with what is
// wrong with it; LLVM's COFF reader then reads the file header, the optional header
// and the section table. The data directories are read here from the original bytes,
// and LLVM's reader is given a copy with them cleared: it follows some directories as
// soon as it opens a file and refuses one that points outside every section without
// saying which, and it would walk the base relocations without bounds checks. The
// base-relocation blocks are walked here instead, every block and field checked.
#include "PeImage.h"

#include <llvm/BinaryFormat/COFF.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/Endian.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include "Text.h"
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace pecoff {

namespace {

namespace endian = llvm::support::endian;

// Sizes and offsets of the format's fixed-size headers.
constexpr size_t kDosHeaderSize = sizeof(llvm::object::dos_header);
constexpr size_t kNewHeaderPointerOffset = offsetof(llvm::object::dos_header, AddressOfNewExeHeader);
constexpr size_t kSignatureSize = sizeof(llvm::COFF::PEMagic);
constexpr size_t kFileHeaderSize = sizeof(llvm::object::coff_file_header);
constexpr size_t kSectionHeaderSize = sizeof(llvm::object::coff_section);
constexpr size_t kDirectoryEntrySize = sizeof(llvm::object::data_directory);
// A block header is the page RVA and then the block's size, each 32 bits, as read in
// ReadRelocations.
constexpr size_t kRelocationBlockHeaderSize = 8;
// Each entry is 16 bits: the type in the top 4 bits and the offset into the page in the low 12.
constexpr size_t kRelocationEntrySize = 2;

using board::Hex;

// Bytes a base relocation of this type patches; 1 stands for types of unknown width, so
// that at least the field's first byte must lie in the image.
uint32_t FieldWidth(uint8_t type) {
  switch (type) {
  case kRelocationDir64:
    return 8;
  case kRelocationHighLow:
    return 4;
  case kRelocationHigh:
  case kRelocationLow:
  case kRelocationHighAdj:
    return 2;
  default:
    return 1;
  }
}

// LLVM's messages, kept to one line.
std::string OneLine(std::string text) {
  // Each newline becomes a space, so an ImageError's what() stays one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

} // namespace

std::string MachineName(uint16_t machine) {
  switch (machine) {
  case kMachineI386:
    return "IA32";
  case kMachineAmd64:
    return "X64";
  default:
    return Hex(machine);
  }
}

std::string RelocationTypeName(uint8_t type) {
  switch (type) {
  case kRelocationAbsolute:
    return "ABSOLUTE";
  case kRelocationHigh:
    return "HIGH";
  case kRelocationLow:
    return "LOW";
  case kRelocationHighLow:
    return "HIGHLOW";
  case kRelocationHighAdj:
    return "HIGHADJ";
  case kRelocationDir64:
    return "DIR64";
  default:
    // Unknown types show their number in decimal: 7 gives "type 7".
    return "type " + std::to_string(type);
  }
}

std::string Printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal "\x41" in a name cannot be mistaken for an
    // escaped byte. Example: a byte 0x0A becomes \x0A and a backslash becomes \x5C.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      // High nibble, then low nibble: byte 0xE9 gives \xE9.
      shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
  }
  return shown;
}

// Reads the whole file and hands an owned copy to Parse, so every check runs on bytes held in
// memory; a read failure becomes an ImageError carrying the system's message.
PeImage PeImage::Read(const std::filesystem::path &path) {
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> file =
      llvm::MemoryBuffer::getFile(path.string(), /*IsText=*/false, /*RequiresNullTerminator=*/false);
  if (!file) {
    throw ImageError(path.string(), "cannot read: " + file.getError().message());
  }
  const llvm::MemoryBuffer &buffer = **file;
  return Parse(path.string(), std::vector<uint8_t>(buffer.getBufferStart(), buffer.getBufferEnd()));
}

PeImage PeImage::Parse(std::string name, std::vector<uint8_t> bytes) {
  PeImage image;
  image.name_ = std::move(name);
  image.bytes_ = std::move(bytes);
  // The order matters: CheckSections and ReadRelocations use the header fields, sections and
  // directories that ReadHeaders fills, and ReadRelocations relies on the sections being already
  // checked.
  image.ReadHeaders();
  image.CheckSections();
  image.ReadRelocations();
  return image;
}

// Refuse never returns, so code after a failed check may rely on the check having passed.
void PeImage::Refuse(const std::string &fault) const {
  throw ImageError(name_, fault);
}

void PeImage::ReadHeaders() {
  const uint64_t fileSize = bytes_.size();
  const std::string ofFile = " (the file has " + std::to_string(fileSize) + " bytes)";
  // Each check bounds the next read. The MZ signature comes first, then the DOS header holding the
  // new-header pointer, then the PE signature it points at. The file header, the optional header
  // and the section table follow.
  if (fileSize < 2 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
    Refuse("not a PE/COFF image: no MZ signature at the start of the file");
  }
  if (fileSize < kDosHeaderSize) {
    Refuse("truncated: the MZ header needs " + std::to_string(kDosHeaderSize) + " bytes" + ofFile);
  }
  // Held in 64 bits so adding the signature size cannot wrap: a pointer of 0xFFFFFFFE plus 4
  // exceeds the file size instead of wrapping to 2.
  const uint64_t signatureOffset = endian::read32le(bytes_.data() + kNewHeaderPointerOffset);
  if (signatureOffset + kSignatureSize > fileSize) {
    Refuse("not a PE/COFF image: the MZ header puts the PE signature at file offset " + Hex(signatureOffset) +
           ", past the end of the file" + ofFile);
  }
  if (std::memcmp(bytes_.data() + signatureOffset, llvm::COFF::PEMagic, kSignatureSize) != 0) {
    Refuse("not a PE/COFF image: no PE signature at file offset " + Hex(signatureOffset));
  }
  const uint64_t fileHeaderOffset = signatureOffset + kSignatureSize;
  if (fileHeaderOffset + kFileHeaderSize > fileSize) {
    Refuse("truncated: the COFF file header at file offset " + Hex(fileHeaderOffset) +
           " runs past the end of the file" + ofFile);
  }
  const uint8_t *fileHeader = bytes_.data() + fileHeaderOffset;
  const uint16_t sectionCount =
      endian::read16le(fileHeader + offsetof(llvm::object::coff_file_header, NumberOfSections));
  const uint16_t optionalHeaderSize =
      endian::read16le(fileHeader + offsetof(llvm::object::coff_file_header, SizeOfOptionalHeader));
  const uint64_t optionalHeaderOffset = fileHeaderOffset + kFileHeaderSize;
  // A size of 0 is what marks an object file rather than an image.
  if (optionalHeaderSize == 0) {
    Refuse("no optional header: a COFF object file, not an image");
  }
  if (optionalHeaderOffset + optionalHeaderSize > fileSize) {
    Refuse("truncated: the optional header (" + std::to_string(optionalHeaderSize) +
           " bytes at file offset " + Hex(optionalHeaderOffset) + ") runs past the end of the file" + ofFile);
  }
  optionalHeaderOffset_ = static_cast<uint32_t>(optionalHeaderOffset);
  const uint8_t *optionalHeader = bytes_.data() + optionalHeaderOffset;
  // A header shorter than 2 bytes gets magic 0 and is refused below as neither format.
  const uint16_t magic = optionalHeaderSize >= 2 ? endian::read16le(optionalHeader) : 0;
  uint64_t fixedSize = 0;
  uint64_t directoryCountOffset = 0;
  if (magic == llvm::COFF::PE32Header::PE32) {
    fixedSize = sizeof(llvm::object::pe32_header);
    directoryCountOffset = offsetof(llvm::object::pe32_header, NumberOfRvaAndSize);
  } else if (magic == llvm::COFF::PE32Header::PE32_PLUS) {
    fixedSize = sizeof(llvm::object::pe32plus_header);
    directoryCountOffset = offsetof(llvm::object::pe32plus_header, NumberOfRvaAndSize);
  } else {
    Refuse("optional header magic " + Hex(magic) + " is neither PE32 (0x10B) nor PE32+ (0x20B)");
  }
  // Refuse does not return, so magic is one of the two formats here and fixedSize is set.
  const std::string format = magic == llvm::COFF::PE32Header::PE32 ? "PE32" : "PE32+";
  if (optionalHeaderSize < fixedSize) {
    Refuse("the optional header is " + std::to_string(optionalHeaderSize) + " bytes, too short for a " +
           format + " header (" + std::to_string(fixedSize) + " bytes)");
  }
  const uint64_t directoryCount = endian::read32le(optionalHeader + directoryCountOffset);
  // The 32-bit count held in 64 bits cannot overflow the product; all declared directories must
  // fit inside SizeOfOptionalHeader.
  if (fixedSize + directoryCount * kDirectoryEntrySize > optionalHeaderSize) {
    Refuse("the optional header (" + std::to_string(optionalHeaderSize) + " bytes) cannot hold the " +
           std::to_string(directoryCount) + " data directories it declares");
  }
  // The section table follows the declared SizeOfOptionalHeader bytes, whatever the header holds
  // in them.
  const uint64_t sectionTableOffset = optionalHeaderOffset + optionalHeaderSize;
  const uint64_t sectionTableEnd = sectionTableOffset + uint64_t{sectionCount} * kSectionHeaderSize;
  if (sectionTableEnd > fileSize) {
    Refuse("truncated: the section table (" + std::to_string(sectionCount) + " entries at file offset " +
           Hex(sectionTableOffset) + ") runs past the end of the file" + ofFile);
  }

  // The directories, and a copy of the file without them for LLVM's reader.
  std::vector<uint8_t> headerView(bytes_);
  // Each entry is recorded in index order before it is zeroed in the copy; bytes_ keeps the
  // original directories for every later reader.
  for (uint64_t index = 0; index < directoryCount; ++index) {
    uint8_t *entry = headerView.data() + optionalHeaderOffset + fixedSize + index * kDirectoryEntrySize;
    directories_.push_back({endian::read32le(entry), endian::read32le(entry + 4)});
    std::memset(entry, 0, kDirectoryEntrySize);
  }
  // LLVM reads the zeroed copy, so it finds no directory to follow. The view refers to headerView,
  // which lives until this function returns, as long as object is used.
  llvm::MemoryBufferRef view(
      llvm::StringRef(reinterpret_cast<const char *>(headerView.data()), headerView.size()), name_);
  llvm::Expected<std::unique_ptr<llvm::object::COFFObjectFile>> opened =
      llvm::object::COFFObjectFile::create(view);
  if (!opened) {
    Refuse("malformed headers: " + OneLine(llvm::toString(opened.takeError())));
  }
  const llvm::object::COFFObjectFile &object = **opened;
  machine_ = object.getMachine();
  fileCharacteristics_ = object.getCharacteristics();
  // Generic lambda: the PE32 and PE32+ headers share these field names, so one body reads either;
  // only ImageBase differs in width.
  auto readOptional = [this](const auto &header) {
    imageBase_ = header.ImageBase;
    sizeOfImage_ = header.SizeOfImage;
    sizeOfHeaders_ = header.SizeOfHeaders;
    entryPointRva_ = header.AddressOfEntryPoint;
    subsystem_ = header.Subsystem;
    dllCharacteristics_ = header.DLLCharacteristics;
    sectionAlignment_ = header.SectionAlignment;
    fileAlignment_ = header.FileAlignment;
  };
  // PE32+ is tried first; pe32Plus_ stays false for a PE32 header.
  if (const llvm::object::pe32plus_header *header = object.getPE32PlusHeader()) {
    pe32Plus_ = true;
    readOptional(*header);
  } else if (const llvm::object::pe32_header *header = object.getPE32Header()) {
    readOptional(*header);
  } else {
    Refuse("malformed headers: LLVM's COFF reader finds no PE32 or PE32+ optional header");
  }
  // Section numbers in messages count from 1, in table order.
  size_t index = 0;
  for (const llvm::object::SectionRef &ref : object.sections()) {
    ++index;
    const llvm::object::coff_section *header = object.getCOFFSection(ref);
    llvm::Expected<llvm::StringRef> sectionName = object.getSectionName(header);
    if (!sectionName) {
      Refuse("section " + std::to_string(index) +
             " has a name that cannot be read: " + OneLine(llvm::toString(sectionName.takeError())));
    }
    // Sections keep table order, which CheckSections' ascending-RVA test and SectionContaining's
    // first match depend on.
    sections_.push_back({sectionName->str(), header->VirtualAddress, header->VirtualSize,
                         header->SizeOfRawData, header->PointerToRawData, header->Characteristics});
  }

  // These three checks tie SizeOfHeaders to the file, the image and the section table; Layout's
  // first copy relies on the first two.
  if (sizeOfHeaders_ > fileSize) {
    Refuse("truncated: SizeOfHeaders is " + Hex(sizeOfHeaders_) + " bytes" + ofFile);
  }
  if (sizeOfHeaders_ > sizeOfImage_) {
    Refuse("SizeOfHeaders " + Hex(sizeOfHeaders_) + " exceeds SizeOfImage " + Hex(sizeOfImage_));
  }
  if (sectionTableEnd > sizeOfHeaders_) {
    Refuse("the section table ends at file offset " + Hex(sectionTableEnd) + ", past SizeOfHeaders " +
           Hex(sizeOfHeaders_) + ": a loader would not copy all of it");
  }
}

void PeImage::CheckSections() const {
  const uint64_t fileSize = bytes_.size();
  // Starting from SizeOfHeaders makes a first section that overlaps the headers fail the same test
  // as two overlapping sections.
  uint64_t previousEnd = sizeOfHeaders_;
  std::string previous = "the headers";
  for (const Section &section : sections_) {
    const std::string what = "section " + Printable(section.name) + ": ";
    // A section with no raw data may carry any pointer; the 64-bit sum keeps a large pointer plus
    // size from wrapping.
    if (section.rawDataSize != 0 && uint64_t{section.pointerToRawData} + section.rawDataSize > fileSize) {
      Refuse(what + "raw data (" + Hex(section.rawDataSize) + " bytes at file offset " +
             Hex(section.pointerToRawData) + ") runs past the end of the file (" + std::to_string(fileSize) +
             " bytes)");
    }
    const uint64_t end = uint64_t{section.virtualAddress} + section.MemorySize();
    if (end > sizeOfImage_) {
      Refuse(what + "memory range RVA " + Hex(section.virtualAddress) + "-" + Hex(end) +
             " lies outside the image (SizeOfImage " + Hex(sizeOfImage_) + ")");
    }
    // Sections must come in ascending RVA order without overlap. Example: headers ending at 0x400
    // and a first section at 0x200 are refused.
    if (section.virtualAddress < previousEnd) {
      Refuse(what + "starts at RVA " + Hex(section.virtualAddress) + ", before the end of " + previous +
             " (RVA " + Hex(previousEnd) + ")");
    }
    previousEnd = end;
    previous = "section " + Printable(section.name);
  }
  // Memory past the last section, rounded up to the section alignment, is described by
  // nothing: a SizeOfImage that claims it is wrong (and would have a loader reserve it).
  if ((sectionAlignment_ & (sectionAlignment_ - 1)) != 0 || sectionAlignment_ == 0) {
    Refuse("section alignment " + Hex(sectionAlignment_) + " is not a power of two");
  }
  // x & (x - 1) is zero only for a power of two or zero, hence the separate zero test above.
  // Rounding the last end up to the alignment bounds SizeOfImage: an end of 0x2345 at alignment
  // 0x1000 allows at most 0x3000. With no sections, the headers' end is the limit and the
  // entry-point test below refuses the image.
  const uint64_t contentEnd = (previousEnd + sectionAlignment_ - 1) & ~uint64_t{sectionAlignment_ - 1};
  if (sizeOfImage_ > contentEnd) {
    Refuse("SizeOfImage " + Hex(sizeOfImage_) + " runs past the end of " + previous + " (RVA " +
           Hex(previousEnd) + ", " + Hex(contentEnd) + " at section alignment " + Hex(sectionAlignment_) +
           ")");
  }
  // Returns at the first code section holding the entry point; IsCode accepts either the code flag
  // or the execute flag.
  for (const Section &section : sections_) {
    if (section.IsCode() && entryPointRva_ >= section.virtualAddress &&
        uint64_t{entryPointRva_} < uint64_t{section.virtualAddress} + section.MemorySize()) {
      return;
    }
  }
  Refuse("entry point RVA " + Hex(entryPointRva_) + " lies outside every code section");
}

void PeImage::ReadRelocations() {
  const DataDirectoryEntry directory = DataDirectory(DirectoryIndex::BaseRelocation);
  // With no directory, relocations_ stays empty and Relocate only checks the layout's size and the
  // new base.
  if (!directory.Present()) {
    return;
  }
  const std::string where =
      "base-relocation directory (RVA " + Hex(directory.rva) + ", " + Hex(directory.size) + " bytes)";
  const uint64_t directoryEnd = uint64_t{directory.rva} + directory.size;
  if (directoryEnd > sizeOfImage_) {
    Refuse(where + " lies outside the image (SizeOfImage " + Hex(sizeOfImage_) + ")");
  }
  // CheckSections has already run, so sections do not overlap and at most one holds the whole
  // directory in its file-backed bytes.
  const Section *holder = nullptr;
  for (const Section &section : sections_) {
    if (directory.rva >= section.virtualAddress &&
        directoryEnd <= uint64_t{section.virtualAddress} + section.FileBackedSize()) {
      holder = &section;
    }
  }
  if (holder == nullptr) {
    Refuse(where + " does not lie in the file-backed data of a section");
  }
  // The table's file offset is the section's raw-data start plus the directory's offset into the
  // section. The holder test keeps all directory.size bytes inside that section's raw data in the
  // file.
  const uint8_t *table = bytes_.data() + holder->pointerToRawData + (directory.rva - holder->virtualAddress);
  uint64_t offset = 0;
  // Each block is at least its 8-byte header, so offset grows every round and the loop ends.
  while (offset < directory.size) {
    const std::string block = "base-relocation block at RVA " + Hex(directory.rva + offset);
    const uint64_t left = directory.size - offset;
    if (left < kRelocationBlockHeaderSize) {
      Refuse(block + " is cut off by the end of the directory (" + std::to_string(left) +
             " bytes left, its header takes 8)");
    }
    const uint32_t page = endian::read32le(table + offset);
    const uint32_t blockSize = endian::read32le(table + offset + 4);
    // Example: a size of 0x0C is a header and two entries; 0x0B or 4 is refused.
    if (blockSize < kRelocationBlockHeaderSize ||
        (blockSize - kRelocationBlockHeaderSize) % kRelocationEntrySize != 0) {
      Refuse(block + " has size " + Hex(blockSize) + ", not an 8-byte header followed by 2-byte entries");
    }
    if (blockSize > left) {
      Refuse(block + " (" + Hex(blockSize) + " bytes) runs past the end of the " + where);
    }
    // Only the page is bounded here; each entry's offset within it is checked with its field width
    // below.
    if (page >= sizeOfImage_) {
      Refuse(block + " fixes up page RVA " + Hex(page) + ", outside the image (SizeOfImage " +
             Hex(sizeOfImage_) + ")");
    }
    for (uint64_t entry = offset + kRelocationBlockHeaderSize; entry < offset + blockSize;
         entry += kRelocationEntrySize) {
      const uint16_t value = endian::read16le(table + entry);
      const auto type = static_cast<uint8_t>(value >> 12);
      // Example: page 0x3000 and value 0xA123 give type 10 (DIR64) at RVA 0x3123, whose 8 bytes
      // must end by SizeOfImage.
      const uint64_t rva = uint64_t{page} + (value & 0x0FFFu);
      // ABSOLUTE entries are padding that patch nothing, so their RVA is not bounded; unknown
      // types must have at least one byte in the image.
      if (type != kRelocationAbsolute && rva + FieldWidth(type) > sizeOfImage_) {
        Refuse("base relocation " + RelocationTypeName(type) + " at RVA " + Hex(rva) + " (in the " + block +
               ") patches bytes outside the image (SizeOfImage " + Hex(sizeOfImage_) + ")");
      }
      // Every entry is kept, ABSOLUTE and unknown types included; Relocate decides which ones it
      // applies.
      relocations_.push_back({static_cast<uint32_t>(rva), type});
    }
    offset += blockSize;
  }
}

DataDirectoryEntry PeImage::DataDirectory(uint32_t index) const {
  // Indexes at or past the declared count give {0, 0}, which Present() reports as absent.
  return index < directories_.size() ? directories_[index] : DataDirectoryEntry{};
}

const Section *PeImage::SectionContaining(uint32_t rva, uint32_t size) const {
  for (const Section &section : sections_) {
    // The first section in table order whose memory range holds all size bytes wins. The 64-bit
    // sum keeps an rva near 2^32 from wrapping.
    if (rva >= section.virtualAddress &&
        uint64_t{rva} + size <= uint64_t{section.virtualAddress} + section.MemorySize()) {
      return &section;
    }
  }
  return nullptr;
}

std::vector<uint8_t> PeImage::Layout() const {
  // The checks made when the image was read keep every copy inside both vectors.
  std::vector<uint8_t> layout(sizeOfImage_, 0);
  // Headers first; ReadHeaders proved SizeOfHeaders fits both the file and SizeOfImage.
  std::memcpy(layout.data(), bytes_.data(), sizeOfHeaders_);
  for (const Section &section : sections_) {
    // Sections start at or after the headers' end, so no copy overwrites them. Bytes past
    // FileBackedSize stay zero, and a section with no file-backed bytes is skipped.
    if (section.FileBackedSize() != 0) {
      std::memcpy(layout.data() + section.virtualAddress, bytes_.data() + section.pointerToRawData,
                  section.FileBackedSize());
    }
  }
  return layout;
}

void PeImage::Relocate(std::vector<uint8_t> &layout, uint64_t newBase) const {
  if (layout.size() != sizeOfImage_) {
    Refuse("cannot relocate a layout of " + std::to_string(layout.size()) +
           " bytes: the image is SizeOfImage " + Hex(sizeOfImage_) + " bytes");
  }
  // A PE32 image holds 32-bit addresses in its HIGHLOW fields, so a base above 4 GiB is refused.
  if (!pe32Plus_ && newBase > UINT32_MAX) {
    Refuse("cannot load at " + Hex(newBase) + ": a PE32 image has 32-bit addresses");
  }
  // Every entry is checked before any field changes, so a refused layout stays as it was.
  for (const BaseRelocation &relocation : relocations_) {
    if (relocation.type == kRelocationAbsolute) {
      continue;
    }
    if (relocation.type != kRelocationDir64 && relocation.type != kRelocationHighLow) {
      Refuse("base relocation at RVA " + Hex(relocation.rva) + " is of type " +
             RelocationTypeName(relocation.type) +
             ", which is not applied (only DIR64, HIGHLOW and ABSOLUTE are)");
    }
    if (uint64_t{relocation.rva} + FieldWidth(relocation.type) > layout.size()) {
      Refuse("base relocation " + RelocationTypeName(relocation.type) + " at RVA " + Hex(relocation.rva) +
             " patches bytes outside the image (SizeOfImage " + Hex(sizeOfImage_) + ")");
    }
  }
  // Unsigned arithmetic: when newBase is below ImageBase the delta wraps, and the modular add
  // still moves each field down. Example: rebasing 0x10000 to 0x8000 gives 2^64 - 0x8000, and a
  // HIGHLOW field 0x10100 becomes 0x8100.
  const uint64_t delta = newBase - imageBase_;
  for (const BaseRelocation &relocation : relocations_) {
    uint8_t *field = layout.data() + relocation.rva;
    // Only DIR64 and HIGHLOW fields change; ABSOLUTE entries fall through both branches untouched.
    if (relocation.type == kRelocationDir64) {
      endian::write64le(field, endian::read64le(field) + delta);
    } else if (relocation.type == kRelocationHighLow) {
      endian::write32le(field, static_cast<uint32_t>(endian::read32le(field) + delta));
    }
  }
}

} // namespace pecoff
