// USB devices from sys/bus/usb, and their release to the USB/IP host driver
// the way its own tools do it: the driver's match table, unbind, bind.

#include "ostrelctl/Usb.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/usb/UsbIds.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "ostrelctl/util/WriteSequence.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {
namespace {

using Util::HostRoot;

const char kDevices[] = "sys/bus/usb/devices/";
const char kDrivers[] = "sys/bus/usb/drivers/";
const char kDriversProbe[] = "sys/bus/usb/drivers_probe";
const char kUsbipHost[] = "usbip-host";
const char kHubClass[] = "09";

struct UsbAddress {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint16_t vendorId;
  std::uint16_t productId;

  bool operator==(const UsbAddress &) const = default;
};

// folder + name + "/" + attribute, or the folder of name alone.
std::string FileOf(const char *folder, const std::string &name, const char *attribute = nullptr) {
  std::string path(folder);
  path.append(name);
  if (attribute) path.append("/").append(attribute);
  return path;
}

std::string DeviceFile(const std::string &busId, const char *attribute) { return FileOf(kDevices, busId, attribute); }

std::string DriverFile(const std::string &driver, const char *attribute) { return FileOf(kDrivers, driver, attribute); }

bool UsbipHostLoaded(const HostRoot &root) { return root.Exists(FileOf(kDrivers, kUsbipHost)); }

std::uint64_t ReadNumber(const HostRoot &root, const std::string &path, int base, std::uint64_t max) {
  const std::string text = Util::ReadAttribute(root, path);
  const std::optional<std::uint64_t> value = Util::ParseUnsigned(text, base);
  if (!value || *value > max) Util::ThrowMalformed(path, text);
  return *value;
}

UsbAddress ReadAddress(const HostRoot &root, const std::string &busId) {
  return UsbAddress{
      static_cast<std::uint8_t>(ReadNumber(root, DeviceFile(busId, "busnum"), 10, 0xff)),
      static_cast<std::uint8_t>(ReadNumber(root, DeviceFile(busId, "devnum"), 10, 0xff)),
      static_cast<std::uint16_t>(ReadNumber(root, DeviceFile(busId, "idVendor"), 16, 0xffff)),
      static_cast<std::uint16_t>(ReadNumber(root, DeviceFile(busId, "idProduct"), 16, 0xffff)),
  };
}

// The kernel's names of the devices ("usb1", "1-1.6"); the interfaces
// ("1-1.6:1.0") in the same folder are not devices.
std::vector<std::string> DeviceBusIds(const HostRoot &root) {
  std::vector<std::string> names = root.ListOptionalDirectory(kDevices).value_or(std::vector<std::string>());
  std::erase_if(names, [](const std::string &name) { return name.find(':') != std::string::npos; });
  return names;
}

// Hubs and the controllers' root hubs carry the bus itself: the kernel keeps them.
bool IsHub(const HostRoot &root, const std::string &busId) {
  return busId.starts_with("usb") ||
         Util::ReadOptionalAttribute(root, DeviceFile(busId, "bDeviceClass")).value_or("") == kHubClass;
}

// The driver holding the device, as its uevent names it ("DRIVER=usb"); ""
// when none does or the device has no uevent.
std::string ReadDriver(const HostRoot &root, const std::string &busId) {
  const std::string path = DeviceFile(busId, "uevent");
  const std::string uevent = root.ReadOptionalFile(path).value_or("");
  for (std::size_t start = 0; start < uevent.size();) {
    const std::size_t end = std::min(uevent.find('\n', start), uevent.size());
    const std::string_view line = std::string_view(uevent).substr(start, end - start);
    if (line.starts_with("DRIVER=")) {
      const std::string_view driver = line.substr(7);
      // The name becomes part of a path.
      if (driver.empty() || driver == "." || driver == ".." || driver.find('/') != std::string_view::npos)
        Util::ThrowMalformed(path, line);
      return std::string(driver);
    }
    start = end + 1;
  }
  return "";
}

// A serial that can name a file as it is; others (rare: a serial is mostly
// letters and digits) leave the device to be known by its port.
bool IsPlainSerial(std::string_view serial) {
  constexpr std::size_t kMaxSerial = 64;
  return !serial.empty() && serial.size() <= kMaxSerial && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The records that may keep the device passed through, the one to write
// first: "0781-5567-serial-4C5300011", else "0781-5567-port-1-1.6". Bus and
// device numbers change across reboots and replugs; these do not.
std::vector<std::string> RecordsOf(const HostRoot &root, const std::string &busId, const UsbAddress &address) {
  const std::string folder =
      Halvo::Misc::StrPrintf("%s/%04x-%04x-", Util::kUsbPassthroughRecords, address.vendorId, address.productId);
  std::vector<std::string> records;
  const std::optional<std::string> serial = Util::ReadOptionalAttribute(root, DeviceFile(busId, "serial"));
  if (serial && IsPlainSerial(*serial)) records.push_back(folder + "serial-" + *serial);
  records.push_back(folder + "port-" + busId);
  return records;
}

bool IsKept(const HostRoot &root, const std::string &busId, const UsbAddress &address) {
  const std::vector<std::string> records = RecordsOf(root, busId, address);
  return std::any_of(records.begin(), records.end(), [&](const std::string &record) { return root.Exists(record); });
}

// text cut to fit, never inside a UTF-8 sequence.
void CopyName(char (&name)[130], std::string_view text) {
  std::size_t length = std::min(text.size(), sizeof name - 1);
  if (length < text.size())
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
}

UsbDeviceEntry ReadEntry(const HostRoot &root, const std::string &busId, UsbIds &ids) {
  const UsbAddress address = ReadAddress(root, busId);
  UsbDeviceEntry entry{};
  entry.bus = address.bus;
  entry.device = address.device;
  entry.vendorId = address.vendorId;
  entry.productId = address.productId;
  std::string name = Util::ReadOptionalAttribute(root, DeviceFile(busId, "product")).value_or("");
  if (name.empty()) name = ids.ProductName(address.vendorId, address.productId);
  CopyName(entry.name, name);
  entry.passthroughEnabled = ReadDriver(root, busId) == kUsbipHost;
  entry.excluded = IsHub(root, busId);
  entry.passthroughStored = !entry.excluded && IsKept(root, busId, address);
  return entry;
}

// "1:3:ff:1000": bus, device, vendor and product id in hexadecimal.
std::optional<UsbAddress> ParseDeviceString(std::string_view text) {
  constexpr std::uint64_t kLimits[4] = {0xff, 0xff, 0xffff, 0xffff};
  std::uint64_t parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find(':', start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> part = Util::ParseUnsigned(text.substr(start, end - start), 16);
    if (!part || *part > kLimits[i]) return std::nullopt;
    parts[i] = *part;
    start = end + 1;
  }
  return UsbAddress{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                    static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3])};
}

