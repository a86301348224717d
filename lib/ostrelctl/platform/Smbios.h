#pragma once
// Decoding of the firmware's SMBIOS data as the kernel exports it: the entry
// point (sys/firmware/dmi/tables/smbios_entry_point) and the structure table
// (sys/firmware/dmi/tables/DMI). Nothing here reads past the data given.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ostrelctl/HardwareInfo.h"

namespace OstrelCtl::Hardware::Smbios {

// major << 8 | minor (0x0207 for 2.7); nullopt for data that is no entry point.
std::optional<std::uint16_t> EntryPointVersion(std::string_view entryPoint);

// The first version that stores the UUID's first three fields little-endian.
constexpr std::uint16_t kLittleEndianUuidVersion = 0x0206;

struct Structure {
  std::uint8_t type;
  std::string_view formatted;  // the formatted area, its 4-byte header included
};

// The structures in table order, up to the end-of-table structure (type 127)
// or the first one that is malformed or cut short.
std::vector<Structure> Structures(std::string_view table);

// The UUID of the system structure (type 1) in the table's byte order; nullopt
// when there is none or it predates the UUID field.
std::optional<Halvo::Hardware::Uuid> SystemUuid(std::string_view table);

// Whether the table describes an IPMI device (type 38).
bool HasIpmiDevice(std::string_view table);

// A UUID as the kernel prints it ("008844D0-2214-DF11-B89F-F50F715B14E8")
// back in the byte order of a table of that version; nullopt for other text.
std::optional<Halvo::Hardware::Uuid> UuidFromText(std::string_view text, std::uint16_t version);

}  // namespace OstrelCtl::Hardware::Smbios
