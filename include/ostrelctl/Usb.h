#pragma once
// The host's USB devices and their passthrough: a device passed through is
// released to the USB/IP host driver (usbip-host), which offers it to
// virtual machines, instead of the host's own drivers.

#include <cstdint>
#include <string>
#include <vector>

namespace OstrelCtl::Hardware {

struct UsbDeviceEntry {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint16_t vendorId;
  std::uint16_t productId;
  char name[130];                   // zero-terminated UTF-8, cut at a character
  std::int32_t passthroughEnabled;  // nonzero when bound to usbip-host
  std::int32_t excluded;            // nonzero for hubs and root hubs: never passed through
  std::int32_t passthroughStored;   // nonzero when a record keeps it passed through at boot and on replug
};

// The driver a device passed through is bound to, and the word its record holds.
inline constexpr char kUsbPassthroughDriver[] = "usbip-host";

// Result codes of ClaimUsbDevice and UnclaimUsbDevice.
constexpr int kUsbDone = 0;
constexpr int kUsbReservedForKernel = 2;  // a hub or root hub
constexpr int kUsbNoSuchDevice = 6;
constexpr int kUsbMalformedDevice = 22;

// Every USB device of sys/bus/usb/devices (interfaces aside), by bus id. The
// name is the device's product string, else the product's name in the USB id
// database (usb.ids), else empty. Throws HalvoException when an attribute
// cannot be read.
std::vector<UsbDeviceEntry> ListUsb();

// Whether devices can be released for passthrough: the usbip-host driver is
// loaded.
bool IsUsbarbRunning();

// device is "bus:device:vendorId:productId", four hexadecimal numbers
// without prefix (bus and device up to ff, the ids up to ffff); anything else
// gives kUsbMalformedDevice, and no part of the text reaches a path.
// Unclaim releases the device to usbip-host and keeps a record that passes
// it through again whenever it appears (at boot, on replug); the record names
// it by vendor id, product id and serial, or by port path when it has no
// serial that can name a file or another present device has the same vendor,
// product and serial (said on the line log). Claim gives it back to the
// host's drivers and removes its records: its port's, and its serial's unless
// another present device of that serial is passed through. A device already
// where it is asked to go is left there, its record written or removed all
// the same (kUsbDone). Refused writes, and a record that cannot be written or
// removed, are undone as far as the kernel lets and throw HalvoException with
// the reason.
int UnclaimUsbDevice(const std::string &device);
int ClaimUsbDevice(const std::string &device);

// For udev, when a device appears: passes the device at busId (the kernel's
// name, "1-1.6") through when a record holding usbip-host keeps it so, as
// Unclaim does but writing no record; false when no record does. Throws
// HalvoException for a name that is no USB device's (invalid), a device that
// is not there (absent), a record holding anything else, a serial record that
// another present device shares (invalid: neither is passed through) and a
// refusal.
bool RestoreUsbPassthrough(const std::string &busId);

// A record of usb-passthrough and the present devices it names.
struct KeptUsbRecord {
  std::string path;  // beneath the host root
  // The bus ids of the present devices that the record names: none when the
  // device is away, two or more for a serial that several share.
  std::vector<std::string> busIds;
  // The driver holding the one device named; "" for none, or when not one
  // device is named.
  std::string driver;
};

// Every record that keeps a USB device passed through, in name order, with
// the devices it names now; what the records hold is left to the caller
// (ReadRecord). Throws HalvoException when a present device cannot be read.
std::vector<KeptUsbRecord> ListKeptUsbRecords();

}  // namespace OstrelCtl::Hardware
