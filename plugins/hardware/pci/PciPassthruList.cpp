#include "PciPassthruList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"
#include "ostrelctl/pci/PciHost.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PciDevice;

namespace {

using PassthruColumns = AutoCli::Columns<const PciDevice>;

const PassthruColumns &Columns() {
  static const PassthruColumns columns(
      "PCIPassthruDevice",
      {
          PassthruColumns::Text("Device ID", [](const PciDevice &device) { return device.GetAddress(); })
              .Identifies()
              .Means("PCI address of the function: segment:bus:device.function."),
          PassthruColumns::Bool(
              "Enabled",
              [](const PciDevice &device) { return device.GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru; })
              .Means("Whether the passthrough configuration gives the function to virtual machines (the vfio-pci "
                     "driver); pci pcipassthru set changes it."),
          PassthruColumns::Text("Host Use", [](const PciDevice &device) { return device.GetHostUse(); })
              .Hidden()
              .Means("What the running host itself uses the function for (a mounted filesystem, active swap, a "
                     "network interface that is up with an address or a route, the boot display), for it and the "
                     "devices below it; empty when nothing. pci pcipassthru set refuses passthrough of such a "
                     "function without --force."),
          PassthruColumns::Text("Device IDs",
                                [](const PciDevice &device) {
                                  return OstrelCtl::Hardware::DeviceIdsText(device.GetVendorId(), device.GetDeviceId());
                                })
              .Hidden()
              .Means("Vendor and device id of the function in the slot now, as vendor:device in hexadecimal."),
          PassthruColumns::Text("Stored Device IDs",
                                [](const PciDevice &device) { return device.GetStoredDeviceIds(); })
              .Hidden()
              .Means("Vendor and device id of the function the passthrough configuration was kept for; empty when "
                     "none is kept, or when it was kept by a version that kept no ids. When it differs from Device "
                     "IDs, another card sits in the slot: the configuration is not applied at boot and Enabled is "
                     "false until pci pcipassthru set renews or removes it."),
      });
  return columns;
}

}  // namespace

PciPassthruList::PciPassthruList()
    : DeclaredCommand({.description = "Display PCI device passthru configuration.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list PCI device: "}) {}

void PciPassthruList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  auto list = Columns().NewList();
  const std::unique_ptr<Halvo::Hardware::PciInfo> pciInfo = Halvo::Host::GetHardwareInfo()->GetPciInfo();
  const std::vector<std::unique_ptr<PciDevice>> devices = pciInfo->GetAllPciDevices();
  for (const std::unique_ptr<PciDevice> &device : devices) {
    if (!device->IsPassthruCapable()) continue;
    list->Add(Columns().Record(*device));
  }
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
