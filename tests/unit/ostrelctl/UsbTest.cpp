/*
 * Tests USB listing, release to usbip-host (UnclaimUsbDevice), return to the host
 * (ClaimUsbDevice), the passthrough records and their restore, and usb.ids lookup. Each fixture
 * test runs against a copy of a sysfs tree under a temporary host root. The tests check results by
 * the files the code wrote there. Devices are named by bus:device:vendor:product in hexadecimal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ostrelctl/Usb.h"
#include "ostrelctl/usb/UsbIds.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"

namespace {

using namespace OstrelCtl::Hardware;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Relative to the host root, with no leading slash, so they join onto host_.Path().
const std::string kDevices = "sys/bus/usb/devices/";
const std::string kDrivers = "sys/bus/usb/drivers/";

// The fixture's devices: 2-1.1 (2:3:781:5567) held by the generic driver
// "usb", 2-1.2 (2:a:46d:c52b) released to usbip-host.
const char kHeldByHost[] = "2:3:781:5567";
const char kReleased[] = "2:a:46d:c52b";

// A comparable copy of UsbDeviceEntry, so whole listings can be checked with one EXPECT_EQ.
struct Row {
  int bus, device, vendorId, productId;
  std::string name;
  bool enabled, excluded;
  bool operator==(const Row &) const = default;
};

// Found by gtest through argument lookup, so a failing comparison prints rows in the device-string
// form.
void PrintTo(const Row &row, std::ostream *out) {
  *out << row.bus << ':' << row.device << ':' << std::hex << row.vendorId << ':' << row.productId << std::dec << " \""
       << row.name << '"' << (row.enabled ? " enabled" : "") << (row.excluded ? " excluded" : "");
}

// Reduces the entry's integer flags to bool, so any nonzero value compares as true.
std::vector<Row> Rows(const std::vector<UsbDeviceEntry> &entries) {
  std::vector<Row> rows;
  for (const UsbDeviceEntry &entry : entries)
    rows.push_back({entry.bus, entry.device, entry.vendorId, entry.productId, entry.name, entry.passthroughEnabled != 0,
                    entry.excluded != 0});
  return rows;
}

class UsbTest : public ::testing::Test {
 protected:
  // The files a release or return writes, and what they hold.
  std::map<std::string, std::string> Written() const {
    std::map<std::string, std::string> written;
    for (const auto &[path, content] : host_.Contents())
      if (!content.empty() && (path.starts_with(kDrivers) || path == "sys/bus/usb/drivers_probe"))
        written[path] = content;
    return written;
  }

  // Declared before setting_, which needs the tree's path; members are built in declaration order.
  TempTree host_ = TempTree::FromFixtureHost("usb");
  ScopedHost setting_{host_.Path()};
  // Points name lookup at the fixture's database and not at the system's.
  TestSupport::ScopedEnv ids_{"RIVIVODOZ_USB_IDS", RIVIVODOZ_FIXTURE_USB_IDS};
};

// Root hubs and hubs come from a real machine; the names come from the
// product strings, else from usb.ids.
TEST_F(UsbTest, ListsEveryDeviceByBusAndNumberWithItsNameAndState) {
  // Listed by bus and then device number. Hubs and root hubs are excluded, and only 2:10, bound to
  // usbip-host, is enabled.
  EXPECT_EQ(Rows(ListUsb()), (std::vector<Row>{
                                 {1, 1, 0x1d6b, 0x0002, "EHCI Host Controller", false, true},
                                 {1, 2, 0x8087, 0x0024, "Integrated Rate Matching Hub", false, true},
                                 {1, 3, 0x0624, 0x0248, "Gadget USB HUB", false, true},
                                 {1, 4, 0x0624, 0x0249, "Keyboard/Mouse Function", false, false},
                                 {2, 1, 0x1d6b, 0x0002, "EHCI Host Controller", false, true},
                                 {2, 2, 0x8087, 0x0024, "Integrated Rate Matching Hub", false, true},
                                 {2, 3, 0x0781, 0x5567, "Cruzer Blade", false, false},
                                 {2, 10, 0x046d, 0xc52b, "USB Receiver", true, false},
                             }));
  // True here and false once the usbip-host driver folder is gone, as the later tests show.
  EXPECT_TRUE(IsUsbarbRunning());
}

// The database is the tool's: a copy under the host root is not read.
TEST_F(UsbTest, NamesAreEmptyWithoutADatabaseAndCutAtACharacter) {
  // The setting names a file that does not exist, and a usb.ids is placed under the host root to
  // show it is not read instead.
  const TestSupport::ScopedEnv none("RIVIVODOZ_USB_IDS", (host_.Path() / "none.ids").string());
  host_.Write("usr/share/misc/usb.ids", "0781  SanDisk Corp.\n\t5567  Cruzer Blade\n");
  // A 130-byte prefix is followed by more text; the listed name keeps only the 128 leading x
  // characters.
  host_.Write(kDevices + "1-1.6.1/product", std::string(128, 'x') + "\xc3\xa9" + "tail\n");
  const std::vector<UsbDeviceEntry> entries = ListUsb();
  EXPECT_STREQ(entries[3].name, std::string(128, 'x').c_str());
  // Entry 6 (2:3) got its name from the database in the fixture, so without one its name is empty.
  EXPECT_STREQ(entries[6].name, "");
}

TEST_F(UsbTest, AHostWithoutUsbHasNoDevicesAndBadAttributesAreErrors) {
  // 256 is refused as a bus number, and the message quotes the content without its newline.
  host_.Write(kDevices + "2-1.1/busnum", "256\n");
  EXPECT_EQ(HalvoMessageOf([] { ListUsb(); }),
            "Cannot read /sys/bus/usb/devices/2-1.1/busnum: unexpected content \"256\"");
  host_.Write(kDevices + "2-1.1/busnum", "2\n");
  // A driver name with path parts is refused rather than followed.
  host_.Write(kDevices + "2-1.1/uevent", "DRIVER=../../x\n");
  EXPECT_EQ(HalvoMessageOf([] { ListUsb(); }),
            "Cannot read /sys/bus/usb/devices/2-1.1/uevent: unexpected content \"DRIVER=../../x\"");

  const TempTree bare;
  ScopedHost setting(bare.Path());
  EXPECT_TRUE(ListUsb().empty());
  EXPECT_FALSE(IsUsbarbRunning());
}

// A device without uevent has no driver; one unplugged after the folder was
// listed (its entry now leads nowhere) is not listed.
TEST_F(UsbTest, ADeviceWithoutUeventOrUnpluggedDoesNotFailTheList) {
  std::filesystem::remove(host_.Path() / (kDevices + "2-1.2/uevent"));
  // A link into a folder that does not exist stands for a device unplugged after the listing
  // began.
  std::filesystem::create_directory_symlink("../../../devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4",
                                            host_.Path() / (kDevices + "2-1.4"));
  const std::vector<Row> rows = Rows(ListUsb());
  ASSERT_EQ(rows.size(), 8u);
  // With uevent gone, 2:10 has no driver and so shows as not enabled.
  EXPECT_EQ(rows.back(), (Row{2, 10, 0x046d, 0xc52b, "USB Receiver", false, false}));
}

TEST_F(UsbTest, TheDeviceStringIsFourHexadecimalNumbersInRange) {
  // Covers wrong field counts, empty and non-hex fields, values too large for a field, prefixes,
  // signs, whitespace and path text.
  for (const char *malformed :
       {"", "2:3:781", "2:3:781:5567:1", "2::781:5567", "x:3:781:5567", "100:3:781:5567", "2:100:781:5567",
        "2:3:10000:5567", "2:3:781:10000", "0x2:3:781:5567", "+2:3:781:5567", "-2:3:781:5567", " 2:3:781:5567",
        "2:3:781:5567 ", "2:3:781:5567\n", "../2-1.1:3:781:5567", "2-1.1"}) {
    EXPECT_EQ(UnclaimUsbDevice(malformed), kUsbMalformedDevice) << '"' << malformed << '"';
    EXPECT_EQ(ClaimUsbDevice(malformed), kUsbMalformedDevice) << '"' << malformed << '"';
  }
  EXPECT_EQ(UnclaimUsbDevice("9:3:781:5567"), kUsbNoSuchDevice);
  EXPECT_EQ(ClaimUsbDevice("2:4:781:5567"), kUsbNoSuchDevice);
  // No malformed or absent device wrote anything before being refused.
  EXPECT_TRUE(Written().empty());
  // Leading zeros and capitals name the same device.
  EXPECT_EQ(ClaimUsbDevice("02:0A:046D:C52B"), kUsbDone);
}

TEST_F(UsbTest, UnclaimReleasesTheDeviceToUsbipHost) {
  EXPECT_EQ(UnclaimUsbDevice(kHeldByHost), kUsbDone);
  // A map loses order, so this checks that the three writes happened, not their order.
  EXPECT_EQ(Written(), (std::map<std::string, std::string>{
                           {kDrivers + "usbip-host/match_busid", "add 2-1.1"},
                           {kDrivers + "usb/unbind", "2-1.1"},
                           {kDrivers + "usbip-host/bind", "2-1.1"},
                       }));
}

TEST_F(UsbTest, UnclaimLeavesHubsReleasedDevicesAndHostsWithoutUsbipAlone) {
  // Root hubs and hubs are refused whether or not they are held.
  EXPECT_EQ(UnclaimUsbDevice("1:1:1d6b:2"), kUsbReservedForKernel);
  EXPECT_EQ(UnclaimUsbDevice("1:3:624:248"), kUsbReservedForKernel);
  EXPECT_EQ(UnclaimUsbDevice(kReleased), kUsbDone);
  // A device already bound to usbip-host is reported done with no writes.
  EXPECT_TRUE(Written().empty());

  std::filesystem::remove_all(host_.Path() / kDrivers / "usbip-host");
  EXPECT_FALSE(IsUsbarbRunning());
  // The missing driver is found before any write, so the tree is untouched.
  EXPECT_EQ(HalvoMessageOf([] { UnclaimUsbDevice(kHeldByHost); }),
            "The USB/IP host driver is not loaded (modprobe usbip-host)");
  EXPECT_TRUE(Written().empty());
}

TEST_F(UsbTest, ClaimGivesTheDeviceBackToTheHost) {
  EXPECT_EQ(ClaimUsbDevice(kHeldByHost), kUsbDone);  // already the host's
  EXPECT_TRUE(Written().empty());

  EXPECT_EQ(ClaimUsbDevice(kReleased), kUsbDone);
  // The reverse of a release: leave usbip-host, drop the bus id from its match list, and rebind to
  // the host.
  EXPECT_EQ(Written(), (std::map<std::string, std::string>{
                           {kDrivers + "usbip-host/unbind", "2-1.2"},
                           {kDrivers + "usbip-host/match_busid", "del 2-1.2"},
                           {kDrivers + "usbip-host/rebind", "2-1.2"},
                       }));

  // Kernels whose usbip-host cannot rebind have the bus probe for a driver.
  std::filesystem::remove(host_.Path() / kDrivers / "usbip-host/rebind");
  EXPECT_EQ(ClaimUsbDevice(kReleased), kUsbDone);
  // Read directly, since Written() would also hold the earlier return's files.
  EXPECT_EQ(host_.Read("sys/bus/usb/drivers_probe"), "2-1.2");
}

// A folder where an attribute should be: the kernel refuses the write.
TEST_F(UsbTest, ARefusedWriteTakesBackTheWritesBeforeIt) {
  std::filesystem::remove(host_.Path() / kDrivers / "usbip-host/bind");
  std::filesystem::create_directory(host_.Path() / kDrivers / "usbip-host/bind");
  // The bind write fails after match_busid and usb/unbind were written, so both are undone.
  EXPECT_EQ(HalvoMessageOf([] { UnclaimUsbDevice(kHeldByHost); }),
            "Cannot write /sys/bus/usb/drivers/usbip-host/bind: Is a directory");
  // match_busid now holds the undoing "del", unbind keeps the forward write, and rebind gives the
  // device back to the host.
  EXPECT_EQ(Written(), (std::map<std::string, std::string>{
                           {kDrivers + "usbip-host/match_busid", "del 2-1.1"},
                           {kDrivers + "usb/unbind", "2-1.1"},
                           {kDrivers + "usbip-host/rebind", "2-1.1"},
                       }));
}

// sysfs lets only root write; an ordinary user changes nothing.
TEST_F(UsbTest, AnOrdinaryUserIsRefusedAndTheTreeStaysAsItWas) {
  // The lock file is made writable by all, so the unprivileged child gets as far as the sysfs
  // writes.
  host_.Write("run/rivivodoz/usb-passthrough.lock", "");
  TestSupport::OpenToEveryone(host_.Path());
  std::filesystem::permissions(host_.Path() / "run/rivivodoz/usb-passthrough.lock", std::filesystem::perms::all);
  const std::map<std::string, std::string> before = host_.Contents();
  // Runs in a child process that drops privileges; each operation must fail at its first write,
  // which the messages name.
  EXPECT_EXIT(
      {
        TestSupport::BecomeUnprivileged();
        std::fprintf(stderr, "enable: %s\n", HalvoMessageOf([] { UnclaimUsbDevice(kHeldByHost); }).c_str());
        std::fprintf(stderr, "disable: %s\n", HalvoMessageOf([] { ClaimUsbDevice(kReleased); }).c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "enable: Cannot write /sys/bus/usb/drivers/usbip-host/match_busid: Permission denied\n"
      "disable: Cannot write /sys/bus/usb/drivers/usbip-host/unbind: Permission denied");
  // Every file is compared, lock and records included, so a refused operation left no trace.
  EXPECT_EQ(host_.Contents(), before);
}

// Relative to the host root, like kDevices.
const std::string kRecords = "etc/rivivodoz/usb-passthrough/";

// The record names the device by what lasts across reboots and replugs: its
// serial where that can name a file, else its port.
TEST_F(UsbTest, UnclaimKeepsTheDeviceByItsSerialOrPortAndClaimForgetsIt) {
  struct Case {
    const char *serial;  // nullptr: the device has none
    std::string record;
  };
  // The serial names the record only if it is a plain file name; "../../x" and "a b" fall back to
  // the port 2-1.1.
  const Case cases[] = {
      {"4C530001", "0781-5567-serial-4C530001"},
      {nullptr, "0781-5567-port-2-1.1"},
      {"../../x", "0781-5567-port-2-1.1"},
      {"a b", "0781-5567-port-2-1.1"},
  };
  for (const Case &each : cases) {
    // Each case starts from a device with no serial, and a serial is written only where the case
    // has one.
    std::filesystem::remove(host_.Path() / (kDevices + "2-1.1/serial"));
    if (each.serial) host_.Write(kDevices + "2-1.1/serial", std::string(each.serial) + "\n");
    EXPECT_EQ(UnclaimUsbDevice(kHeldByHost), kUsbDone);
    EXPECT_EQ(host_.Read(kRecords + each.record), "usbip-host\n") << each.record;
    // Entry 6 is 2-1.1, whose listing reflects the stored record.
    EXPECT_TRUE(ListUsb()[6].passthroughStored) << each.record;
    // The fixture's device is still the host's: a return changes nothing
    // but the record, which goes with its folder.
    EXPECT_EQ(ClaimUsbDevice(kHeldByHost), kUsbDone);
    // The return removes the last record and then the records folder itself.
    EXPECT_FALSE(std::filesystem::exists(host_.Path() / kRecords)) << each.record;
    EXPECT_FALSE(ListUsb()[6].passthroughStored) << each.record;
  }
  // A device passed through already gets its record all the same.
  EXPECT_EQ(UnclaimUsbDevice(kReleased), kUsbDone);
  EXPECT_TRUE(std::filesystem::exists(host_.Path() / (kRecords + "046d-c52b-port-2-1.2")));
}

TEST_F(UsbTest, ARecordThatCannotBeWrittenTakesTheReleaseBack) {
  // A file where the records folder goes makes the record write fail after the release succeeded.
  host_.Write("etc/rivivodoz/usb-passthrough", "not a folder\n");
  EXPECT_NE(HalvoMessageOf([] { UnclaimUsbDevice(kHeldByHost); }), "");
  // The undo unbinds from usbip-host and rebinds, and its "del" replaces the earlier "add" in
  // match_busid.
  EXPECT_EQ(Written(), (std::map<std::string, std::string>{
                           {kDrivers + "usbip-host/match_busid", "del 2-1.1"},
                           {kDrivers + "usb/unbind", "2-1.1"},
                           {kDrivers + "usbip-host/bind", "2-1.1"},
                           {kDrivers + "usbip-host/unbind", "2-1.1"},
                           {kDrivers + "usbip-host/rebind", "2-1.1"},
                       }));
}

// What udev gives is the kernel's name of a device; nothing else reaches a path.
TEST_F(UsbTest, RestorePassesThroughOnlyWhatARecordKeeps) {
  // No record means nothing to restore: false and no writes.
  EXPECT_FALSE(RestoreUsbPassthrough("2-1.1"));
  EXPECT_TRUE(Written().empty());
  host_.Write(kRecords + "0781-5567-port-2-1.1", "usbip-host\n");
  EXPECT_TRUE(RestoreUsbPassthrough("2-1.1"));
  EXPECT_EQ(host_.Read(kDrivers + "usbip-host/bind"), "2-1.1");
  // Rejected forms include no bus, an empty or doubled port, reversed separators, path parts and
  // an interface name with a colon.
  for (const char *name : {"", "usb1", "2-", "-1", "2-1.", "2-1..1", "2.1-1", "../2-1.1", "2-1.1/..", "2-1.1:1.0"})
    EXPECT_EQ(HalvoMessageOf([&] { RestoreUsbPassthrough(name); }),
              "Not the name of a USB device: '" + std::string(name) + "'");
  // A well-formed name with no device is a separate error.
  EXPECT_EQ(HalvoMessageOf([] { RestoreUsbPassthrough("3-1"); }), "No USB device 3-1");
}

// Only single-tab product lines directly under a matching vendor line count. Interface lines (two
// tabs), comments and lines under a "C" class section are skipped, so vendor 0x0009 does not match
// class 09.
TEST(UsbIds, FindsAProductUnderItsVendorOnly) {
  const std::string database =
      "0781  SanDisk Corp.\n"
      "\t0001  SDDR-05a ImageMate CompactFlash Reader\n"
      "\t\t5567  an interface, not a product\n"
      "\t5567  Cruzer Blade\n"
      "# a comment\n"
      "1d6b  Linux Foundation\n"
      "\t0002  2.0 root hub\n"
      "C 09  Hub\n"
      "\t5567  a class, not a product\n";
  EXPECT_EQ(FindUsbProductName(database, 0x0781, 0x5567), "Cruzer Blade");
  EXPECT_EQ(FindUsbProductName(database, 0x1d6b, 0x0002), "2.0 root hub");
  EXPECT_EQ(FindUsbProductName(database, 0x1d6b, 0x5567), "");
  EXPECT_EQ(FindUsbProductName(database, 0x0009, 0x0001), "");
  EXPECT_EQ(FindUsbProductName("", 0x0781, 0x5567), "");
}

}  // namespace
