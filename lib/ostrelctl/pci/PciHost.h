#pragma once
// What the PCI functions of one walk share: the host root and what is read
// once for all of them (slots, modules, passthrough configuration, the
// virtual functions of each physical function).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/pci/PciHostUse.h"

namespace OstrelCtl::Hardware {

class PciIds;

// Where the kernel lists the PCI functions.
extern const char kPciDevicesFolder[];
// The driver that holds a function for passthrough.
extern const char kPassthroughDriver[];

// What is kept of a function's passthrough configuration.
struct PassthroughRecord {
  std::string driver;
  // The ids of the function it was kept for ("8086:10fb"); empty in a record
  // written before the ids were kept.
  std::string deviceIds;
};

// "vfio-pci 8086:10fb" or, as older versions wrote it, "vfio-pci"; nullopt
// for any other text, which the tool never writes.
std::optional<PassthroughRecord> ParsePassthroughRecord(std::string_view text);
// "8086:10fb".
std::string DeviceIdsText(std::uint16_t vendor, std::uint16_t device);
// Whether text is such ids, as DeviceIdsText writes them.
bool IsDeviceIdsText(std::string_view text);

class PciHost {
 public:
  PciHost();

  const Util::HostRoot &Root() const { return root_; }
  const PciIds &Ids() const;

  // "sys/bus/pci/devices/<address>/<attribute>".
  static std::string FunctionPath(const std::string &address, const std::string &attribute = {});
  // "etc/rivivodoz/passthrough/pci-<address>": the driver to bind at boot.
  static std::string ConfigurationPath(const std::string &address);

  // The function addresses in the order of the kernel's folder listing.
  std::vector<std::string> FunctionAddresses() const;
  // Where the kernel's entry for the function leads ("../../../devices/...").
  std::optional<std::string> FunctionLink(const std::string &address);
  // The function's network interface, else its address.
  std::string FunctionName(const std::string &address);
  // The module of a PCI driver; none for a driver built into the kernel.
  std::optional<std::string> DriverModule(const std::string &driver);
  // The kernel's debug report of an interrupt, where it can be read.
  std::optional<std::string> InterruptReport(std::uint32_t irq);
  // The name of the slot that holds device "SSSS:BB:DD", if any.
  std::optional<std::string> SlotName(const std::string &deviceAddress);
  // A loaded module's place in load order (the first loaded is 1); 0 for a
  // module the kernel does not list.
  std::uint32_t ModuleId(const std::string &module);
  // The passthrough configuration kept for the function, if any; a record
  // that ParsePassthroughRecord refuses counts as none.
  std::optional<PassthroughRecord> ConfiguredPassthrough(const std::string &address);
  // Keeps the configuration for the function's next boot, or removes it.
  void SetConfiguredPassthrough(const std::string &address, const std::optional<PassthroughRecord> &record);
  // Whether some process holds one of these device files open.
  bool IsOpenByAnyProcess(const std::set<std::string> &deviceFiles) const;
  // The number of the virtual function vf among the functions of pf.
  std::optional<std::uint32_t> VirtualFunctionIndex(const std::string &pf, const std::string &vf);
  // What the running host uses the function and the devices below it for.
  std::vector<HostUse> HostUses(const std::string &address);

 private:
  Util::HostRoot root_;
  std::optional<std::optional<Util::HostFolder>> functions_;
  std::optional<std::optional<Util::HostFolder>> interruptReports_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::optional<std::string>> driverModules_;
  std::optional<std::map<std::string, std::string>> slots_;
  std::optional<std::vector<std::string>> modules_;
  std::optional<std::set<std::string>> configured_;
  std::map<std::string, std::map<std::string, std::uint32_t>> virtualFunctions_;
  std::optional<PciHostUse> hostUse_;
};

// The last component of a path ("vfio-pci" of "../../bus/pci/drivers/vfio-pci"),
// and the one before it; trailing slashes do not count.
std::string LastComponent(const std::string &path);
std::string ParentComponent(const std::string &path);
// "devices/pci0000:00/0000:00:01.0" of "../../../devices/pci0000:00/0000:00:01.0/".
std::string WithoutClimbs(std::string target);

}  // namespace OstrelCtl::Hardware
