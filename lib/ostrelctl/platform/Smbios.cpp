/*
 * Parses the SMBIOS entry point and structure table as raw bytes held in string_views. Structures
 * walks the table once, and SystemUuid and HasIpmiDevice search what it returns. EntryPointVersion
 * and UuidFromText work as a pair: the version they get from the entry point tells whether a UUID
 * printed by the kernel must have its first three fields byte-swapped back into table order. Byte
 * indexes into the data only after a size check has shown the offset is in range.
 */
#include "ostrelctl/platform/Smbios.h"

#include <algorithm>

#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Hardware::Smbios {
namespace {

using Halvo::Hardware::Uuid;

const std::uint8_t kSystemType = 1;
const std::uint8_t kIpmiDeviceType = 38;
const std::uint8_t kEndOfTableType = 127;
const std::size_t kHeaderSize = 4;  // type, length, handle
const std::size_t kUuidOffset = 8;

// Going through uint8_t stops bytes of 0x80 and above from sign-extending where char is signed.
std::uint8_t Byte(std::string_view data, std::size_t offset) { return static_cast<std::uint8_t>(data[offset]); }

}  // namespace

std::optional<std::uint16_t> EntryPointVersion(std::string_view entryPoint) {
  auto version = [&](std::size_t majorOffset) -> std::optional<std::uint16_t> {
    // For "_SM_" the major byte is at 6 and the minor at 7, so at least 8 bytes are needed; bytes
    // 02 07 give 0x0207.
    if (entryPoint.size() <= majorOffset + 1) return std::nullopt;
    return static_cast<std::uint16_t>(Byte(entryPoint, majorOffset) << 8 | Byte(entryPoint, majorOffset + 1));
  };
  if (entryPoint.starts_with("_SM3_")) return version(7);
  if (entryPoint.starts_with("_SM_")) return version(6);
  // The legacy entry point of tables before 2.1: one BCD byte, 0x20 for 2.0.
  if (entryPoint.starts_with("_DMI_") && entryPoint.size() > 14) {
    const std::uint8_t bcd = Byte(entryPoint, 14);
    // 0x20 gives major 2 and minor 0, so 0x0200, which is below kLittleEndianUuidVersion.
    return static_cast<std::uint16_t>((bcd >> 4) << 8 | (bcd & 0x0f));
  }
  return std::nullopt;
}

std::vector<Structure> Structures(std::string_view table) {
  std::vector<Structure> structures;
  std::size_t offset = 0;
  // offset only moves to just past a double NUL that was found inside the table, so it never
  // exceeds table.size() and the subtraction cannot wrap.
  while (table.size() - offset >= kHeaderSize) {
    const std::uint8_t type = Byte(table, offset);
    const std::uint8_t length = Byte(table, offset + 1);
    // The length must cover the 4-byte header and fit in what is left; type 127 ends the walk even
    // when more bytes follow it.
    if (type == kEndOfTableType || length < kHeaderSize || length > table.size() - offset) break;
    // The string set follows the formatted area and ends with two NULs.
    const std::size_t stringsEnd = table.find(std::string_view("\0\0", 2), offset + length);
    if (stringsEnd == std::string_view::npos) break;
    structures.push_back({type, table.substr(offset, length)});
    offset = stringsEnd + 2;
  }
  return structures;
}

std::optional<Uuid> SystemUuid(std::string_view table) {
  for (const Structure &structure : Structures(table)) {
    if (structure.type != kSystemType) continue;
    // The UUID takes bytes 8 to 23, so the area needs at least 24; a shorter type-1 structure ends
    // the search with nullopt rather than trying later ones.
    if (structure.formatted.size() < kUuidOffset + Uuid().size()) return std::nullopt;
    Uuid uuid;
    std::copy_n(structure.formatted.begin() + kUuidOffset, uuid.size(), uuid.begin());
    return uuid;
  }
  return std::nullopt;
}

bool HasIpmiDevice(std::string_view table) {
  const std::vector<Structure> structures = Structures(table);
  return std::any_of(structures.begin(), structures.end(),
                     [](const Structure &structure) { return structure.type == kIpmiDeviceType; });
}

std::optional<Uuid> UuidFromText(std::string_view text, std::uint16_t version) {
  // 8-4-4-4-12 hexadecimal digits: where each byte's two digits start.
  const std::size_t kByteOffsets[] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Uuid uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const std::optional<std::uint64_t> byte = Util::ParseUnsigned(text.substr(kByteOffsets[i], 2), 16);
    if (!byte) return std::nullopt;
    uuid[i] = static_cast<std::uint8_t>(*byte);
  }
  // The kernel prints these fields big-endian from little-endian storage, so reversing bytes 0–3,
  // 4–5 and 6–7 restores table order: "008844D0" becomes D0 44 88 00.
  if (version >= kLittleEndianUuidVersion) {
    std::reverse(uuid.begin(), uuid.begin() + 4);
    std::reverse(uuid.begin() + 4, uuid.begin() + 6);
    std::reverse(uuid.begin() + 6, uuid.begin() + 8);
  }
  return uuid;
}

}  // namespace OstrelCtl::Hardware::Smbios
