// hardware.dcfDevice.devComp: the component handles of a device.

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"

// Registers the node that lists the component handles of one PCI function, one level below the
// device list. List passes the path to ComponentHandles over a fresh scan of the auxiliary bus,
// and that call also validates the path. Get throws for every path, because the info node below
// this one serves the records.
const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp = 0x0303;

namespace OstrelCtl::DeviceComponents {
namespace {

const char kNodePath[] = "hardware.dcfDevice.devComp";

class DevCompNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const Util::InstancePath &path) const override {
    return ComponentHandles(AuxiliaryDevices(Util::HostRoot::Current()), path, kNodePath);
  }

  std::vector<std::uint8_t> Get(const Util::InstancePath &) const override {
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrCat(kNodePath, " has no records: its info node has them"));
  }
};

const DevCompNode kNode;
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_hardware_dcfDevice_devComp, kNode);

}  // namespace
}  // namespace OstrelCtl::DeviceComponents
