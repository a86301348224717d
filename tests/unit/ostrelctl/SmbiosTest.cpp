/*
 * Exercises the SMBIOS table walker and lookups over tables built by SmbiosTable. Each table is
 * copied into a heap buffer of exactly its size, so any read past the end is caught. Structures
 * yields the structures in order and stops at the end-of-table type 127, or at the first one whose
 * header, length or string set does not fit. SystemUuid and HasIpmiDevice look for types 1 and 38.
 * EntryPointVersion reads the version from three entry-point formats, and UuidFromText turns the
 * kernel's UUID text back into table byte order, which depends on the SMBIOS version.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ostrelctl/platform/Smbios.h"
#include "support/SmbiosTable.h"

namespace {

using Halvo::Hardware::Uuid;
using TestSupport::SmbiosTable;
namespace Smbios = OstrelCtl::Hardware::Smbios;

// The UUID as it lies in a type 1 structure; each UUID test compares against these bytes.
const Uuid kUuid = {0x44, 0x45, 0x4c, 0x4c, 0x30, 0x00, 0x10, 0x31, 0x80, 0x52, 0xb4, 0xc0, 0x4f, 0x4b, 0x44, 0x32};

// A heap copy of exactly the given bytes: a read past the end trips the
// address sanitizer instead of finding a string's spare NUL.
class ExactBytes {
 public:
  // No terminating byte is added, so size_ marks the end of readable memory.
  explicit ExactBytes(const std::string &bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view View() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// Types of the structures that Structures reports, in table order.
std::vector<int> TypesIn(const std::string &table) {
  std::vector<int> types;
  for (const Smbios::Structure &structure : Smbios::Structures(ExactBytes(table).View()))
    types.push_back(structure.type);
  return types;
}

TEST(Smbios, WalksStructuresUpToTheEndOfTable) {
  const std::string table = SmbiosTable()
                                .Add(0, std::string(14, '\1'), {"Firmware Maker", "1.0.30"})
                                .AddSystem(kUuid)
                                .Add(38, std::string(12, '\0'))
                                .Add(127, "")
                                .Add(3, std::string(5, '\0'))
                                .Bytes();
  // The type 3 structure after end-of-table 127 is not reported.
  EXPECT_EQ(TypesIn(table), (std::vector<int>{0, 1, 38}));
}

TEST(Smbios, StopsAtTheFirstStructureThatIsCutShortOrMalformed) {
  // Size of the type 0 structure alone, which is the offset where the system structure starts in
  // whole.
  const std::size_t systemStart = SmbiosTable().Add(0, "\1", {"Maker"}).Bytes().size();
  const std::string whole = SmbiosTable().Add(0, "\1", {"Maker"}).AddSystem(kUuid).Bytes();
  std::string shortLength = whole;
  // Byte 1 of a structure is its length; 3 is below the four-byte header of type, length and
  // handle.
  shortLength[systemStart + 1] = 3;
  std::string overlong = whole;
  // A length of 255 reaches past the end of this table.
  overlong[systemStart + 1] = static_cast<char>(0xff);

  // Every damaged case still yields the intact type 0 structure that comes before the damage.
  const std::pair<std::string, std::vector<int>> cases[] = {
      {"", {}},
      {whole, {0, 1}},
      {whole.substr(0, whole.size() - 1), {0}},  // string set without its final NUL
      {whole.substr(0, systemStart + 10), {0}},  // inside the formatted area
      {whole.substr(0, systemStart + 3), {0}},   // inside the header
      {shortLength, {0}},                        // length below the header's
      {overlong, {0}},                           // length beyond the table
  };
  for (const auto &[table, types] : cases) EXPECT_EQ(TypesIn(table), types) << table.size() << " bytes";
}

TEST(Smbios, FindsTheSystemUuidAndIpmiDevice) {
  const std::string system = SmbiosTable().AddSystem(kUuid).Bytes();
  EXPECT_EQ(Smbios::SystemUuid(ExactBytes(system).View()), kUuid);
  EXPECT_FALSE(Smbios::HasIpmiDevice(ExactBytes(system).View()));

  // SMBIOS 2.0 system structures end before the UUID.
  const std::string old = SmbiosTable().Add(1, std::string("\1\2\0\0", 4), {"Maker", "Model"}).Bytes();
  // This type 1 structure's formatted area is too short to hold a UUID.
  EXPECT_EQ(Smbios::SystemUuid(ExactBytes(old).View()), std::nullopt);

  // There is no type 1 structure, so no UUID, but a type 38 IPMI device is present.
  const std::string ipmi = SmbiosTable().Add(0, "").Add(38, std::string(12, '\0')).Bytes();
  EXPECT_EQ(Smbios::SystemUuid(ExactBytes(ipmi).View()), std::nullopt);
  EXPECT_TRUE(Smbios::HasIpmiDevice(ExactBytes(ipmi).View()));
}

TEST(Smbios, ReadsTheVersionOfEachKindOfEntryPoint) {
  // Versions come from the major and minor bytes: offsets 6 and 7 for _SM_, offsets 7 and 8 for
  // _SM3_, and for _DMI_ the byte at offset 14, whose hex digits 2 and 1 give 0x0201.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {std::string("_SM_\x95\x1f\x02\x07", 8) + std::string(23, '\0'), 0x0207},
      {std::string("_SM3_\x9e\x18\x03\x02\x00", 10) + std::string(14, '\0'), 0x0302},
      {std::string("_DMI_\x00\x00\x00\x00\x00\x00\x00\x00\x00\x21", 15), 0x0201},
      {"_SM_\x95\x1f\x02", std::nullopt},  // cut before the minor version
      {"_SM3_\x9e\x18", std::nullopt},
      {"garbage of 31 bytes, no anchor.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[entryPoint, version] : cases)
    EXPECT_EQ(Smbios::EntryPointVersion(ExactBytes(entryPoint).View()), version) << entryPoint;
}

TEST(Smbios, TurnsTheKernelsUuidTextBackIntoTableOrder) {
  // From 2.6 on the kernel prints the first three fields byte-swapped.
  EXPECT_EQ(Smbios::UuidFromText("4C4C4544-0030-3110-8052-B4C04F4B4432", 0x0206), kUuid);
  // Hex digits are accepted in either case.
  EXPECT_EQ(Smbios::UuidFromText("4c4c4544-0030-3110-8052-b4c04f4b4432", 0x0300), kUuid);
  // Before 2.6 the text is already in table order.
  EXPECT_EQ(Smbios::UuidFromText("44454C4C-3000-1031-8052-B4C04F4B4432", 0x0205), kUuid);

  // Refused in turn: empty text, one digit short, one digit too many, a space in place of a
  // hyphen, a non-hex digit, a sign, and a hyphen where a digit belongs.
  for (const char *text : {"", "4C4C4544-0030-3110-8052-B4C04F4B443", "4C4C4544-0030-3110-8052-B4C04F4B44321",
                           "4C4C4544 0030-3110-8052-B4C04F4B4432", "4C4C4544-0030-3110-8052-B4C04F4B44G2",
                           "4C4C4544-+030-3110-8052-B4C04F4B4432", "4C4C4544-0030-3110-8052--4C04F4B4432"})
    EXPECT_EQ(Smbios::UuidFromText(text, 0x0207), std::nullopt) << text;
}

}  // namespace
