/*
 * Builds and reads firmware volumes in the FFS2 layout the board's flash uses. Building works from
 * the inside out. AddSection lays out typed sections, BuildFile gathers a module's sections, and
 * WithHeader puts the checksummed file header in front. BuildVolume or BuildBootBlock then place
 * files, with pad files between them, into an erased volume from EmptyVolume. Reading reverses
 * this: FindVolumes scans flash for the signature at block steps, and ReadVolume checks the header
 * and walks the files and their sections, recording a fault on a damaged file rather than stopping
 * where it can. DependencyExpression writes the program that DependenciesMet evaluates.
 */
#include "Flash/FirmwareVolume.h"

#include <algorithm>
#include <cstring>

#include "GuidText.h"
#include "LittleEndian.h"
#include "Text.h"
#include "Utf.h"

namespace board::flash {

namespace {

// The file system of the volumes: FFS2 (files below 16 MiB).
constexpr EFI_GUID kFileSystem2 = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr uint32_t kSignature = 0x4856465F; // "_FVH"
// The file that ends the volume at the top of the address space, holding the reset vector.
constexpr EFI_GUID kVolumeTopFile = {
    0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};

// Volume attributes: readable, read enabled, sticky writes, memory-mapped, erase
// polarity 1 (erased bytes read 0xFF), aligned to its 4 KiB blocks.
constexpr uint32_t kVolumeAttributes =
    0x00000002 | 0x00000004 | 0x00000200 | 0x00000400 | 0x00000800 | 0x000C0000;
constexpr uint32_t kErasePolarity = 0x00000800;

// File attributes: a checksum over the data; the data alignment in bits 3 to 5.
constexpr uint8_t kFileChecksum = 0x40;
// The state of a complete file (construction, header valid, data valid), stored
// inverted because erased flash reads 1.
constexpr uint8_t kCompleteState = static_cast<uint8_t>(~0x07);
// Stored in place of a data checksum when the checksum attribute is off; ReadVolume then requires
// exactly this byte.
constexpr uint8_t kNoFileChecksum = 0xAA;

// The alignments a file's data-alignment attribute can state, by its value.
constexpr uint32_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// Rounds up to a multiple of a non-zero alignment: (13, 8) gives 16 and (16, 8) stays 16.
size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

void Put(std::vector<uint8_t> &bytes, size_t at, uint64_t value, size_t size) {
  StoreLittleEndian(bytes.data() + at, value, size);
}

uint64_t Get(std::span<const uint8_t> bytes, size_t at, size_t size) {
  return LoadLittleEndian(bytes.data() + at, size);
}

void PutGuid(std::vector<uint8_t> &bytes, size_t at, const EFI_GUID &guid) {
  std::memcpy(bytes.data() + at, &guid, sizeof(guid));
}

EFI_GUID GetGuid(std::span<const uint8_t> bytes, size_t at) {
  EFI_GUID guid;
  std::memcpy(&guid, bytes.data() + at, sizeof(guid));
  return guid;
}

// Appends a section (header and data), then pads to the next 4-byte boundary.
void AddSection(std::vector<uint8_t> &data, uint8_t type, std::span<const uint8_t> payload) {
  const size_t at = data.size();
  data.resize(at + kSectionHeaderSize + payload.size());
  // The first three bytes hold the section's whole size, header included, little-endian; the
  // fourth holds its type.
  Put(data, at, kSectionHeaderSize + payload.size(), 3);
  data[at + 3] = type;
  std::copy(payload.begin(), payload.end(),
            data.begin() + static_cast<std::ptrdiff_t>(at + kSectionHeaderSize));
  // The padding is zero and belongs to no section; readers step to the next 4-byte boundary the
  // same way.
  data.resize(AlignUp(data.size(), 4), 0);
}

// Each byte becomes one 16-bit unit with a zero high byte, followed by a 16-bit zero: "1.0" gives
// 8 bytes.
std::vector<uint8_t> Utf16Z(const std::string &text) {
  std::vector<uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A file's header in front of its data: checksums over the header (state and the data
// checksum counted as zero) and over the data.
std::vector<uint8_t> WithHeader(const EFI_GUID &guid, uint8_t type, uint8_t attributes,
                                const std::vector<uint8_t> &data) {
  const size_t size = kFileHeaderSize + data.size();
  // The header's size field holds 24 bits, so a file of 1 << 24 bytes or more cannot be described.
  if (size >= (1u << 24)) {
    throw FlashError("a file of " + std::to_string(size) + " bytes is too large for a 24-bit size");
  }
  std::vector<uint8_t> file(kFileHeaderSize);
  PutGuid(file, 0, guid);
  file[18] = type;
  file[19] = attributes;
  Put(file, 20, size, 3);
  // The header checksum is taken while byte 17 and the state at 23 are still zero, so the header
  // sums to zero with those two counted as zero, which is how ReadVolume checks it.
  file[16] = static_cast<uint8_t>(0 - Sum8(file));
  // With the checksum attribute, this byte makes the data plus itself sum to zero; without it, the
  // fixed kNoFileChecksum value is stored.
  file[17] = (attributes & kFileChecksum) != 0 ? static_cast<uint8_t>(0 - Sum8(data)) : kNoFileChecksum;
  file[23] = kCompleteState;
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

} // namespace

// The 8-bit sum wraps: 0xF0 and 0x20 give 0x10.
uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  return sum;
}

// Builds a postfix program requiring every GUID. For A, B and C it is PUSH A, PUSH B, AND, PUSH C,
// AND, END; with no GUIDs it is TRUE, END.
std::vector<uint8_t> DependencyExpression(std::span<const EFI_GUID> all) {
  std::vector<uint8_t> program;
  if (all.empty()) {
    program.push_back(kDepexTrue);
  }
  for (size_t index = 0; index < all.size(); index++) {
    program.push_back(kDepexPush);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&all[index]);
    program.insert(program.end(), bytes, bytes + sizeof(EFI_GUID));
    if (index > 0) {
      program.push_back(kDepexAnd);
    }
  }
  program.push_back(kDepexEnd);
  return program;
}

bool DependenciesMet(std::span<const uint8_t> program, const std::function<bool(const EFI_GUID &)> &installed,
                     std::string *why) {
  // waits carries a readable account of what a false value lacks, combined as the operators
  // combine their operands.
  struct Value {
    bool holds;
    std::string waits; // what a false value waits for
  };
  std::vector<Value> stack;
  auto fail = [&](const std::string &reason) {
    if (why != nullptr) {
      *why = reason;
    }
    return false;
  };
  for (size_t at = 0; at < program.size(); at++) {
    const uint8_t opcode = program[at];
    switch (opcode) {
    case kDepexPush: {
      // A PUSH needs a full GUID after its opcode; the index then skips the GUID bytes.
      if (program.size() - at - 1 < sizeof(EFI_GUID)) {
        return fail("its dependency expression is cut short");
      }
      EFI_GUID guid;
      std::memcpy(&guid, program.data() + at + 1, sizeof(guid));
      at += sizeof(guid);
      const bool holds = installed(guid);
      stack.push_back({holds, holds ? "" : GuidText(guid) + " (not installed)"});
      break;
    }
    case kDepexAnd:
    // Both operators pop two values and push one. When the result is false, two non-empty accounts
    // are joined and otherwise the one non-empty account is kept, so A and B both missing under
    // AND reads "A (not installed) and B (not installed)".
    case 0x04: { // OR
      if (stack.size() < 2) {
        return fail("its dependency expression is malformed");
      }
      const Value right = stack.back();
      stack.pop_back();
      Value &left = stack.back();
      const bool both = opcode == kDepexAnd;
      const bool holds = both ? left.holds && right.holds : left.holds || right.holds;
      std::string waits;
      if (!holds) {
        waits = !left.waits.empty() && !right.waits.empty()
                    ? left.waits + (both ? " and " : " or ") + right.waits
                    : left.waits + right.waits;
      }
      left = {holds, waits};
      break;
    }
    case 0x05: // NOT
      if (stack.empty()) {
        return fail("its dependency expression is malformed");
      }
      // The account is set before holds flips: a true value turned false waits for its operand to
      // be absent, while a false one turned true needs nothing.
      stack.back().waits = stack.back().holds ? "a PPI or protocol to be absent" : "";
      stack.back().holds = !stack.back().holds;
      break;
    case kDepexTrue:
      stack.push_back({true, ""});
      break;
    case 0x07: // FALSE
      stack.push_back({false, "nothing: it is FALSE"});
      break;
    case kDepexEnd:
      // END must leave exactly one value and be the program's last byte; anything after it makes
      // the program malformed.
      if (stack.size() != 1 || at + 1 != program.size()) {
        return fail("its dependency expression is malformed");
      }
      if (!stack.back().holds) {
        return fail("it waits for " + stack.back().waits);
      }
      return true;
    default:
      return fail("its dependency expression uses opcode " + Hex(opcode, 2) +
                  ", which this board does not schedule");
    }
  }
  // Reached when the bytes run out before an END.
  return fail("its dependency expression has no END");
}

std::vector<uint8_t> BuildFile(const ModuleFile &module, size_t *imageOffset) {
  // The data alignment the attribute states: the least one that holds the image's.
  uint8_t alignmentValue = 0;
  // Picks the first table entry at least as large as imageAlignment: 4096 gives value 5, and 0 or
  // 1 gives value 0. Above 65536 the loop stops at 7, and the check below refuses it.
  while (alignmentValue < 7 && kAlignments[alignmentValue] < module.imageAlignment) {
    alignmentValue++;
  }
  if (kAlignments[alignmentValue] < module.imageAlignment) {
    throw FlashError(module.name + ": an image aligned to " + std::to_string(module.imageAlignment) +
                     " bytes is beyond what a file can state (64 KiB)");
  }
  // Data is placed on at least 16 bytes even when the image asks for less.
  const size_t alignment = std::max<size_t>(kAlignments[alignmentValue], 16);

  std::vector<uint8_t> data;
  AddSection(data, module.type == kFilePeim ? kSectionPeiDepex : kSectionDxeDepex, module.depex);
  AddSection(data, kSectionUserInterface, Utf16Z(module.name));
  // The version section holds a 16-bit build number before its text.
  std::vector<uint8_t> version = {1, 0}; // build number 1
  const std::vector<uint8_t> versionText = Utf16Z("1.0");
  version.insert(version.end(), versionText.begin(), versionText.end());
  AddSection(data, kSectionVersion, version);
  // A raw section pads the image to its alignment within the data.
  if (const size_t misaligned = (data.size() + kSectionHeaderSize) % alignment; misaligned != 0) {
    size_t pad = alignment - misaligned;
    if (pad < kSectionHeaderSize) {
      pad += alignment;
    }
    AddSection(data, kSectionRaw, std::vector<uint8_t>(pad - kSectionHeaderSize, 0));
  }
  if (imageOffset != nullptr) {
    *imageOffset = kFileHeaderSize + data.size() + kSectionHeaderSize;
  }
  AddSection(data, kSectionPe32, module.image);
  // The chosen alignment value goes into attribute bits 3 to 5, beside the checksum flag.
  return WithHeader(module.guid, module.type, static_cast<uint8_t>(kFileChecksum | (alignmentValue << 3)),
                    data);
}

std::vector<uint8_t> BuildPadFile(size_t size) {
  // A pad file must at least hold its header, and its size must keep the next file on an 8-byte
  // boundary.
  if (size < kFileHeaderSize || size % 8 != 0) {
    throw FlashError("a pad file of " + std::to_string(size) +
                     " bytes: it takes 24 or more, a multiple of 8");
  }
  EFI_GUID name;
  // A pad file's name is all 0xFF bytes and its data is erased flash.
  std::memset(&name, 0xFF, sizeof(name));
  return WithHeader(name, kFilePad, 0, std::vector<uint8_t>(size - kFileHeaderSize, 0xFF));
}

namespace {

// An erased volume of `size` bytes with its header and extended header written.
std::vector<uint8_t> EmptyVolume(const EFI_GUID &name, size_t size) {
  // A volume takes only whole blocks, and at least one.
  if (size % kBlockSize != 0 || size < kBlockSize) {
    throw FlashError("a volume of " + Hex(size) + " bytes: it takes whole blocks of " + Hex(kBlockSize));
  }
  std::vector<uint8_t> volume(size, 0xFF);
  // The header and extended header start zeroed; the rest of the volume stays erased at 0xFF.
  std::fill(volume.begin(), volume.begin() + kVolumeHeaderSize + kVolumeExtHeaderSize, 0);
  PutGuid(volume, 16, kFileSystem2);
  Put(volume, 32, size, 8);
  Put(volume, 40, kSignature, 4);
  Put(volume, 44, kVolumeAttributes, 4);
  Put(volume, 48, kVolumeHeaderSize, 2);
  Put(volume, 52, kVolumeHeaderSize, 2); // the extended header follows the header
  volume[55] = 2;                        // revision
  Put(volume, 56, size / kBlockSize, 4);
  Put(volume, 60, kBlockSize, 4);
  // (The block map's terminating entry is the zeros at 64.)
  uint16_t sum = 0;
  // The 16-bit word sum runs while the checksum field at 50 is still zero; storing its negation
  // makes the whole header sum to zero.
  for (size_t at = 0; at < kVolumeHeaderSize; at += 2) {
    sum = static_cast<uint16_t>(sum + Get(volume, at, 2));
  }
  Put(volume, 50, static_cast<uint16_t>(0 - sum), 2);
  PutGuid(volume, kVolumeHeaderSize, name);
  Put(volume, kVolumeHeaderSize + 16, kVolumeExtHeaderSize, 4);
  return volume;
}

// Where the first file of a volume goes.
constexpr size_t kFirstFile = (kVolumeHeaderSize + kVolumeExtHeaderSize + 7) / 8 * 8;

} // namespace

std::vector<uint8_t> BuildBootBlock(const EFI_GUID &name, size_t size,
                                    std::span<const uint8_t, 16> resetVector) {
  std::vector<uint8_t> volume = EmptyVolume(name, size);
  // The volume top file: raw data whose last 16 bytes are the processor's first
  // instructions at 0xFFFFFFF0, ending exactly at the volume's end; a pad file before it.
  const std::vector<uint8_t> top =
      WithHeader(kVolumeTopFile, kFileRaw, 0, std::vector<uint8_t>(resetVector.begin(), resetVector.end()));
  // at is where the top file must start to end exactly at the volume's end; the pad from
  // kFirstFile to at must meet BuildPadFile's rules, or this throws.
  const size_t at = size - top.size();
  const std::vector<uint8_t> pad = BuildPadFile(at - kFirstFile);
  std::copy(pad.begin(), pad.end(), volume.begin() + static_cast<std::ptrdiff_t>(kFirstFile));
  std::copy(top.begin(), top.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
  return volume;
}

std::vector<uint8_t> BuildVolume(const EFI_GUID &name, uint64_t base, size_t size,
                                 const std::vector<ModuleFile> &files) {
  std::vector<uint8_t> volume = EmptyVolume(name, size);
  size_t at = kFirstFile;
  auto place = [&](const std::vector<uint8_t> &file, const std::string &what) {
    // A file must fit in the bytes left from at; after each file, at moves to the next 8-byte
    // boundary.
    if (file.size() > size - at) {
      throw FlashError(what + " (" + std::to_string(file.size()) + " bytes) does not fit the volume at " +
                       Hex(base) + " (" + Hex(size) + " bytes; " + std::to_string(size - at) + " left)");
    }
    std::copy(file.begin(), file.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
    at = AlignUp(at + file.size(), 8);
  };
  for (const ModuleFile &module : files) {
    size_t imageOffset = 0;
    const std::vector<uint8_t> file = BuildFile(module, &imageOffset);
    if (module.imageAddress) {
      // The file goes where its image lands at the address it must run at, after a pad
      // file that fills the space before it.
      const uint64_t first = base + at + imageOffset;
      const uint64_t want = *module.imageAddress;
      // The gap must be zero, or a valid pad file at least a file header long and a multiple of 8,
      // and the address must lie in the volume. Take base 0xFFF00000, at 0x48, imageOffset 0x60
      // and want 0xFFF00100. Then first is 0xFFF000A8 and the gap of 0x58 becomes a pad file at
      // 0x48. The file follows at 0xA0, with its image at 0x100.
      if (want < first || (want - first != 0 && want - first < kFileHeaderSize) || (want - first) % 8 != 0 ||
          want - base > size) {
        throw FlashError(module.name + ": its image must lie at " + Hex(want) + ", but the volume at " +
                         Hex(base) + " can place it at " + Hex(first) +
                         (want < first ? " at the earliest"
                                       : " and not there (a pad file is 24 bytes or more, "
                                         "in steps of 8)"));
      }
      if (want != first) {
        place(BuildPadFile(want - first), "the pad before " + module.name);
      }
    } else {
      // The file's data lies at the alignment its attribute states.
      const size_t alignment = std::max<size_t>(16, [&] {
        // The alignment is read back from the attribute bits BuildFile wrote.
        uint8_t value = (file[19] >> 3) & 7;
        return kAlignments[value];
      }());
      size_t dataAt = AlignUp(at + kFileHeaderSize, alignment);
      // The file header sits just before its data. A gap between at and that header that is
      // non-zero but shorter than a file header cannot hold a pad file, so the data moves one
      // alignment further.
      while (dataAt - kFileHeaderSize != at && dataAt - kFileHeaderSize - at < kFileHeaderSize) {
        dataAt += alignment;
      }
      if (dataAt - kFileHeaderSize != at) {
        place(BuildPadFile(dataAt - kFileHeaderSize - at), "the pad before " + module.name);
      }
    }
    place(file, module.name);
  }
  return volume;
}

const Section *File::Find(uint8_t sectionType) const {
  for (const Section &section : sections) {
    if (section.type == sectionType) {
      return &section;
    }
  }
  return nullptr;
}

std::string File::Name() const {
  // A file with no user-interface section has the empty name.
  const Section *ui = Find(kSectionUserInterface);
  if (ui == nullptr) {
    return "";
  }
  std::u16string text;
  // The text is read as 16-bit little-endian units up to the first zero unit or the section's end;
  // an odd trailing byte is ignored.
  for (size_t at = 0; at + 1 < ui->data.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(ui->data[at] | (ui->data[at + 1] << 8));
    if (c == 0) {
      break;
    }
    text += c;
  }
  return Utf8(text);
}

Volume ReadVolume(std::span<const uint8_t> bytes) {
  // refuse always throws, and its Volume return type lets each check read as a return; FindVolumes
  // strips the "volume: " prefix it adds.
  auto refuse = [](const std::string &fault) -> Volume { throw FlashError("volume: " + fault); };
  if (bytes.size() < 64) {
    return refuse(std::to_string(bytes.size()) + " bytes, too few for a volume header");
  }
  if (Get(bytes, 40, 4) != kSignature) {
    return refuse("no _FVH signature at offset 0x28");
  }
  Volume volume;
  volume.fileSystem = GetGuid(bytes, 16);
  volume.length = Get(bytes, 32, 8);
  volume.attributes = static_cast<uint32_t>(Get(bytes, 44, 4));
  const size_t headerLength = Get(bytes, 48, 2);
  const size_t extOffset = Get(bytes, 52, 2);
  // The stated length must fit in the bytes given and hold a minimal header; the checks after this
  // read only within it.
  if (volume.length > bytes.size() || volume.length < 64) {
    return refuse("length " + Hex(volume.length) + " is not within the " + Hex(bytes.size()) +
                  " bytes given");
  }
  if (headerLength < 64 || headerLength > volume.length || headerLength % 2 != 0) {
    return refuse("header length " + Hex(headerLength) + " is not a header's");
  }
  uint16_t sum = 0;
  // A correct header sums to zero as 16-bit words, checksum field included.
  for (size_t at = 0; at < headerLength; at += 2) {
    sum = static_cast<uint16_t>(sum + Get(bytes, at, 2));
  }
  if (sum != 0) {
    return refuse("header checksum is wrong (the header's 16-bit sum is " + Hex(sum, 4) + ", not 0)");
  }
  if (bytes[55] != 2) {
    return refuse("revision " + std::to_string(bytes[55]) + ", not 2");
  }
  uint64_t blocks = 0;
  size_t entry = 56;
  // Block-map entries of count and length start at 56. The map must end with a zero entry inside
  // the header and cover exactly the volume's length, so a 0x10000 volume has 0x10 blocks of
  // 0x1000.
  for (; entry + 8 <= headerLength; entry += 8) {
    const uint64_t count = Get(bytes, entry, 4), length = Get(bytes, entry + 4, 4);
    if (count == 0 && length == 0) {
      break;
    }
    blocks += count * length;
  }
  if (entry + 8 > headerLength || blocks != volume.length) {
    return refuse("block map covers " + Hex(blocks) + " bytes, not the volume's " + Hex(volume.length));
  }
  if (!SameGuid(volume.fileSystem, kFileSystem2)) {
    return refuse("file system " + GuidText(volume.fileSystem) + " is not FFS2");
  }
  if ((volume.attributes & kErasePolarity) == 0) {
    return refuse("erase polarity 0: erased flash of this board reads 0xFF");
  }
  // Files start at the 8-byte boundary after the header, or after the extended header when one is
  // named.
  size_t at = AlignUp(headerLength, 8);
  if (extOffset != 0) {
    if (extOffset < headerLength || extOffset + kVolumeExtHeaderSize > volume.length) {
      return refuse("extended header at " + Hex(extOffset) + " lies outside the volume's data");
    }
    volume.name = GetGuid(bytes, extOffset);
    const size_t extSize = Get(bytes, extOffset + 16, 4);
    if (extSize < kVolumeExtHeaderSize || extOffset + extSize > volume.length) {
      return refuse("extended header of " + std::to_string(extSize) + " bytes");
    }
    at = AlignUp(extOffset + extSize, 8);
  }

  const std::span<const uint8_t> whole = bytes.first(static_cast<size_t>(volume.length));
  // Each pass reads one file header; the walk ends at the volume's end, at erased space, or at a
  // file whose size cannot be trusted.
  while (at + kFileHeaderSize <= volume.length) {
    const std::span<const uint8_t> header = whole.subspan(at, kFileHeaderSize);
    if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0xFF; })) {
      break; // erased: the free space after the last file
    }
    File file;
    file.guid = GetGuid(whole, at);
    file.type = header[18];
    file.attributes = header[19];
    file.offset = at;
    file.size = Get(whole, at + 20, 3);
    if (file.size < kFileHeaderSize || file.size > volume.length - at) {
      file.fault = "its size " + Hex(file.size) + " reaches past the volume's end";
      volume.files.push_back(file);
      break; // nothing after it can be found
    }
    // The header checksum is verified with the data-checksum byte and the state counted as zero,
    // as WithHeader computed it.
    std::vector<uint8_t> counted(header.begin(), header.end());
    counted[17] = 0;
    counted[23] = 0;
    const std::span<const uint8_t> data = whole.subspan(at + kFileHeaderSize, file.size - kFileHeaderSize);
    // Only the first fault found is kept, checked in this order: header checksum, then state, then
    // data checksum.
    if (Sum8(counted) != 0) {
      file.fault = "its header checksum is wrong";
    } else if (header[23] != kCompleteState) {
      file.fault = "its state " + Hex(header[23], 2) + " is not a complete file's (0xF8)";
    } else if ((file.attributes & kFileChecksum) != 0 ? static_cast<uint8_t>(Sum8(data) + header[17]) != 0
                                                      : header[17] != kNoFileChecksum) {
      file.fault = "its data checksum is wrong";
    }
    // A raw file's data is its own; every other file but a pad holds sections.
    if (file.fault.empty() && file.type != kFilePad && file.type != kFileRaw) {
      size_t section = 0;
      while (section + kSectionHeaderSize <= data.size()) {
        const size_t sectionSize = Get(data, section, 3);
        // A section whose size is below a section header or runs past the file's data ends the
        // parse and marks the file.
        if (sectionSize < kSectionHeaderSize || sectionSize > data.size() - section) {
          file.fault = "its section at " + Hex(at + kFileHeaderSize + section) + " is cut short";
          break;
        }
        Section found;
        found.type = data[section + 3];
        // Section offsets count from the start of the volume and point at the section's data, past
        // its header.
        found.offset = at + kFileHeaderSize + section + kSectionHeaderSize;
        found.data.assign(data.begin() + static_cast<std::ptrdiff_t>(section + kSectionHeaderSize),
                          data.begin() + static_cast<std::ptrdiff_t>(section + sectionSize));
        file.sections.push_back(std::move(found));
        section = AlignUp(section + sectionSize, 4);
      }
    }
    volume.files.push_back(std::move(file));
    // The next file starts at the 8-byte boundary after this one, matching where BuildVolume
    // places files.
    at = AlignUp(at + volume.files.back().size, 8);
  }
  return volume;
}

std::vector<std::pair<size_t, Volume>> FindVolumes(std::span<const uint8_t> flash,
                                                   std::vector<std::string> *faults) {
  std::vector<std::pair<size_t, Volume>> volumes;
  // The signature is looked for 40 bytes into each block-aligned offset.
  for (size_t at = 0; at + 64 <= flash.size();) {
    if (Get(flash, at + 40, 4) == kSignature) {
      try {
        Volume volume = ReadVolume(flash.subspan(at));
        const size_t length = static_cast<size_t>(volume.length);
        volumes.emplace_back(at, std::move(volume));
        // After a volume is read whole, the search skips to the block after its end.
        at += AlignUp(length, kBlockSize);
        continue;
      } catch (const FlashError &error) {
        // Not a volume after all: said, and the search goes on at the next block.
        if (faults != nullptr) {
          // substr(8) drops the "volume: " prefix that ReadVolume put on the message.
          faults->push_back("volume at offset " + Hex(at) +
                            " not read: " + std::string(error.what()).substr(8));
        }
      }
    }
    at += kBlockSize;
  }
  return volumes;
}

} // namespace board::flash
