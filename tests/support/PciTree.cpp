/*
 * Builds a fake sysfs PCI layout inside a TempTree: AddPciFunction writes a function's folder
 * under sys/devices with config bytes and attribute files, then links it from sys/bus/pci/devices,
 * its driver and its IOMMU group. PciFunctionFolder reads that bus link back to find the folder,
 * so a parent, a physical function or an auxiliary device's parent must be added before anything
 * naming it. The other functions add links and files to functions already written.
 */
#include "support/PciTree.h"

#include <filesystem>

namespace TestSupport {

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, then the link; fs::create_symlink throws if the link already
// exists, so adding the same address twice fails.
void Link(const TempTree &host, const std::string &from, const std::string &target) {
  const fs::path link = host.Path() / from;
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// A relative link target from folder to the root: "../../.." for "a/b/c".
std::string ToRoot(const std::string &folder) {
  std::string up;
  for (const auto &part : fs::path(folder)) {
    (void)part;
    up += up.empty() ? ".." : "/..";
  }
  return up;
}

// Returns the 64-byte configuration header with each field at its offset, 16-bit values
// little-endian: device 0x10fb becomes bytes[2] = 0xfb and bytes[3] = 0x10.
std::string Config(const PciFunction &function) {
  std::string bytes(64, '\0');
  auto word = [&](int offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>(value >> 8);
  };
  // A virtual function's header reads 0xffff for both ids; its real ids go to the vendor and
  // device attribute files instead.
  word(0x00, function.virtualHeader ? 0xffff : function.vendor);
  word(0x02, function.virtualHeader ? 0xffff : function.device);
  bytes[0x08] = static_cast<char>(function.revision);
  bytes[0x09] = static_cast<char>(function.progIf);
  word(0x0a, function.deviceClass);
  bytes[0x0e] = static_cast<char>(function.headerType);
  // The mask drops the multifunction bit, so headerType 0x81 writes a bridge's secondary bus and
  // 0x80 still counts as an ordinary header with subsystem ids; any other type writes neither.
  if ((function.headerType & 0x7f) == 1) bytes[0x19] = static_cast<char>(function.secondaryBus);
  if ((function.headerType & 0x7f) == 0) {
    word(0x2c, function.subVendor);
    word(0x2e, function.subDevice);
  }
  bytes[0x3c] = static_cast<char>(function.interruptLine);
  bytes[0x3d] = static_cast<char>(function.interruptPin);
  return bytes;
}

char Hex(unsigned digit) { return "0123456789abcdef"[digit & 0xf]; }

// Hex keeps only the low four bits of each shifted value, so 0xab28 gives "0xab28" and a newline.
std::string Hex4(std::uint16_t value) {
  return {'0', 'x', Hex(value >> 12), Hex(value >> 8), Hex(value >> 4), Hex(value), '\n'};
}

}  // namespace

void AddDisplayCardGroup(const TempTree &host) {
  // Each function is taken by value so all three join group 1 and the non-bridge ones (class other
  // than 0x0604) get an flr reset method; driver_override is written after AddPciFunction because
  // PciFunctionFolder needs the bus link it creates.
  const auto add = [&](PciFunction function) {
    function.iommuGroup = 1;
    if (function.deviceClass != 0x0604) function.resetMethod = "flr";
    AddPciFunction(host, function);
    host.Write(PciFunctionFolder(host, function.address) + "/driver_override", "(null)\n");
  };
  // The bridge goes first, since the other two name it as parent.
  add({.address = "0000:00:01.0", .deviceClass = 0x0604, .headerType = 1, .secondaryBus = 1, .driver = "pcieport"});
  add({.address = "0000:01:00.0",
       .parent = "0000:00:01.0",
       .vendor = 0x1002,
       .device = 0x73bf,
       .deviceClass = 0x0300,
       .headerType = 0x80,
       .driver = "amdgpu"});
  add({.address = "0000:01:00.1",
       .parent = "0000:00:01.0",
       .vendor = 0x1002,
       .device = 0xab28,
       .deviceClass = 0x0403,
       .headerType = 0x80,
       .driver = "snd_hda_intel"});
  host.Write("sys/bus/pci/drivers/vfio-pci/bind", "");
  host.Write("sys/bus/pci/drivers_probe", "");
}

// Strips every leading "../" from the bus link's target, so
// "../../../devices/pci0000:00/0000:00:01.0" becomes "sys/devices/pci0000:00/0000:00:01.0";
// read_symlink throws when the address was never added.
std::string PciFunctionFolder(const TempTree &host, const std::string &address) {
  const fs::path link = fs::read_symlink(host.Path() / "sys/bus/pci/devices" / address);
  std::string folder = link.string();
  while (folder.starts_with("../")) folder.erase(0, 3);
  return "sys/" + folder;
}

void AddPciFunction(const TempTree &host, const PciFunction &function) {
  // The bus is the address up to its last colon: "0000:01:00.0" gives "0000:01" and the root
  // folder sys/devices/pci0000:01.
  const std::string bus = function.address.substr(0, function.address.rfind(':'));
  const std::string folder =
      (function.parent.empty() ? "sys/devices/pci" + bus : PciFunctionFolder(host, function.parent)) + "/" +
      function.address;
  host.Write(folder + "/config", Config(function));
  host.Write(folder + "/subsystem_vendor", Hex4(function.subVendor));
  host.Write(folder + "/subsystem_device", Hex4(function.subDevice));
  if (function.virtualHeader) {
    host.Write(folder + "/vendor", Hex4(function.vendor));
    host.Write(folder + "/device", Hex4(function.device));
  }
  if (function.irq) host.Write(folder + "/irq", std::to_string(*function.irq) + "\n");
  if (function.resetMethod) host.Write(folder + "/reset_method", *function.resetMethod + "\n");
  if (function.numaNode) host.Write(folder + "/numa_node", std::to_string(*function.numaNode) + "\n");
  if (!function.label.empty()) host.Write(folder + "/label", function.label + "\n");
  if (!function.interface.empty()) fs::create_directories(host.Path() / folder / "net" / function.interface);
  // From sys/bus/pci/devices three levels up reach sys, and folder.substr(3) drops "sys" but keeps
  // its slash.
  Link(host, "sys/bus/pci/devices/" + function.address, "../../.." + folder.substr(3));
  if (!function.driver.empty()) {
    const std::string driverFolder = "sys/bus/pci/drivers/" + function.driver;
    host.Write(driverFolder + "/unbind", "");
    host.Write(driverFolder + "/bind", "");
    // ToRoot gives one ".." per component of folder, so the target climbs from folder to the host
    // root before naming the driver folder.
    Link(host, folder + "/driver", ToRoot(folder) + "/" + driverFolder);
    // Only the first function bound to a driver links its module; a second link would throw.
    if (!function.module.empty() && !fs::exists(host.Path() / driverFolder / "module"))
      Link(host, driverFolder + "/module", "../../../../module/" + function.module);
  }
  if (function.iommuGroup) {
    const std::string group = "sys/kernel/iommu_groups/" + std::to_string(*function.iommuGroup);
    Link(host, folder + "/iommu_group", ToRoot(folder) + "/" + group);
    // From the group's devices folder four levels up reach sys.
    Link(host, group + "/devices/" + function.address, "../../../.." + folder.substr(3));
  }
}

void AddVirtualFunction(const TempTree &host, const std::string &pf, const std::string &vf, unsigned index,
                        unsigned enabled, unsigned total) {
  const std::string pfFolder = PciFunctionFolder(host, pf);
  // Both links name siblings, so they resolve only when pf and vf share a parent folder.
  Link(host, PciFunctionFolder(host, vf) + "/physfn", "../" + pf);
  Link(host, pfFolder + "/virtfn" + std::to_string(index), "../" + vf);
  host.Write(pfFolder + "/sriov_numvfs", std::to_string(enabled) + "\n");
  host.Write(pfFolder + "/sriov_totalvfs", std::to_string(total) + "\n");
}

void AddAuxiliaryDevice(const TempTree &host, const std::string &parent, const std::string &name,
                        const std::map<std::string, std::string> &attributes, const std::string &driver) {
  const std::string folder = PciFunctionFolder(host, parent) + "/" + name;
  fs::create_directories(host.Path() / folder / "power");
  host.Write(folder + "/uevent", "MODALIAS=auxiliary:" + name + "\n");
  // Attribute values are written as given, with no newline added.
  for (const auto &[attribute, value] : attributes) host.Write(folder + "/" + attribute, value);
  // From sys/bus/auxiliary/devices three levels up reach sys; substr(4) drops "sys/" including its
  // slash.
  Link(host, "sys/bus/auxiliary/devices/" + name, "../../../" + folder.substr(4));
  if (!driver.empty()) Link(host, folder + "/driver", ToRoot(folder) + "/sys/bus/auxiliary/drivers/" + driver);
}

}  // namespace TestSupport
