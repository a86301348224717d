/*
 * Lists auxiliary-bus devices whose parent is a PCI function and resolves instance paths against
 * that list. AuxiliaryDevices walks the bus folder once, and the other functions work on the
 * vector it returns. DeviceNames gives the distinct parents. DeviceAt and ComponentAt look up a
 * path's first one or two names and throw with ErrorKind::Absent when nothing matches, and
 * ComponentHandles lists a device's components. DeviceIdentifier packs a parent's PCI address into
 * a number.
 */
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"

#include <algorithm>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciHost.h"

namespace OstrelCtl::DeviceComponents {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

const char kAuxiliaryDevices[] = "sys/bus/auxiliary/devices";

// nullptr both past the end of the path and when the element at index does not hold a string.
const std::string *NameAt(const Util::InstancePath &path, std::size_t index) {
  return index < path.size() ? std::get_if<std::string>(&path[index]) : nullptr;
}

}  // namespace

std::string ComponentFolder(const std::string &name) { return Halvo::Misc::StrCat(kAuxiliaryDevices, "/", name); }

// The kernel puts an auxiliary device in the folder of the device it
// belongs to: its link's second-last component.
std::vector<AuxiliaryDevice> AuxiliaryDevices(const Util::HostRoot &root) {
  std::vector<AuxiliaryDevice> devices;
  for (const std::string &name : root.ListOptionalDirectory(kAuxiliaryDevices).value_or(std::vector<std::string>())) {
    // A missing link leaves parent empty, which fails the PCI parse. That entry is dropped along
    // with any whose parent is not a PCI function.
    const std::optional<std::string> target = root.ReadOptionalLink(ComponentFolder(name));
    const std::string parent = target ? Hardware::ParentComponent(*target) : std::string();
    if (Hardware::PciAddress::Parse(parent, 4, Hardware::PciAddress::kMaxSegmentDigits))
      devices.push_back({name, parent});
  }
  return devices;
}

// A component's id keeps its device's identifier in its upper 32 bits, and
// the record's address text has room for a four-digit segment: a function in
// a wider segment would collide with one in segment 0 and lose a digit.
std::uint64_t DeviceIdentifier(const std::string &address) {
  const std::optional<Hardware::PciAddress> parts =
      Hardware::PciAddress::Parse(address, 4, Hardware::PciAddress::kMaxSegmentDigits);
  if (!parts || parts->segment > 0xffff)
    throw HalvoException(StrPrintf(
        "PCI function %s is beyond segment ffff, which device component records cannot represent", address.c_str()));
  // Segment sits from bit 16, bus at bits 8 to 15, slot from bit 3 and function at bits 0 to 2.
  // Example: "0001:3b:00.1" gives 0x10000 | 0x3b00 | 0 | 1 = 0x13b01.
  return std::uint64_t{parts->segment} << 16 | std::uint64_t{parts->bus} << 8 | parts->slot << 3 | parts->function;
}

std::vector<std::string> DeviceNames(const std::vector<AuxiliaryDevice> &devices) {
  std::vector<std::string> names;
  for (const AuxiliaryDevice &device : devices) names.push_back(device.parent);
  // Sorted first so that unique removes every duplicate parent, one for each extra component of a
  // device.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void RequirePathSize(const Util::InstancePath &path, std::size_t size, const char *node) {
  // The path must hold exactly size names.
  if (path.size() != size)
    throw HalvoException(StrPrintf("A %s instance is addressed by %zu names, not %zu", node, size, path.size()));
}

const std::string &DeviceAt(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                            const char *node) {
  const std::string *name = NameAt(path, 0);
  // A missing or non-string first name is a malformed path and is thrown without Absent; only an
  // unknown device is Absent.
  if (!name) throw HalvoException(StrPrintf("A %s instance starts with a device name", node));
  const auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const AuxiliaryDevice &device) { return device.parent == *name; });
  if (found == devices.end())
    throw HalvoException(StrPrintf("No device %s has components", name->c_str()), Tarsel::ErrorKind::Absent);
  // Returns a reference into devices, valid only while that vector lives.
  return found->parent;
}

const AuxiliaryDevice &ComponentAt(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                                   const char *node) {
  const std::string &device = DeviceAt(devices, path, node);
  const std::string *handle = NameAt(path, 1);
  if (!handle) throw HalvoException(StrPrintf("A %s instance names a device and a component", node));
  // Both parent and name must match, so the same handle under another device is not taken.
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const AuxiliaryDevice &component) {
    return component.parent == device && component.name == *handle;
  });
  if (found == devices.end())
    throw HalvoException(StrPrintf("Device %s has no component %s", device.c_str(), handle->c_str()),
                         Tarsel::ErrorKind::Absent);
  return *found;
}

std::vector<std::string> ComponentHandles(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                                          const char *node) {
  // The path holds exactly one name, the device; handles come in the order of devices.
  RequirePathSize(path, 1, node);
  const std::string &device = DeviceAt(devices, path, node);
  std::vector<std::string> handles;
  for (const AuxiliaryDevice &component : devices)
    if (component.parent == device) handles.push_back(component.name);
  return handles;
}

}  // namespace OstrelCtl::DeviceComponents
