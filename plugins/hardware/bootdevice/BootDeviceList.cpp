#include "BootDeviceList.h"

#include <algorithm>

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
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

std::shared_ptr<BootDeviceList> BootDeviceList::New() { return std::shared_ptr<BootDeviceList>(new BootDeviceList()); }

BootDeviceList::BootDeviceList() {
  SetDescription("List the boot device order, if available, for this host.");
  SetDefaultOutputFormatter("table");
  Columns().SetDefaults(*this);
}

std::shared_ptr<MetaObj::MetaStruct> BootDeviceList::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> BootDeviceList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> BootDeviceList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void BootDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::HardwareInfoImpl hardware;
  try {
    const std::vector<BootDevice> devices = hardware.GetBootDevices();
    output->SetRootObject(Columns().List(devices));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list Boot Devices: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
