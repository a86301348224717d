#pragma once
// The auxiliary bus, walked for the device-component nodes.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Sysinfo.h"

namespace OstrelCtl::DeviceComponents {

struct AuxiliaryDevice {
  std::string name;    // "mlx5_core.eth.0": module, kind and number
  std::string parent;  // the PCI function it belongs to
};

// The auxiliary devices whose parent is a PCI function, in name order.
std::vector<AuxiliaryDevice> AuxiliaryDevices(const Util::HostRoot &root);

// The PCI functions with auxiliary devices, in address order.
std::vector<std::string> DeviceNames(const std::vector<AuxiliaryDevice> &devices);

// The PCI routing id of the function at address, with the segment above
// it: unique on the host. Throws HalvoException naming the function when its
// segment needs more than 16 bits.
std::uint64_t DeviceIdentifier(const std::string &address);

// "sys/bus/auxiliary/devices/<name>".
std::string ComponentFolder(const std::string &name);

// The device at path[0] with at least one component; throws otherwise.
const std::string &DeviceAt(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                            const char *node);
// The component at path[1] of the device at path[0]; throws unless path
// holds both and the component exists.
const AuxiliaryDevice &ComponentAt(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                                   const char *node);

// The handles of the components of the device that path (one name) names.
std::vector<std::string> ComponentHandles(const std::vector<AuxiliaryDevice> &devices, const Util::InstancePath &path,
                                          const char *node);

// Throws unless path has exactly size components.
void RequirePathSize(const Util::InstancePath &path, std::size_t size, const char *node);

}  // namespace OstrelCtl::DeviceComponents
