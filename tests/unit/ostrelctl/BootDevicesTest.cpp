/*
 * Checks how boot devices are read from efivarfs files under a temporary host tree. The helpers
 * build those files byte by byte: little-endian integers, device path nodes, NUL-terminated UTF-16
 * text, load options and boot orders. The fixture starts each test from the "efi" captured host,
 * and each test rewrites or removes files before calling GetBootDevices. The last two tests call
 * the load option decoders directly on bytes built in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrelctl/bootdevice/EfiLoadOption.h"
#include "ostrelctl/platform/HardwareInfoImpl.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using Halvo::Hardware::BootDevice;
using OstrelCtl::Hardware::HardwareInfoImpl;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const std::string kEfivars = "sys/firmware/efi/efivars/";
// Appended to each variable name to form its efivarfs file name, as in "BootOrder" + kGuid.
const std::string kGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Low byte first: Le16(0x1234) gives the bytes 0x34 then 0x12.
std::string Le16(std::uint16_t value) { return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

std::string Le32(std::uint32_t value) {
  // The low half goes first, so Le32(0x00010002) gives 02 00 01 00.
  return Le16(static_cast<std::uint16_t>(value)) + Le16(static_cast<std::uint16_t>(value >> 16));
}

// The length field counts the 4-byte header as well: a 38-byte body gives a length of 42.
std::string Node(std::uint8_t type, std::uint8_t subType, const std::string &body = "") {
  return std::string{static_cast<char>(type), static_cast<char>(subType)} +
         Le16(static_cast<std::uint16_t>(4 + body.size())) + body;
}

// The node with which every device path built here is terminated.
const std::string kEnd = Node(0x7f, 0xff);

std::string Utf16(const std::u16string &text) {
  std::string bytes;
  for (const char16_t unit : text) bytes += Le16(unit);
  // The trailing zero unit is the terminator the decoder needs: u"A" gives the four bytes 'A', 0,
  // 0, 0.
  return bytes + Le16(0);
}

// An efivarfs file of a load option: variable attributes, then the option.
std::string LoadOptionFile(std::uint32_t attributes, const std::u16string &description, const std::string &path) {
  // The byte layout is 4 bytes of variable attributes, 4 of option attributes, 2 of path length,
  // the description, then the path. The path length is path.size() and does not include the
  // description.
  return Le32(7) + Le32(attributes) + Le16(static_cast<std::uint16_t>(path.size())) + Utf16(description) + path;
}

std::string BootOrderFile(const std::vector<std::uint16_t> &order) {
  // The leading 4 bytes are the variable attributes, and each option number after them takes 2
  // bytes.
  std::string file = Le32(7);
  for (const std::uint16_t number : order) file += Le16(number);
  return file;
}

// A flattened BootDevice whose type is held as its name, so that whole lists compare with == and
// read clearly when a check fails.
struct Row {
  std::uint32_t id;
  std::string description;
  std::uint32_t bootOrder;
  std::string type;
  bool enabled;
  bool operator==(const Row &) const = default;
};

// gtest calls this to print a Row in a failure message.
void PrintTo(const Row &row, std::ostream *out) {
  *out << row.id << " \"" << row.description << "\" order " << row.bootOrder << " " << row.type
       << (row.enabled ? " on" : " off");
}

std::vector<Row> Rows(const std::vector<BootDevice> &devices) {
  std::vector<Row> rows;
  for (const BootDevice &device : devices)
    rows.push_back(
        {device.id, device.description, device.bootOrder, BootDevice::BootNames.at(device.type), device.enabled});
  return rows;
}

class BootDevicesTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("efi");
  // Declared after host_, so the tree exists before the host root points at it, and the tree
  // outlives that setting.
  ScopedHost setting_{host_.Path()};
};

// Boot0000-0002 and BootOrder are a real machine's; 0003, 0004 and 000A are
// outside its order, which the firmware never tries: place 0.
TEST_F(BootDevicesTest, ListsTheOrderFirstThenTheOtherOptionsByNumber) {
  // The options in BootOrder come first, in order, with places counting from 1. The options
  // outside it follow by number, each with place 0.
  EXPECT_EQ(Rows(HardwareInfoImpl().GetBootDevices()), (std::vector<Row>{
                                                           {0, "Linux-Firmware-Updater", 1, "hard disk", true},
                                                           {1, "Fedora", 2, "hard disk", true},
                                                           {2, "Windows Boot Manager", 3, "hard disk", true},
                                                           {3, "UEFI PXEv4 (MAC:525400123456)", 0, "network", false},
                                                           {4, "EFI Internal Shell", 0, "EFI shell", true},
                                                           {10, "Vendor Recovery", 0, "other", true},
                                                       }));
}

TEST_F(BootDevicesTest, AnOptionCountsAtItsFirstPlaceInTheOrderAndMissingOnesArePassedOver) {
  // This order holds a duplicate (0x000a twice) and a missing option (0x0007).
  host_.Write(kEfivars + "BootOrder" + kGuid, BootOrderFile({0x000a, 0x0002, 0x0007, 0x000a, 0x0000}));
  std::vector<std::uint32_t> ids, order;
  for (const BootDevice &device : HardwareInfoImpl().GetBootDevices()) {
    ids.push_back(device.id);
    order.push_back(device.bootOrder);
  }
  // Option 7 takes no place and the second 0x000a is ignored, so 10, 2 and 0 get places 1 to 3.
  // Options 1, 3 and 4 follow by number with place 0.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{10, 2, 0, 1, 3, 4}));
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 0, 0, 0}));

  std::filesystem::remove(host_.Path() / (kEfivars + "BootOrder" + kGuid));
  const std::vector<BootDevice> unordered = HardwareInfoImpl().GetBootDevices();
  // With no BootOrder, every option gets place 0 and the list is sorted by number alone.
  EXPECT_EQ(unordered.front().id, 0u);
  EXPECT_TRUE(
      std::all_of(unordered.begin(), unordered.end(), [](const BootDevice &each) { return each.bootOrder == 0; }));
}

// Option numbers are upper-case hexadecimal: Boot000a and Boot00G1 are other
// variables, whatever they hold.
TEST_F(BootDevicesTest, OnlyUpperCaseHexadecimalNamesAreOptions) {
  const std::string option = LoadOptionFile(1, u"Stray", Node(4, 1, std::string(38, '\0')) + kEnd);
  for (const char *name : {"Boot000a", "Boot00G1"}) host_.Write(kEfivars + name + kGuid, option);
  // The fixture's own Boot000A is removed, so option 10 can only come back through one of the two
  // stray names.
  std::filesystem::remove(host_.Path() / (kEfivars + "Boot000A" + kGuid));
  std::vector<std::uint32_t> ids;
  for (const BootDevice &device : HardwareInfoImpl().GetBootDevices()) ids.push_back(device.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(BootDevicesTest, TellsHostsWithoutEfiVariablesFromHostsWithoutOptions) {
  std::filesystem::remove_all(host_.Path() / kEfivars);
  // With /sys/firmware/efi present but efivars missing, the host counts as EFI without its
  // variables.
  host_.Write("sys/firmware/efi/fw_platform_size", "64\n");
  EXPECT_EQ(HalvoMessageOf([] { HardwareInfoImpl().GetBootDevices(); }),
            "The EFI variables are not available (efivarfs is not mounted on /sys/firmware/efi/efivars)");
  std::filesystem::create_directories(host_.Path() / kEfivars);
  // An empty efivars directory is no error: the host simply has no options.
  EXPECT_TRUE(HardwareInfoImpl().GetBootDevices().empty());

  // An empty tree has no /sys/firmware/efi at all.
  const TempTree bios;
  ScopedHost setting(bios.Path());
  EXPECT_EQ(HalvoMessageOf([] { HardwareInfoImpl().GetBootDevices(); }),
            "This host did not start from EFI firmware (no /sys/firmware/efi)");
}

TEST_F(BootDevicesTest, ContentThatIsCutShortOrMalformedIsAnErrorNamingTheVariable) {
  const std::string option = kEfivars + "Boot0005" + kGuid;
  const std::string disk = Node(4, 1, std::string(38, '\0')) + kEnd;
  const std::string full = LoadOptionFile(1, u"Disk", disk);
  // These cases go as follows. An empty file lacks the 4 attribute bytes. The 9-byte file leaves 5
  // bytes after them, too few for the 6-byte option header. Cutting at 14 bytes keeps "Di" without
  // its terminator. Dropping the last byte cuts into the end node. The second node declares a
  // length of 2, shorter than its own 4-byte header. The last path is never terminated.
  const std::pair<std::string, std::string> cases[] = {
      {"", "the variable is cut short"},
      {Le32(7) + Le32(1) + "\x02", "the load option is cut short"},
      {full.substr(0, 14), "the description is cut short"},
      {full.substr(0, full.size() - 1), "the device path is cut short"},
      {LoadOptionFile(1, u"Disk", Node(4, 1) + Node(4, 4).substr(0, 2) + Le16(2)),
       "a device path node does not fit in the device path"},
      {LoadOptionFile(1, u"Disk", Node(4, 1, std::string(38, '\0'))), "the device path has no end"},
  };
  for (const auto &[content, reason] : cases) {
    host_.Write(option, content);
    EXPECT_EQ(HalvoMessageOf([] { HardwareInfoImpl().GetBootDevices(); }), "Cannot read /" + option + ": " + reason);
  }
  host_.Write(option, full);
  // This file has 7 bytes: after the 4 attribute bytes, 3 remain, which cannot form 2-byte
  // entries.
  host_.Write(kEfivars + "BootOrder" + kGuid, BootOrderFile({0}) + "\x01");
  EXPECT_EQ(HalvoMessageOf([] { HardwareInfoImpl().GetBootDevices(); }),
            "Cannot read /" + kEfivars + "BootOrder" + kGuid + ": the boot order has an odd number of bytes");
}

// Each description is decoded from UTF-16 to UTF-8. A surrogate pair becomes one 4-byte character,
// and an unpaired surrogate becomes U+FFFD (EF BF BD).
TEST(LoadOption, DecodesTheDescriptionFromUtf16) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Ubuntu", "Ubuntu"},
      {u"Festplatte \u00fc \u20ac", "Festplatte \xc3\xbc \xe2\x82\xac"},
      {u"\U0001F4BE", "\xf0\x9f\x92\xbe"},  // a surrogate pair
      {u"a\xd800z", "a\xef\xbf\xbdz"},      // an unpaired surrogate
      {u"", ""},
  };
  for (const auto &[description, utf8] : cases)
    EXPECT_EQ(OstrelCtl::Hardware::Efi::DecodeLoadOption(LoadOptionFile(1, description, kEnd), "f").description, utf8);
}

// The type comes from the nodes a path contains. A path with no nodes, or only an end node, is
// "unknown"; nodes that match no rule give "other". The last case shows that an end-of-instance
// node ends what is looked at.
TEST(LoadOption, NamesTheTypeByWhatThePathBootsFrom) {
  const std::string pci = Node(2, 1, Le32(0x0a0341d0) + Le32(0)) + Node(1, 1, Le16(0x1f00));
  const std::string disk = Node(4, 1, std::string(38, '\0'));
  const std::string file = Node(4, 4, Utf16(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  const std::string mac = Node(3, 11, std::string(33, '\0'));
  const std::string shellGuid("\x83\xa5\x04\x7c\x3e\x9e\x1c\x4f\xad\x65\xe0\x52\x68\xd0\xb4\xd1", 16);
  const std::pair<std::string, std::string> cases[] = {
      {"", "unknown"},
      {kEnd, "unknown"},
      {Node(2, 1, Le32(0x060441d0) + Le32(0)) + kEnd, "floppy"},
      {pci + Node(3, 18, std::string(6, '\0')) + disk + file + kEnd, "hard disk"},
      {pci + Node(4, 2, std::string(20, '\0')) + kEnd, "CD/DVD"},
      {pci + Node(3, 5, Le16(1)) + disk + file + kEnd, "USB"},
      {pci + Node(3, 5, Le16(1)) + mac + Node(3, 12, std::string(23, '\0')) + kEnd, "network"},
      {pci + mac + Node(3, 24, "http://boot/x.efi") + kEnd, "network"},
      {pci + Node(3, 23, std::string(12, '\0')) + disk + file + kEnd, "NVMe"},
      {pci + Node(3, 29, std::string(1, '\0')) + disk + kEnd, "SD/eMMC"},
      {Node(4, 7, std::string(16, '\x11')) + Node(4, 6, std::string(16, '\x22')) + kEnd, "firmware application"},
      {Node(4, 7, std::string(16, '\x11')) + Node(4, 6, shellGuid) + kEnd, "EFI shell"},
      {Node(5, 1, Le16(3) + Le16(0) + std::string(1, '\0')) + kEnd, "CD/DVD"},
      {Node(5, 1, Le16(0x80) + Le16(0) + std::string(1, '\0')) + kEnd, "legacy BIOS device"},
      {pci + kEnd, "other"},
      {Node(1, 4, std::string(16, '\x33')) + kEnd, "other"},
      {Node(0x42, 1) + kEnd, "other"},
      // Only the first instance is what the firmware boots.
      {disk + Node(0x7f, 0x01) + mac + kEnd, "hard disk"},
  };
  for (const auto &[path, type] : cases)
    EXPECT_EQ(BootDevice::BootNames.at(OstrelCtl::Hardware::Efi::DevicePathType(path, "f")), type) << type;
}

}  // namespace
