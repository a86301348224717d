// USB devices from sys/bus/usb, and their release to the USB/IP host driver
// the way its own tools do it: the driver's match table, unbind, bind.

#include "ostrelctl/Usb.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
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
#include "tarselbase/Log.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {
namespace {

using Util::HostRoot;

const char kDevices[] = "sys/bus/usb/devices/";
const char kDrivers[] = "sys/bus/usb/drivers/";
const char kDriversProbe[] = "sys/bus/usb/drivers_probe";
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

bool UsbipHostLoaded(const HostRoot &root) { return root.Exists(FileOf(kDrivers, kUsbPassthroughDriver)); }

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

// A device as its records name it.
struct UsbDevice {
  std::string busId;
  UsbAddress address;
  std::optional<std::string> serial;  // only a plain one
};

UsbDevice ReadDevice(const HostRoot &root, const std::string &busId) {
  std::optional<std::string> serial = Util::ReadOptionalAttribute(root, DeviceFile(busId, "serial"));
  if (serial && !IsPlainSerial(*serial)) serial.reset();
  return UsbDevice{busId, ReadAddress(root, busId), serial};
}

// Whether a failure to read the device is its unplugging since the folder
// was listed: it is then no longer the host's.
bool Unplugged(const HostRoot &root, const std::string &busId) { return !root.Exists(DeviceFile(busId, nullptr)); }

std::vector<UsbDevice> PresentDevices(const HostRoot &root) {
  std::vector<UsbDevice> devices;
  for (const std::string &busId : DeviceBusIds(root)) {
    try {
      devices.push_back(ReadDevice(root, busId));
    } catch (const Halvo::Lib::HalvoException &) {
      if (!Unplugged(root, busId)) throw;
    }
  }
  return devices;
}

// "2:3:781:5567", as the commands name a device.
std::string DeviceString(const UsbAddress &address) {
  return Halvo::Misc::StrPrintf("%x:%x:%x:%x", address.bus, address.device, address.vendorId, address.productId);
}

// The other present devices with the same vendor, product and serial: a
// record by serial cannot tell them from the device.
std::vector<const UsbDevice *> Twins(const UsbDevice &device, const std::vector<UsbDevice> &devices) {
  std::vector<const UsbDevice *> twins;
  if (!device.serial) return twins;
  for (const UsbDevice &other : devices)
    if (other.busId != device.busId && other.address.vendorId == device.address.vendorId &&
        other.address.productId == device.address.productId && other.serial == device.serial)
      twins.push_back(&other);
  return twins;
}

// Records are named after what lasts: "0781-5567-serial-4C5300011" or
// "0781-5567-port-1-1.6". Bus and device numbers change across reboots and
// replugs; these do not.
std::string RecordPrefix(const UsbAddress &address) {
  return Halvo::Misc::StrPrintf("%s/%04x-%04x-", Util::kUsbPassthroughRecords, address.vendorId, address.productId);
}

std::string PortRecord(const UsbDevice &device) { return RecordPrefix(device.address) + "port-" + device.busId; }

std::optional<std::string> SerialRecord(const UsbDevice &device) {
  if (!device.serial) return std::nullopt;
  return RecordPrefix(device.address) + "serial-" + *device.serial;
}

// Only a record that holds usbip-host keeps its device passed through; one
// that holds anything else throws, naming it.
bool Keeps(const HostRoot &root, const std::string &record) {
  return Util::ReadRecord(root, record, {kUsbPassthroughDriver}).has_value();
}

// The record that keeps the device passed through: its port's, else its
// serial's while no other present device shares that serial. A serial record
// that names two present devices alike throws: which one it was written for
// cannot be told.
std::optional<std::string> KeepingRecord(const HostRoot &root, const UsbDevice &device,
                                         const std::vector<UsbDevice> &devices) {
  const std::string port = PortRecord(device);
  if (Keeps(root, port)) return port;
  std::optional<std::string> serial = SerialRecord(device);
  if (!serial || !Keeps(root, *serial)) return std::nullopt;
  const std::vector<const UsbDevice *> twins = Twins(device, devices);
  if (twins.empty()) return serial;
  throw Halvo::Lib::HalvoException("USB device " + device.busId + " left to the host: " + Util::HostPath(*serial) +
                                       " names it and " + twins.front()->busId +
                                       " alike (the same vendor, product and serial); enable the one to pass through "
                                       "while both are plugged in, to keep it by its port",
                                   Tarsel::ErrorKind::Invalid);
}

// For the list: a record that holds anything else, or names two devices,
// keeps none.
bool IsStored(const HostRoot &root, const UsbDevice &device, const std::vector<UsbDevice> &devices) {
  try {
    return KeepingRecord(root, device, devices).has_value();
  } catch (const Halvo::Lib::HalvoException &) {
    return false;
  }
}

// text cut to fit, never inside a UTF-8 sequence.
void CopyName(char (&name)[130], std::string_view text) {
  std::size_t length = std::min(text.size(), sizeof name - 1);
  if (length < text.size())
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
}

UsbDeviceEntry ReadEntry(const HostRoot &root, const UsbDevice &device, const std::vector<UsbDevice> &devices,
                         UsbIds &ids) {
  const UsbAddress &address = device.address;
  UsbDeviceEntry entry{};
  entry.bus = address.bus;
  entry.device = address.device;
  entry.vendorId = address.vendorId;
  entry.productId = address.productId;
  std::string name = Util::ReadOptionalAttribute(root, DeviceFile(device.busId, "product")).value_or("");
  if (name.empty()) name = ids.ProductName(address.vendorId, address.productId);
  CopyName(entry.name, name);
  entry.passthroughEnabled = ReadDriver(root, device.busId) == kUsbPassthroughDriver;
  entry.excluded = IsHub(root, device.busId);
  entry.passthroughStored = !entry.excluded && IsStored(root, device, devices);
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

const UsbDevice *FindDevice(const std::vector<UsbDevice> &devices, const UsbAddress &address) {
  const auto found =
      std::find_if(devices.begin(), devices.end(), [&](const UsbDevice &device) { return device.address == address; });
  return found == devices.end() ? nullptr : &*found;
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

// usbip-host's rebind hands a device it does not hold to the kernel's own
// drivers and clears its entry in the table; kernels before it have the bus
// probe for one.
Util::AttributeText HandToTheKernel(const HostRoot &root, const std::string &busId) {
  const std::string rebind = DriverFile(kUsbPassthroughDriver, "rebind");
  return {root.Exists(rebind) ? rebind : kDriversProbe, busId};
}

// Releases the device to usbip-host, then calls keep, when given. A failure
// of either takes the release back in the order the kernel accepts: out of
// usbip-host, out of its table, then to the kernel's drivers (the table's
// entry keeps usbip-host's claim on the device until the rebind clears it).
void Release(const HostRoot &root, const std::string &busId, const std::function<void()> &keep) {
  const std::string driver = ReadDriver(root, busId);
  if (driver == kUsbPassthroughDriver) {
    if (keep) keep();
    return;
  }
  if (!UsbipHostLoaded(root))
    throw Halvo::Lib::HalvoException("The USB/IP host driver is not loaded (modprobe usbip-host)",
                                     Tarsel::ErrorKind::Absent);
  const std::string matchTable = DriverFile(kUsbPassthroughDriver, "match_busid");
  std::vector<Util::AttributeWrite> writes;
  writes.push_back({matchTable, "add " + busId, {{matchTable, "del " + busId}, HandToTheKernel(root, busId)}});
  if (!driver.empty()) writes.push_back({DriverFile(driver, "unbind"), busId, {}});
  writes.push_back(
      {DriverFile(kUsbPassthroughDriver, "bind"), busId, {{DriverFile(kUsbPassthroughDriver, "unbind"), busId}}});
  Util::WriteAll(root, writes, keep);
}

// Gives the device back from usbip-host to the kernel's drivers, then calls
// forget. A failure of either puts it back in usbip-host's table, takes it
// from whichever driver the kernel gave it, and binds it to usbip-host again.
void GiveBack(const HostRoot &root, const std::string &busId, const std::function<void()> &forget) {
  const std::string matchTable = DriverFile(kUsbPassthroughDriver, "match_busid");
  const Util::AttributeText handOver = HandToTheKernel(root, busId);
  std::vector<Util::AttributeWrite> writes;
  writes.push_back(
      {DriverFile(kUsbPassthroughDriver, "unbind"), busId, {{DriverFile(kUsbPassthroughDriver, "bind"), busId}}});
  writes.push_back({matchTable, "del " + busId, {{matchTable, "add " + busId}}});
  writes.push_back({handOver.path, handOver.content, {{DeviceFile(busId, "driver/unbind"), busId}}});
  Util::WriteAll(root, writes, forget);
}

// The record for enable to write: by serial, unless the device has none or
// twins share it; then by port.
std::string RecordToKeep(const UsbDevice &device, const std::vector<const UsbDevice *> &twins) {
  if (!twins.empty() || !device.serial) return PortRecord(device);
  return *SerialRecord(device);
}

void SayKeptByPort(const UsbDevice &device, const UsbDevice &twin, const std::string &record) {
  Tarsel::Log("USB device %s kept by its port %s (%s): device %s has the same vendor, product and serial (%s)",
              DeviceString(device.address).c_str(), device.busId.c_str(), Util::HostPath(record).c_str(),
              DeviceString(twin.address).c_str(), device.serial->c_str());
}

// The records disable removes: the device's port record, and its serial
// record unless another present device of that serial is passed through,
// which the record may be keeping.
std::vector<std::string> RecordsToForget(const HostRoot &root, const UsbDevice &device,
                                         const std::vector<UsbDevice> &devices) {
  std::vector<std::string> records{PortRecord(device)};
  const std::vector<const UsbDevice *> twins = Twins(device, devices);
  const bool twinPassedThrough = std::any_of(twins.begin(), twins.end(), [&](const UsbDevice *twin) {
    return ReadDriver(root, twin->busId) == kUsbPassthroughDriver;
  });
  if (const std::optional<std::string> serial = SerialRecord(device); serial && !twinPassedThrough)
    records.push_back(*serial);
  return records;
}

}  // namespace

std::vector<UsbDeviceEntry> ListUsb() {
  const HostRoot root = HostRoot::Current();
  UsbIds ids;
  const std::vector<UsbDevice> devices = PresentDevices(root);
  std::vector<UsbDeviceEntry> entries;
  for (const UsbDevice &device : devices) {
    try {
      entries.push_back(ReadEntry(root, device, devices, ids));
    } catch (const Halvo::Lib::HalvoException &) {
      if (!Unplugged(root, device.busId)) throw;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const UsbDeviceEntry &a, const UsbDeviceEntry &b) {
    return a.bus != b.bus ? a.bus < b.bus : a.device < b.device;
  });
  return entries;
}

bool IsUsbarbRunning() { return UsbipHostLoaded(HostRoot::Current()); }

int UnclaimUsbDevice(const std::string &deviceString) {
  const std::optional<UsbAddress> address = ParseDeviceString(deviceString);
  if (!address) return kUsbMalformedDevice;
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  const std::vector<UsbDevice> devices = PresentDevices(root);
  const UsbDevice *device = FindDevice(devices, *address);
  if (!device) return kUsbNoSuchDevice;
  if (IsHub(root, device->busId)) return kUsbReservedForKernel;
  const std::vector<const UsbDevice *> twins = Twins(*device, devices);
  const std::string record = RecordToKeep(*device, twins);
  Release(root, device->busId, [&] { Util::WriteRecord(root, record, kUsbPassthroughDriver); });
  if (!twins.empty()) SayKeptByPort(*device, *twins.front(), record);
  return kUsbDone;
}

int ClaimUsbDevice(const std::string &deviceString) {
  const std::optional<UsbAddress> address = ParseDeviceString(deviceString);
  if (!address) return kUsbMalformedDevice;
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  const std::vector<UsbDevice> devices = PresentDevices(root);
  const UsbDevice *device = FindDevice(devices, *address);
  if (!device) return kUsbNoSuchDevice;
  const std::vector<std::string> records = RecordsToForget(root, *device, devices);
  const auto forget = [&] {
    for (const std::string &record : records) root.RemoveFile(record);
    root.RemoveEmptyFolder(Util::kUsbPassthroughRecords);
  };
  if (ReadDriver(root, device->busId) == kUsbPassthroughDriver)
    GiveBack(root, device->busId, forget);
  else
    forget();
  return kUsbDone;
}

bool RestoreUsbPassthrough(const std::string &busId) {
  if (!IsDeviceBusId(busId))
    throw Halvo::Lib::HalvoException("Not the name of a USB device: " + Tarsel::Text::Quoted(busId),
                                     Tarsel::ErrorKind::Invalid);
  const Util::HostLock lock = LockPassthrough();
  const HostRoot root = HostRoot::Current();
  const std::vector<UsbDevice> devices = PresentDevices(root);
  const auto device =
      std::find_if(devices.begin(), devices.end(), [&](const UsbDevice &present) { return present.busId == busId; });
  if (device == devices.end())
    throw Halvo::Lib::HalvoException("No USB device " + Tarsel::Text::Abbreviated(busId), Tarsel::ErrorKind::Absent);
  if (!KeepingRecord(root, *device, devices)) return false;
  if (IsHub(root, busId))
    throw Halvo::Lib::HalvoException(
        "USB device " + Tarsel::Text::Abbreviated(busId) + " is a hub: the kernel keeps it",
        Tarsel::ErrorKind::Invalid);
  // The record is there already; the device itself is all that changes.
  Release(root, busId, {});
  return true;
}

std::vector<KeptUsbRecord> ListKeptUsbRecords() {
  const HostRoot root = HostRoot::Current();
  std::vector<std::string> names =
      root.ListOptionalDirectory(Util::kUsbPassthroughRecords).value_or(std::vector<std::string>());
  std::sort(names.begin(), names.end());
  const std::vector<UsbDevice> devices = PresentDevices(root);
  std::vector<KeptUsbRecord> records;
  for (const std::string &name : names) {
    KeptUsbRecord record{std::string(Util::kUsbPassthroughRecords) + "/" + name, {}, ""};
    for (const UsbDevice &device : devices)
      if (PortRecord(device) == record.path || SerialRecord(device) == record.path)
        record.busIds.push_back(device.busId);
    if (record.busIds.size() == 1) record.driver = ReadDriver(root, record.busIds.front());
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace OstrelCtl::Hardware