std::optional<std::string> FindBusId(const HostRoot &root, const UsbAddress &address) {
  for (const std::string &busId : DeviceBusIds(root))
    if (ReadAddress(root, busId) == address) return busId;
  return std::nullopt;
}

// "1-1.6": a device's name on its bus, the numbers of the ports on the way;
// a name that no folder of sysfs could have is none.
bool IsDeviceBusId(std::string_view busId) {
  if (busId.size() > NAME_MAX) return false;
  const std::size_t dash = busId.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == busId.size()) return false;
  bool digitBefore = false;
  for (std::size_t i = 0; i < busId.size(); ++i) {
    const char c = busId[i];
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if ((c == '.' && i > dash) || i == dash) {
      if (!digitBefore) return false;
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// A change of a device's passthrough together with its record: another
// change between them would leave the device one way and its record the other.
Util::HostLock LockPassthrough() { return Util::HostLock(Util::kUsbPassthroughLock, "Another USB passthrough change"); }

// Releases the device to usbip-host and keeps it so.
int PassThrough(const HostRoot &root, const std::string &busId, const UsbAddress &address) {
  if (IsHub(root, busId)) return kUsbReservedForKernel;
  const std::string record = RecordsOf(root, busId, address).front();
  const auto keep = [&] { Util::WriteRecord(root, record, kUsbipHost); };
  const std::string driver = ReadDriver(root, busId);
  if (driver == kUsbipHost) {
    keep();
    return kUsbDone;
  }
  if (!UsbipHostLoaded(root))
    throw Halvo::Lib::HalvoException("The USB/IP host driver is not loaded (modprobe usbip-host)",
                                     Tarsel::ErrorKind::Absent);

  const std::string matchTable = DriverFile(kUsbipHost, "match_busid");
  std::vector<Util::AttributeWrite> writes;
  writes.push_back({matchTable, "add " + busId, matchTable, "del " + busId});
  if (!driver.empty()) writes.push_back({DriverFile(driver, "unbind"), busId, DriverFile(driver, "bind"), busId});
  writes.push_back({DriverFile(kUsbipHost, "bind"), busId, "", ""});
  Util::WriteAll(root, writes, keep);
  return kUsbDone;
}

}  // namespace

std::vector<UsbDeviceEntry> ListUsb() {
  const HostRoot root = HostRoot::Current();
  UsbIds ids;
  std::vector<UsbDeviceEntry> entries;
  for (const std::string &busId : DeviceBusIds(root)) {
    try {
      entries.push_back(ReadEntry(root, busId, ids));
    } catch (const Halvo::Lib::HalvoException &) {
      // A device unplugged since the folder was listed is no longer the host's.
      if (root.Exists(DeviceFile(busId, nullptr))) throw;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const UsbDeviceEntry &a, const UsbDeviceEntry &b) {
    return a.bus != b.bus ? a.bus < b.bus : a.device < b.device;
  });
  return entries;
}

bool IsUsbarbRunning() { return UsbipHostLoaded(HostRoot::Current()); }

int UnclaimUsbDevice(const std::string &device) {
  const std::optional<UsbAddress> address = ParseDeviceString(device);
  if (!address) return kUsbMalformedDevice;
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  const std::optional<std::string> busId = FindBusId(root, *address);
  if (!busId) return kUsbNoSuchDevice;
  return PassThrough(root, *busId, *address);
}

int ClaimUsbDevice(const std::string &device) {
  const std::optional<UsbAddress> address = ParseDeviceString(device);
  if (!address) return kUsbMalformedDevice;
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  const std::optional<std::string> found = FindBusId(root, *address);
  if (!found) return kUsbNoSuchDevice;
  const std::string &busId = *found;
  const auto forget = [&] {
    for (const std::string &record : RecordsOf(root, busId, *address)) root.RemoveFile(record);
    root.RemoveEmptyFolder(Util::kUsbPassthroughRecords);
  };
  if (ReadDriver(root, busId) != kUsbipHost) {
    forget();
    return kUsbDone;
  }

  const std::string matchTable = DriverFile(kUsbipHost, "match_busid");
  // usbip-host's rebind hands the device to the kernel's own drivers; kernels
  // before it have the bus probe for one.
  const std::string rebind = DriverFile(kUsbipHost, "rebind");
  std::vector<Util::AttributeWrite> writes;
  writes.push_back({DriverFile(kUsbipHost, "unbind"), busId, DriverFile(kUsbipHost, "bind"), busId});
  writes.push_back({matchTable, "del " + busId, matchTable, "add " + busId});
  writes.push_back({root.Exists(rebind) ? rebind : kDriversProbe, busId, "", ""});
  Util::WriteAll(root, writes, forget);
  return kUsbDone;
}

bool RestoreUsbPassthrough(const std::string &busId) {
  if (!IsDeviceBusId(busId))
    throw Halvo::Lib::HalvoException("Not the name of a USB device: " + Tarsel::Text::Quoted(busId),
                                     Tarsel::ErrorKind::Invalid);
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  if (!root.Exists(DeviceFile(busId, nullptr)))
    throw Halvo::Lib::HalvoException("No USB device " + Tarsel::Text::Abbreviated(busId), Tarsel::ErrorKind::Absent);
  const UsbAddress address = ReadAddress(root, busId);
  if (!IsKept(root, busId, address)) return false;
  if (PassThrough(root, busId, address) != kUsbDone)
    throw Halvo::Lib::HalvoException(
        "USB device " + Tarsel::Text::Abbreviated(busId) + " is a hub: the kernel keeps it",
        Tarsel::ErrorKind::Invalid);
  return true;
}

}  // namespace OstrelCtl::Hardware
