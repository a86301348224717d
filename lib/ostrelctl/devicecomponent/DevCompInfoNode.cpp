// hardware.dcfDevice.devComp.info: one record per component.

#include <fcntl.h>

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/Sysinfo.h"
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"

// Serves one record for each auxiliary component, addressed by device and component. List hands
// the work to ComponentHandles. Get checks the two-element path against a fresh scan of the
// auxiliary bus. It then fills the index, mode, owner and a host-unique id from the component's
// name and its parent function.
const std::uint16_t QUELM_NODE_hardware_dcfDevice_devComp_info = 0x0304;

namespace OstrelCtl::DeviceComponents {
namespace {

const char kNodePath[] = "hardware.dcfDevice.devComp.info";

// "mlx5_core.eth.2" is component 2.
std::uint32_t ComponentIndex(const std::string &name) {
  // A name without a dot gives rfind npos, and npos+1 wraps to 0, so the whole name is parsed.
  // Text that does not parse, or a value above UINT32_MAX, yields 0.
  const std::optional<std::uint64_t> index = Util::ParseUnsigned(name.substr(name.rfind('.') + 1), 10);
  return index && *index <= UINT32_MAX ? static_cast<std::uint32_t>(*index) : 0;
}

class DevCompInfoNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const Util::InstancePath &path) const override {
    return ComponentHandles(AuxiliaryDevices(Util::HostRoot::Current()), path, kNodePath);
  }

  std::vector<std::uint8_t> Get(const Util::InstancePath &path) const override {
    RequirePathSize(path, 2, kNodePath);
    const Util::HostRoot root = Util::HostRoot::Current();
    const std::vector<AuxiliaryDevice> components = AuxiliaryDevices(root);
    const AuxiliaryDevice &component = ComponentAt(components, path, kNodePath);
    const std::string folder = ComponentFolder(component.name);
    root.Open(folder, O_PATH | O_DIRECTORY);  // a component whose folder is gone is an error, not "no driver"

    DevCompRecord record{};
    record.index = ComponentIndex(component.name);
    record.mode = kModeDedicated;
    // Only the presence of the driver link is tested; its target is not read.
    record.owner = root.ReadOptionalLink(folder + "/driver") ? kOwnerOstrel : kOwnerNone;
    // The parent's identifier fills the upper 32 bits and the index fills the lower 32. For
    // example, index 2 under identifier 0x10 gives 0x0000001000000002.
    record.id = DeviceIdentifier(component.parent) << 32 | record.index;
    return Util::RecordBytes(record);
  }
};

const DevCompInfoNode kNode;
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_hardware_dcfDevice_devComp_info, kNode);

}  // namespace
}  // namespace OstrelCtl::DeviceComponents
