// The PCI functions of a Linux host, and the rebinding of one function to the
// driver its configured owner names: the passthrough driver (vfio-pci) or
// the host's own.

#include "ostrelctl/pci/PciInfoImpl.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::PciDevice;

const char kDriversProbe[] = "sys/bus/pci/drivers_probe";
const char kDriversFolder[] = "sys/bus/pci/drivers/";

}  // namespace

PciInfoImpl::PciInfoImpl() = default;
PciInfoImpl::~PciInfoImpl() = default;

std::vector<std::unique_ptr<PciDevice>> PciInfoImpl::GetAllPciDevices() {
  if (!host_) host_ = std::make_shared<PciHost>();
  std::vector<std::unique_ptr<PciDevice>> devices;
  for (const std::string &address : host_->FunctionAddresses())
    devices.push_back(std::make_unique<PciDeviceImpl>(host_, address));
  return devices;
}

void PciInfoImpl::RequirePassthroughDriver() {
  if (!host_) host_ = std::make_shared<PciHost>();
  if (!host_->Root().Exists(Halvo::Misc::StrCat(kDriversFolder, kPassthroughDriver)))
    throw Halvo::Lib::HalvoException(
        Halvo::Misc::StrCat("The passthrough driver ", kPassthroughDriver, " is not loaded (modprobe vfio-pci)"),
        Tarsel::ErrorKind::Absent);
}

// driver_override makes the kernel bind the function to that driver alone;
// cleared, the kernel chooses as usual. A function already held by the
// right driver is left alone, so that its current user is not disturbed.
void PciInfoImpl::PciPassthruRebindDev(std::unique_ptr<PciDevice> &device) {
  if (!host_) host_ = std::make_shared<PciHost>();
  const bool passthrough = device->GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru;
  if (passthrough) RequirePassthroughDriver();
  const Util::HostRoot &root = host_->Root();
  const std::string address = device->GetAddress();
  root.WriteFile(PciHost::FunctionPath(address, "driver_override"), passthrough ? kPassthroughDriver : "\n");
  const bool bound = root.ReadOptionalLink(PciHost::FunctionPath(address, "driver")).has_value();
  if (bound && device->GetCurrentOwner() == device->GetConfiguredOwner()) return;
  if (bound) root.WriteFile(PciHost::FunctionPath(address, "driver/unbind"), address);
  root.WriteFile(kDriversProbe, address);
}

}  // namespace OstrelCtl::Hardware
