#include "PciPassthruList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"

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
