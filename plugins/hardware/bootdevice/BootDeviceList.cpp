#include "BootDeviceList.h"

#include <algorithm>

#include "kestrix/Columns.h"
#include "platform/HardwareInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::BootDevice;

namespace {

using BootColumns = AutoCli::Columns<const BootDevice>;

const BootColumns &Columns() {
  static const BootColumns columns(
      "BootDeviceList",
      {
          BootColumns::Int("Id", [](const BootDevice &device) { return device.id; }),
          BootColumns::Text("Description", [](const BootDevice &device) { return device.description; }),
          BootColumns::Text("Type",
                            [](const BootDevice &device) {
                              return BootDevice::BootNames[std::min<std::uint32_t>(device.type, BootDevice::kOther)];
                            })
              .Hidden(),
          // The firmware's order leads: it is what a reader looks for first.
          BootColumns::Int("Boot Order", [](const BootDevice &device) { return device.bootOrder; }).Leads(),
          BootColumns::Bool("Enabled", [](const BootDevice &device) { return device.enabled; }),
      });
  return columns;
}

}  // namespace

BootDeviceList::BootDeviceList()
    : DeclaredCommand({.description = "List the boot device order, if available, for this host.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list Boot Devices: "}) {}

void BootDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::HardwareInfoImpl hardware;
  const std::vector<BootDevice> devices = hardware.GetBootDevices();
  output->SetRootObject(Columns().List(devices));
}

}  // namespace TarselCli::Hardware
