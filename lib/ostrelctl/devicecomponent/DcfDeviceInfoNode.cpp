// hardware.dcfDevice.info: one record per device with components.

#include <algorithm>
#include <cstring>

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/Sysinfo.h"
#include "ostrelctl/devicecomponent/AuxiliaryBus.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"

// Serves one fixed-size record for each PCI function that has auxiliary components, and registers
// itself under this node number during static initialization. List returns the function addresses.
// Get rescans the auxiliary bus on every call and checks that the one-element path names a listed
// function. It then fills the record from that address, from the count of the function's
// components, and from the module id read through a new PCI host.
const std::uint16_t QUELM_NODE_hardware_dcfDevice_info = 0x0302;

namespace OstrelCtl::DeviceComponents {

namespace {

const char kNodePath[] = "hardware.dcfDevice.info";

class DcfDeviceInfoNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const Util::InstancePath &path) const override {
    RequirePathSize(path, 0, kNodePath);
    return DeviceNames(AuxiliaryDevices(Util::HostRoot::Current()));
  }

  std::vector<std::uint8_t> Get(const Util::InstancePath &path) const override {
    RequirePathSize(path, 1, kNodePath);
    const Util::HostRoot root = Util::HostRoot::Current();
    const std::vector<AuxiliaryDevice> components = AuxiliaryDevices(root);
    const std::string &device = DeviceAt(components, path, kNodePath);

    DcfDeviceRecord record{};
    record.ostrelDevice = DeviceIdentifier(device);  // also refuses addresses that do not fit sbdf
    // At most sizeof sbdf minus one bytes are copied, so the zeroed record always keeps a null
    // byte after the address.
    std::memcpy(record.sbdf, device.data(), std::min(device.size(), sizeof record.sbdf - 1));
    // The count runs over the same snapshot that DeviceAt just checked, so it is at least one.
    record.componentCount = static_cast<std::uint16_t>(std::count_if(
        components.begin(), components.end(), [&](const AuxiliaryDevice &each) { return each.parent == device; }));
    record.moduleId = Hardware::PciDeviceImpl(std::make_shared<Hardware::PciHost>(), device).GetModuleId();
    return Util::RecordBytes(record);
  }
};

const DcfDeviceInfoNode kNode;
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_hardware_dcfDevice_info, kNode);

}  // namespace
}  // namespace OstrelCtl::DeviceComponents
