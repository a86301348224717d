#include "BootDeviceList.h"

#include <algorithm>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfoImpl.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::BootDevice;

std::shared_ptr<BootDeviceList> BootDeviceList::New() { return std::shared_ptr<BootDeviceList>(new BootDeviceList()); }

BootDeviceList::BootDeviceList() {
  SetDescription("List the boot device order, if available, for this host.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:BootDeviceList", "Boot Order,Id,Description,Enabled");
}

std::shared_ptr<MetaObj::MetaStruct> BootDeviceList::GetOutputStructure() {
  auto device = MetaObj::MetaStruct::New("BootDeviceList");
  device->SetField("Id", MetaObj::MetaInt::New());
  device->SetField("Description", MetaObj::MetaString::New());
  device->SetField("Type", MetaObj::MetaString::New());
  device->SetField("Boot Order", MetaObj::MetaInt::New());
  device->SetField("Enabled", MetaObj::MetaBool::New());
  return device;
}

std::shared_ptr<CallSpec::InputSpec> BootDeviceList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> BootDeviceList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void BootDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::HardwareInfoImpl hardware;
  try {
    const std::vector<BootDevice> devices = hardware.GetBootDevices();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    for (const BootDevice &device : devices) {
      auto record = GetOutputStructure();
      record->SetField("Id", device.id);
      record->SetField("Description", device.description);
      record->SetField("Type", BootDevice::BootNames[std::min<std::uint32_t>(device.type, BootDevice::kOther)]);
      record->SetField("Boot Order", device.bootOrder);
      record->SetField("Enabled", device.enabled);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list Boot Devices: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
