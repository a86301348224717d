// hardware.dcfDevice: the devices that have components.

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"

// Registers the node that lists the PCI functions which have auxiliary components; it is the top
// level of the dcfDevice tree. List accepts only an empty path. Get throws for every path, because
// the info node serves the records for these functions.
const std::uint16_t QUELM_NODE_hardware_dcfDevice = 0x0301;

namespace OstrelCtl::DeviceComponents {
namespace {

const char kNodePath[] = "hardware.dcfDevice";

class DcfDeviceNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const Util::InstancePath &path) const override {
    RequirePathSize(path, 0, kNodePath);
    return DeviceNames(AuxiliaryDevices(Util::HostRoot::Current()));
  }

  std::vector<std::uint8_t> Get(const Util::InstancePath &) const override {
    // The path is never looked at, so callers must use List at this level.
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrCat(kNodePath, " has no records: its info node has them"));
  }
};

const DcfDeviceNode kNode;
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_hardware_dcfDevice, kNode);

}  // namespace
}  // namespace OstrelCtl::DeviceComponents
